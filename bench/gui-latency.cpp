// How long the GUI thread's event loop goes without serving a 1 ms timer while the device jobs run, as
// the program runs them: on the device thread, driven by queued calls, their signals arriving queued.
// Three jobs on the virtual programmer at 1 ms per control transfer: a 4096-record flash, a 16-block
// read and a 704-word write. Goal: the longest gap <= 20 ms for each.
//
// The flash runs at the program's own pace; the read and the write, whose pace is set by waits of
// hundreds of milliseconds per poll and seconds per page, run with every interval shrunk ten times so
// that the benchmark takes seconds. The GUI thread's work is the same either way.
//
// Then a read of the bypass options and a save, with the options dialog shown. Then, with the main window shown,
// a mode switch and an identity read asked for while a configuration read holds the bus. Last, the whole road of one flash at the program's own pace, with the main window shown: the page's
// request, the download from the reference server (on a thread of its own, as it is a process of its own
// in the demo), the check and decode, the flash of 4096 records, the progress on the window and the page's
// documents, to the window's "finished". And that road once more with the journal on a PostgreSQL database that
// never answers (a listener on 127.0.0.1 that takes the connection and says nothing): the journal's opening and
// its writes wait on the journal's own thread, up to the connect timeout, not on this one.
#include "CDataExchange.h"
#include "CDeviceThread.h"
#include "CFlashingUnit.h"
#include "COptions.h"
#include "CVirtualTarvex.h"
#include "CUnitLink.h"
#include "CVirtualUsbBus.h"
#include "FlashRoad.h"
#include "GraphicsChoice.h"
#include "CJournalThread.h"
#include "CSession.h"
#include "JournalWaits.h"
#include "TarvexMain.h"
#include "Timing.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QStringList>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <memory>

