// Flashes 4096 records into the virtual unit, with 1 ms added to every control transfer and a unit
// that is ready at once, and compares the time with the design floor: each ready step moves 12 records
// and costs the larger of one step period and the time of its transfers (a status read, four pieces and
// four read-backs); after the closing request the engine waits its close wait before it reports.
// Runs the engine on the device thread, as the program does. Goal: ratio to the floor <= 1.02.
//
// Then the whole road of one flash, as the program runs it at its own pace: the page's request through the
// bridge, the download of a 4096-record file from the reference server (on a thread of its own, as it is a
// process of its own in the demo), the digest check and decode, the wait for the window's ready poll, the
// flash on the virtual programmer at 1 ms per transfer, and the wait before the window declares it finished.
// The flash share is compared with the same floor.
#include "CDeviceThread.h"
#include "CFlashingUnit.h"
#include "CMyHttp.h"
#include "CVirtualTarvex.h"
#include "CVirtualUsbBus.h"
#include "FlashRoad.h"
#include "TarvexMain.h"
#include "Timing.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>

namespace {

// The design floor of a flash of `records` records: each ready step moves 12 records and costs the larger of
// one step period and its nine transfers; the close wait follows the closing request.
double floorSeconds(int records, double latencyMs)
{
    const int steps = (records + 11) / 12;
    const double stepFloorMs = std::max<double>(Timing::baseMs(Timing::Interval::FlashStepPeriod), 9 * latencyMs);
    return (steps * stepFloorMs + Timing::baseMs(Timing::Interval::FlashCloseSettle)) / 1000.0;
}

// The whole road; false when it did not end with the unit holding the image.
bool road(int records, double latencyMs)
{
    FlashRoad::Options options;
    options.timeScale = 1.0;
    options.records = records;
    options.transferLatencyUs = int(latencyMs * 1000);
    options.serverOnItsThread = true;
    FlashRoad road(options);
    QString error;
    if (!road.start(&error)) {
        std::printf("road: %s\n", qPrintable(error));
        return false;
    }
    TarvexMain& window = road.window();
    QElapsedTimer clock;
    qint64 received = 0, decoded = 0, started = 0, closed = 0, finished = 0, failed = 0;
    // The client announces the body on its debug line just before it hands it over; the window checks and
    // decodes it in its own slot, which runs before this later connection.
    QObject::connect(window.http(), &CMyHttp::emitDebug, [&](const QString& text) {
        if (!received && text.contains(QLatin1String("emitHttpReceiveCompleted")))
            received = clock.nsecsElapsed();
    });
    QObject::connect(window.http(), &CMyHttp::emitHttpReceiveCompleted, [&] {
        if (!decoded)
            decoded = clock.nsecsElapsed();
    });
    QObject::connect(&window, &TarvexMain::emitIsStatus, [&](int status) {
        if (status == 1 && !started)
            started = clock.nsecsElapsed();
        else if (status == 3)
            finished = clock.nsecsElapsed();
        else if (status == 0)
            failed = clock.nsecsElapsed();
    });
    QObject::connect(&window, &TarvexMain::emitIsFirmwareVersion, [&](const QString& version) {
        if (started && version != QLatin1String("0"))
            closed = clock.nsecsElapsed();
    });
    clock.start();
    road.askToFlash(road.firmware().md5, road.firmware().version);
    FlashRoad::waitFor([&] { return finished || failed; }, 120000);

    const bool whole = road.programmer().tarvex().flashedRecords() == road.firmwareRecords();
    auto ms = [](qint64 from, qint64 to) { return (to - from) / 1e6; };
    const double flashSeconds = (closed - started) / 1e9;
    const double floor = floorSeconds(records, latencyMs);
    std::printf("\nroad of one flash, %d records (%lld bytes served), 1 ms per transfer:\n", records,
                static_cast<long long>(road.firmware().body.size()));
    std::printf("  download          %8.1f ms  (request to whole body, through TLS to the reference server)\n", ms(0, received));
    std::printf("  verify + decode   %8.1f ms\n", ms(received, decoded));
    std::printf("  ready poll wait   %8.1f ms  (the window looks every %d ms whether the file is ready)\n",
                ms(decoded, started), Timing::baseMs(Timing::Interval::FirmwareReadyPoll));
    std::printf("  flash             %8.1f ms  (start to the unit's closing answer); ratio to floor %.3f (floor %.3f s)\n",
                flashSeconds * 1000, flashSeconds / floor, floor);
    std::printf("  finish wait       %8.1f ms  (the window's wait before it declares the flash finished)\n", ms(closed, finished));
    std::printf("  total             %8.1f ms  (%s%s)\n", ms(0, finished ? finished : failed),
                whole ? "unit holds the image" : "IMAGE DIFFERS", failed ? ", FLASH FAILED" : "");
    return whole && finished && !failed;
}

} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int records = 4096;
    const double latencyMs = 1.0;

    {
    auto bus = std::make_shared<CVirtualUsbBus>();
    auto tarvex = std::make_shared<CVirtualTarvex>();
    tarvex->plugUnit(CVirtualTarvex::sampleIdentityBlock());
    bus->attach(tarvex);
    bus->setLatency(std::chrono::microseconds(int(latencyMs * 1000)));
    CUsbBackend::install(bus);

    QByteArray image(records * CFlashingUnit::RecordSize, '\0');
    for (int i = 0; i < image.size(); ++i)
        image[i] = char(i * 13);

    CDeviceThread device;
    auto* engine = new CFlashingUnit(nullptr, image, 0x0101);
    device.adopt(engine);
    std::atomic<int> errors{0};
    QElapsedTimer clock;
    std::atomic<qint64> elapsedNs{0};
    // Timed on the engine's own thread, so that the hand-over to this thread is not counted.
    QObject::connect(engine, &CFlashingUnit::emitError, engine, [&](int) {
        ++errors;
        QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
    }, Qt::DirectConnection);
    QObject::connect(engine, &CFlashingUnit::emitSendMsgToServer, engine, [&](int notice) {
        if (notice == 2) {
            elapsedNs = clock.nsecsElapsed();
            QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
        }
    }, Qt::DirectConnection);
    QMetaObject::invokeMethod(engine, [&] {
        clock.start();
        if (!engine->start(false))
            QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
    }, Qt::QueuedConnection);
    QTimer::singleShot(120000, &app, &QCoreApplication::quit);
    app.exec();
    engine->deleteLater();

    const double seconds = elapsedNs / 1e9;
    const bool whole = tarvex->flashedRecords() == image;
    const int steps = (records + 11) / 12;
    const double stepFloorMs = std::max<double>(Timing::baseMs(Timing::Interval::FlashStepPeriod), 9 * latencyMs);
    const double closeWaitMs = Timing::baseMs(Timing::Interval::FlashCloseSettle);
    const double floor = floorSeconds(records, latencyMs);
    std::printf("flash: %d records in %.3f s = %.0f records/s (%s, %d errors)\n", records, seconds, records / seconds,
                whole ? "unit holds the image" : "IMAGE DIFFERS", errors.load());
    std::printf("floor: %d steps x %.1f ms + %.0f ms close wait = %.3f s; ratio to floor %.3f (goal <= 1.02)\n",
                steps, stepFloorMs, closeWaitMs, floor, seconds / floor);
    if (!whole || errors != 0)
        return 1;
    }
    CUsbBackend::install(nullptr);
    return road(records, latencyMs) ? 0 : 1;
}