namespace {

// Runs the event loop of this thread until `done` is called, and returns the longest time between two
// timeouts of a 1 ms timer meanwhile.
double longestGapMs(const std::function<void(std::function<void()> done)>& job)
{
    QEventLoop loop;
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longest = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, now - last);
        last = now;
    });
    clock.start();
    tick.start();
    job([&] { loop.quit(); });
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    loop.exec();
    return longest / 1e6;
}

} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Drawn as the program draws: in software where there is no graphics processor.
    GraphicsChoice::apply();
    QApplication app(argc, argv);
    auto bus = std::make_shared<CVirtualUsbBus>();
    auto tarvex = std::make_shared<CVirtualTarvex>();
    tarvex->plugUnit(CVirtualTarvex::sampleIdentityBlock());
    bus->attach(tarvex);
    bus->setLatency(std::chrono::microseconds(1000));
    CUsbBackend::install(bus);
    CDeviceThread device;
    bool ok = true;
    QStringList results;

    // The flash, progress shown on this thread as the window shows it.
    const int records = 4096;
    QByteArray image(records * CFlashingUnit::RecordSize, '\0');
    for (int i = 0; i < image.size(); ++i)
        image[i] = char(i * 13);
    uint progress = 0;
    const double flashGap = longestGapMs([&](std::function<void()> done) {
        auto* engine = new CFlashingUnit(nullptr, image, 0x0101);
        device.adopt(engine);
        QObject::connect(engine, &CFlashingUnit::emitProcessData, &app, [&](uint d, uint) { progress = d; });
        QObject::connect(engine, &CFlashingUnit::emitError, &app, [&, engine, done](int) {
            ok = false;
            engine->deleteLater();
            done();
        });
        QObject::connect(engine, &CFlashingUnit::emitSendMsgToServer, &app, [engine, done](int notice) {
            if (notice == 2) {
                engine->deleteLater();
                done();
            }
        });
        QMetaObject::invokeMethod(engine, [engine] { engine->start(false); }, Qt::QueuedConnection);
    });
    ok = ok && progress == uint(records) && tarvex->flashedRecords() == image;
    std::printf("flash of %d records:  longest GUI gap %6.2f ms\n", records, flashGap);

    Timing::setScale(0.1);
    int blocks = 0;
    const double readGap = longestGapMs([&](std::function<void()> done) {
        auto* link = new CDataExchange;
        device.adopt(link);
        QObject::connect(link, &CDataExchange::emitUnitData, &app, [&, link, done](const QString&, int more) {
            ++blocks;
            if (more == 0) {
                link->deleteLater();
                done();
            }
        });
        QObject::connect(link, &CDataExchange::emitUsbState, &app, [&, link, done](CDataExchange::DataState) {
            ok = false;
            link->deleteLater();
            done();
        });
        QMetaObject::invokeMethod(link, [link] { link->sendUnitCommand(CDataExchange::ReadBlock); }, Qt::QueuedConnection);
    });
    ok = ok && blocks == 16;
    std::printf("read of %d blocks:      longest GUI gap %6.2f ms\n", blocks, readGap);

    QStringList words;
    for (int i = 0; i < CDataExchange::WriteBufferWords; ++i)
        words << QStringLiteral("0x%1").arg(0x9e3779b9u * quint32(i + 1), 8, 16, QChar('0'));
    CDataExchange::DataState outcome = CDataExchange::UsbTransferFailed;
    const double writeGap = longestGapMs([&](std::function<void()> done) {
        auto* link = new CDataExchange;
        device.adopt(link);
        QObject::connect(link, &CDataExchange::emitUsbState, &app, [&, link, done](CDataExchange::DataState state) {
            outcome = state;
            link->deleteLater();
            done();
        });
        QMetaObject::invokeMethod(link, [link, text = words.join(", ")] { link->slotRequestRewriteEeprom(text, "0x0"); },
                                  Qt::QueuedConnection);
    });
    ok = ok && outcome == CDataExchange::UsbError;
    std::printf("write of %lld words:    longest GUI gap %6.2f ms\n", static_cast<long long>(words.size()), writeGap);

    // The bypass options: a read for the dialog, then a save, as the window runs them.
    double optionsGap = 0;
    {
        COptions dialog(&device, 1);
        dialog.show();
        bool read = false;
        bool saved = false;
        optionsGap = longestGapMs([&](std::function<void()> done) {
            QObject::connect(&dialog, &COptions::emitRequestOptionFinished, &app, [&] {
                read = true;
                const QPair<quint32, quint32> words = dialog.getOptions();
                dialog.saveOptions(words.first ^ 0x00008000u, words.second);
            });
            QObject::connect(&dialog, &COptions::emitSaveOptionsFinished, &app, [&, done] {
                saved = true;
                done();
            });
            QObject::connect(&dialog, &COptions::emitClose, &app, [&, done] {
                if (!saved)
                    done();
            });
            dialog.requestOptions(0);
        });
        ok = ok && read && saved;
        std::printf("options read and save: longest GUI gap %6.2f ms\n", optionsGap);
    }

    Timing::setScale(1.0);
    CUsbBackend::install(nullptr);
    double roadGap = 0;
    double worstExtra = 0;
    {
        FlashRoad::Options options;
        options.timeScale = 1.0;
        options.records = records;
        options.transferLatencyUs = 1000;
        options.serverOnItsThread = true;
        FlashRoad road(options);
        QString error;
        if (!road.start(&error)) {
            std::printf("road: %s\n", qPrintable(error));
            return 1;
        }
        road.window().show();

        // Another conversation (on a thread of its own, as a configuration read of the remote service runs) holds
        // the bus for a second while the window asks for the unit's identity and switches the mode: the window's
        // requests wait on the device thread for the bus, not on this one.
        QThread readerThread;
        readerThread.start();
        bool readDone = false;
        bool switched = false;
        qint64 switchMs = -1;
        QElapsedTimer asked;
        QMetaObject::Connection switchSeen;
        const double switchGap = longestGapMs([&](std::function<void()> done) {
            auto finish = [&, done] {
                if (readDone && switched)
                    done();
            };
            switchSeen = QObject::connect(road.window().unitLink(), &CUnitLink::modeReported, &app, [&, finish](int) {
                switched = true;
                switchMs = asked.elapsed();
                finish();
            });
            auto* reader = new QObject;
            reader->moveToThread(&readerThread);
            QMetaObject::invokeMethod(reader, [&, reader, finish] {
                CDataExchange link;
                link.openTarvex();
                QByteArray block;
                QElapsedTimer held;
                held.start();
                bool read = link.deviceHandle() != nullptr;
                while (read && held.elapsed() < 1000)
                    read = link.readUnitIdentity(&block) > 0;
                link.closeTarvex();
                delete reader;
                QMetaObject::invokeMethod(&app, [&, read, finish] {
                    if (!read)
                        std::printf("the conversation that holds the bus failed\n");
                    ok = ok && read;
                    readDone = true;
                    finish();
                });
            });
            // Once the conversation has the bus.
            QTimer::singleShot(100, &app, [&] {
                asked.start();
                road.window().unitLink()->readIdentity();
                road.window().slotSwitchMode();
            });
        });
        QObject::disconnect(switchSeen);
        // The unit's power back on before the flash.
        FlashRoad::waitFor([&] { return !road.window().modeSwitchPending(); });
        readerThread.quit();
        readerThread.wait();
        if (!(readDone && switched && road.window().rsMode())) {
            std::printf("mode switch during a configuration read: FAILED (read %d, switched %d, remote-starter %d)\n",
                        readDone, switched, road.window().rsMode());
            ok = false;
        }
        std::printf("mode switch during a configuration read: longest GUI gap %6.2f ms (switched after %lld ms)\n",
                    switchGap, static_cast<long long>(switchMs));
        worstExtra = switchGap;

        int outcome = -1;
        roadGap = longestGapMs([&](std::function<void()> done) {
            QObject::connect(&road.window(), &TarvexMain::emitIsStatus, [&, done](int status) {
                if (status == 0 || status == 3) {
                    outcome = status;
                    done();
                }
            });
            road.askToFlash(road.firmware().md5, road.firmware().version);
        });
        if (outcome != 3 || road.programmer().tarvex().flashedRecords() != road.firmwareRecords()) {
            std::printf("whole road: FAILED (status %d)\n", outcome);
            ok = false;
        }
        std::printf("whole road, %d records: longest GUI gap %6.2f ms\n", records, roadGap);
    }

    // The same road with the journal on a database that never answers.
    double silentGap = 0;
    {
        SilentServer server;
        FlashRoad::Options options;
        options.timeScale = 1.0;
        options.records = records;
        options.transferLatencyUs = 1000;
        options.serverOnItsThread = true;
        options.journalDatabase = server.database();
        QElapsedTimer started;
        started.start();
        auto road = std::make_unique<FlashRoad>(options);
        QString error;
        if (!server.listening() || !road->start(&error)) {
            std::printf("road, silent journal: %s\n", qPrintable(error));
            return 1;
        }
        road->window().show();
        CJournalThread* journal = road->window().session()->journal();
        const bool openingAtFlash = journal->state() == CJournalThread::State::Opening;
        int outcome = -1;
        silentGap = longestGapMs([&](std::function<void()> done) {
            QObject::connect(&road->window(), &TarvexMain::emitIsStatus, [&, done](int status) {
                if (status == 0 || status == 3) {
                    outcome = status;
                    done();
                }
            });
            road->askToFlash(road->firmware().md5, road->firmware().version);
        });
        const qint64 flashedAt = started.elapsed();
        const int pending = journal->pendingWrites();
        if (outcome != 3 || road->programmer().tarvex().flashedRecords() != road->firmwareRecords()) {
            std::printf("whole road, journal on a database that never answers: FAILED (status %d)\n", outcome);
            ok = false;
        }
        // The window's end waits for the journal's writes at most CJournalThread::FinishWaitMs.
        QElapsedTimer ending;
        ending.start();
        road.reset();
        const qint64 endMs = ending.elapsed();
        if (endMs > CJournalThread::FinishWaitMs + 1000) {
            std::printf("the end waited %lld ms for the journal (bound %d ms): FAILED\n", static_cast<long long>(endMs),
                        CJournalThread::FinishWaitMs);
            ok = false;
        }
        std::printf("flash with the journal on a database that never answers, %d records: longest GUI gap %6.2f ms "
                    "(journal %s when the flash began, %d write(s) pending %lld ms after start; the end took %lld ms)\n",
                    records, silentGap, openingAtFlash ? "still opening" : "already answered", pending,
                    static_cast<long long>(flashedAt), static_cast<long long>(endMs));
    }

    const double worst = std::max({flashGap, readGap, writeGap, optionsGap, worstExtra, roadGap, silentGap});
    std::printf("longest gap %.2f ms (goal <= 20 ms): %s; jobs %s\n", worst, worst <= 20 ? "met" : "NOT MET",
                ok ? "completed" : "FAILED");
    return ok ? 0 : 1;
}
