// Flashes 4096 records into the virtual unit, with 1 ms added to every control transfer and a unit that is
// ready at once, and compares the time with the floor of the flash as the unit and the engine's design
// allow it, worked out here from the design's own numbers (not from the program's timing table, so that a
// change of the step in the code shows as a change of the ratio):
//   - one step every 10 ms, each moving at most 12 records (four 64-byte pieces of three records);
//   - a step's transfers take 9 transfer times (the status read, four pieces, four read-backs), and a step
//     that takes longer than 10 ms sets the pace instead;
//   - after the closing request the engine waits 200 ms before it reports.
// Runs the engine on the device thread, as the program does, several times.
//
// Then the whole road of one flash, 20 times, as the program runs it at its own pace: the page's request
// through the bridge, the download of a 4096-record file from the reference server (on a thread of its
// own, as it is a process of its own in the demo), the digest check and decode, the wait for the window's
// ready poll, the flash on the virtual programmer at 1 ms per transfer, and the wait before the window
// declares it finished. The flash part is timed from the window's start of the flash to the unit's
// closing answer; the time before the engine's first step (the engine waits for the bus while the detection
// poll holds it) is shown apart, with the poll's transfers in that time as the evidence of who held it.
//
// Goal for every run, engine alone and the engine's part of each road: ratio to the floor <= 1.005 on a
// quiet machine, <= 1.01 under load (a one-minute load average of 1 or more at the start, or --load N,
// which keeps N processes spinning meanwhile).
//
// Last, the journal of jobs: the whole road in pairs, with the journal (SQLite in the work folder) and without,
// from the page's request to the finish. Goal: the median with it <= 1.01 x the median without, and every flash
// with it recorded as finished. Exits non-zero when a goal is missed.
#include "CBusLease.h"
#include "CDeviceThread.h"
#include "CFlashJournal.h"
#include "CFlashingUnit.h"
#include "CJournalThread.h"
#include "CMyHttp.h"
#include "CVirtualTarvex.h"
#include "CVirtualUsbBus.h"
#include "FlashRoad.h"
#include "TarvexMain.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QMutex>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr double StepMs = 10.0;
constexpr int RecordsPerStep = 12;
constexpr int TransfersPerStep = 9;
constexpr double CloseWaitMs = 200.0;
constexpr double QuietGoal = 1.005;
constexpr double LoadedGoal = 1.01;
constexpr int EngineRuns = 7;
constexpr int RoadRuns = 20;
// The journal of jobs: paired whole-road runs with it (SQLite in the work folder) and without; goal for the median
// road with it <= 1.01 x the median road without.
constexpr int JournalPairs = 8;
constexpr double JournalGoal = 1.01;
constexpr int Records = 4096;
constexpr double LatencyMs = 1.0;

double floorSeconds(int records, double latencyMs)
{
    const int steps = (records + RecordsPerStep - 1) / RecordsPerStep;
    return (steps * std::max(StepMs, TransfersPerStep * latencyMs) + CloseWaitMs) / 1000.0;
}

double loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    return file.readAll().split(' ').value(0).toDouble();
}

QByteArray loadText()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray("?");
}

struct Spread
{
    double min = 0, median = 0, max = 0;
};

Spread spread(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return {v.front(), v[v.size() / 2], v.back()};
}

// One flash by the engine alone; its time in seconds, or a negative time when the unit does not hold the
// image.
double engineRun(QApplication& app)
{
    auto bus = std::make_shared<CVirtualUsbBus>();
    auto tarvex = std::make_shared<CVirtualTarvex>();
    tarvex->plugUnit(CVirtualTarvex::sampleIdentityBlock());
    bus->attach(tarvex);
    bus->setLatency(std::chrono::microseconds(int(LatencyMs * 1000)));
    CUsbBackend::install(bus);

    QByteArray image(Records * CFlashingUnit::RecordSize, '\0');
    for (int i = 0; i < image.size(); ++i)
        image[i] = char(i * 13);

    double seconds = -1;
    {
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
        if (tarvex->flashedRecords() == image && errors == 0 && elapsedNs > 0)
            seconds = elapsedNs / 1e9;
    }
    CUsbBackend::install(nullptr);
    return seconds;
}

struct RoadFigures
{
    bool ok = false;
    double flashMs = 0;  // window's start of the flash to the closing answer
    double waitMs = 0;   // window's start to the engine's first step, less the step's own period
    double engineMs = 0; // the engine's part: flashMs - waitMs
    bool leaseHeldAtStart = false;
    int pollTransfersInWait = 0;
    double lastPollTransferMs = 0; // after the start, when the poll talked last before the engine did
    double pollInfoReadBeforeMs = 0; // collide: the poll's info read, this long before the flash was asked for
    double downloadMs = 0, decodeMs = 0, readyWaitMs = 0, finishWaitMs = 0, totalMs = 0;
    bool journaled = false; // the journal holds the flash, finished
};

// `collide`: the file is fetched first without starting the flash, and the flash is asked for at the
// moment the detection poll has read the programmer's info, that is when it goes on to its settle wait
// holding the bus (the remote-starter check opens the programmer again and waits before reading it).
RoadFigures road(bool collide = false, bool journal = true)
{
    RoadFigures f;
    FlashRoad::Options options;
    options.journal = journal;
    options.timeScale = 1.0;
    options.records = Records;
    options.transferLatencyUs = int(LatencyMs * 1000);
    options.serverOnItsThread = true;
    FlashRoad road(options);
    QString error;
    if (!road.start(&error)) {
        std::printf("road: %s\n", qPrintable(error));
        return f;
    }
    TarvexMain& window = road.window();
    QElapsedTimer clock;
    std::atomic<qint64> started{0};
    qint64 received = 0, decoded = 0, closed = 0, finished = 0, failed = 0;

    // Every transfer after the start of the flash, with the thread that made it.
    struct Seen
    {
        qint64 ns;
        QThread* thread;
        quint8 requestType;
        quint8 request;
    };
    QMutex seenLock;
    std::vector<Seen> seen;
    std::atomic<bool> armed{false};
    std::atomic<qint64> pollInfoRead{0};
    road.programmer().tarvex().setTransferObserver([&](const CVirtualTarvex::Transfer& t) {
        const qint64 now = clock.nsecsElapsed();
        if (armed.load() && !pollInfoRead.load() && t.setup.requestType == 0xC0 && t.setup.request == 31 &&
            QThread::currentThread() != qApp->thread())
            pollInfoRead = now;
        if (!started.load())
            return;
        QMutexLocker lock(&seenLock);
        seen.push_back({now, QThread::currentThread(), t.setup.requestType, t.setup.request});
    });

    QObject::connect(window.http(), &CMyHttp::emitDebug, [&](const QString& text) {
        if (!received && text.contains(QLatin1String("emitHttpReceiveCompleted")))
            received = clock.nsecsElapsed();
    });
    QObject::connect(window.http(), &CMyHttp::emitHttpReceiveCompleted, [&] {
        if (!decoded)
            decoded = clock.nsecsElapsed();
    });
    QObject::connect(&window, &TarvexMain::emitIsStatus, [&](int status) {
        if (status == 1 && !started.load()) {
            started = clock.nsecsElapsed();
            f.leaseHeldAtStart = CBusLease::isHeld();
        } else if (status == 3) {
            finished = clock.nsecsElapsed();
        } else if (status == 0) {
            failed = clock.nsecsElapsed();
        }
    });
    QObject::connect(&window, &TarvexMain::emitIsFirmwareVersion, [&](const QString& version) {
        if (started.load() && version != QLatin1String("0"))
            closed = clock.nsecsElapsed();
    });
    clock.start();
    if (collide) {
        road.askToFlash(road.firmware().md5, road.firmware().version, false);
        FlashRoad::waitFor([&] { return decoded != 0; }, 20000);
        armed = true;
        if (!FlashRoad::waitFor([&] { return pollInfoRead.load() != 0; }, 20000)) {
            std::printf("  the detection poll did not read the programmer's info within 20 s\n");
            return f;
        }
        f.pollInfoReadBeforeMs = (clock.nsecsElapsed() - pollInfoRead) / 1e6;
    }
    road.askToFlash(road.firmware().md5, road.firmware().version);
    FlashRoad::waitFor([&] { return finished || failed; }, 120000);
    road.programmer().tarvex().setTransferObserver({});

    // The engine's thread is the one that sent the first firmware piece; its first transfer is its first
    // step's status read, one step period after the engine started.
    QMutexLocker lock(&seenLock);
    QThread* engineThread = nullptr;
    for (const Seen& s : seen) {
        if (s.requestType == 0x20 && s.request == 1) {
            engineThread = s.thread;
            break;
        }
    }
    qint64 engineFirst = 0;
    for (const Seen& s : seen) {
        if (s.thread == engineThread) {
            engineFirst = s.ns;
            break;
        }
        ++f.pollTransfersInWait;
        f.lastPollTransferMs = (s.ns - started) / 1e6;
    }
    const bool whole = road.programmer().tarvex().flashedRecords() == road.firmwareRecords();
    f.ok = whole && finished && !failed && engineThread && closed;
    auto ms = [](qint64 from, qint64 to) { return (to - from) / 1e6; };
    f.flashMs = ms(started, closed);
    f.waitMs = std::max(0.0, ms(started, engineFirst) - StepMs);
    f.engineMs = f.flashMs - f.waitMs;
    f.downloadMs = ms(0, received);
    f.decodeMs = ms(received, decoded);
    f.readyWaitMs = ms(decoded, started);
    f.finishWaitMs = ms(closed, finished);
    f.totalMs = ms(0, finished ? finished : failed);
    // The journal answers on its own thread, after the flash's end is written.
    CJournalThread* jobs = window.session()->journal();
    QEventLoop read;
    const int asked = jobs->readLatest(window.unitLink()->identity().serialText);
    QObject::connect(jobs, &CJournalThread::latestRead, &read,
                     [&](int request, const QString&, bool found, const CFlashJournal::Entry& entry) {
                         if (request != asked)
                             return;
                         f.journaled = found && entry.outcome == CFlashJournal::Outcome::Finished;
                         read.quit();
                     });
    QTimer::singleShot(10000, &read, &QEventLoop::quit);
    read.exec();
    return f;
}

// Keeps `count` processes spinning until the bench ends.
std::vector<pid_t> spin(int count)
{
    std::vector<pid_t> pids;
    for (int i = 0; i < count; ++i) {
        const pid_t pid = fork();
        if (pid == 0) {
            for (volatile unsigned long x = 0;; x = x + 1) {
            }
        }
        if (pid > 0)
            pids.push_back(pid);
    }
    return pids;
}

} // namespace

int main(int argc, char* argv[])
{
    int spinners = 0;
    bool collisions = false;
    for (int i = 1; i < argc; ++i) {
        if (QByteArray(argv[i]) == "--load" && i + 1 < argc)
            spinners = QByteArray(argv[i + 1]).toInt();
        if (QByteArray(argv[i]) == "--poll-collision")
            collisions = true;
    }
    // Before any thread exists: the spinning copies only spin.
    const std::vector<pid_t> load = spin(spinners);
    const auto stopLoad = [&] {
        for (const pid_t pid : load) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    };

    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (spinners > 0)
        QThread::sleep(2); // let the spinners show in the load figures
    const double loadAtStart = loadAverage();
    const bool loaded = spinners > 0 || loadAtStart >= 1.0;
    const double goal = loaded ? LoadedGoal : QuietGoal;
    const double floor = floorSeconds(Records, LatencyMs);
    const int steps = (Records + RecordsPerStep - 1) / RecordsPerStep;

    if (collisions) {
        // Not a goal: shows what a flash asked for while the detection poll holds the bus waits for.
        std::printf("flash asked for right after the detection poll read the programmer's info (floor %.3f s):\n", floor);
        for (int run = 0; run < 5; ++run) {
            const RoadFigures f = road(true);
            std::printf("  run %d: %s; asked %.1f ms after the poll's info read; bus wait %.1f ms; poll sent %d "
                        "transfers after the start, the last at %.1f ms; flash %.1f ms (ratio %.4f), engine's part "
                        "%.1f ms (ratio %.4f)\n",
                        run + 1, f.ok ? "unit holds the image" : "FAILED", f.pollInfoReadBeforeMs, f.waitMs,
                        f.pollTransfersInWait, f.lastPollTransferMs, f.flashMs, f.flashMs / 1000 / floor, f.engineMs,
                        f.engineMs / 1000 / floor);
            std::fflush(stdout);
        }
        stopLoad();
        return 0;
    }

    std::printf("load before: %s%s\n", loadText().constData(),
                spinners > 0 ? qPrintable(QStringLiteral(" (with %1 spinning processes of the bench's own)").arg(spinners)) : "");
    std::printf("floor: %d steps x max(%.0f ms, %d x %.1f ms) + %.0f ms close wait = %.3f s; goal <= %.3f (%s)\n", steps,
                StepMs, TransfersPerStep, LatencyMs, CloseWaitMs, floor, goal, loaded ? "under load" : "quiet");
    bool met = true;

    std::vector<double> ratios;
    for (int run = 0; run < EngineRuns; ++run) {
        const double seconds = engineRun(app);
        if (seconds < 0) {
            std::printf("flash run %d: IMAGE DIFFERS or errors\n", run + 1);
            stopLoad();
            return 1;
        }
        ratios.push_back(seconds / floor);
        std::printf("flash run %d: %d records in %.3f s = %.0f records/s, ratio to floor %.4f\n", run + 1, Records,
                    seconds, Records / seconds, seconds / floor);
        std::fflush(stdout);
    }
    const Spread engine = spread(ratios);
    const bool engineMet = engine.max <= goal;
    met = met && engineMet;
    std::printf("engine alone, %d runs: ratio to floor %.4f / %.4f / %.4f (min / median / max): %s\n", EngineRuns,
                engine.min, engine.median, engine.max, engineMet ? "met in every run" : "MISSED");

    std::printf("\nroad of one flash, %d records, 1 ms per transfer, %d runs (all times in ms):\n", Records, RoadRuns);
    std::printf("  run  download  decode  ready-wait  flash (ratio)   bus wait  engine (ratio)  finish-wait   total  "
                "bus lease at start, poll\n");
    std::vector<double> flashRatios, engineRatios;
    int engineMisses = 0, pollWaits = 0;
    double longestWait = 0;
    for (int run = 0; run < RoadRuns; ++run) {
        const RoadFigures f = road();
        if (!f.ok) {
            std::printf("  road %d: FAILED (the unit does not hold the image, or the flash did not finish)\n", run + 1);
            stopLoad();
            return 1;
        }
        const double flashRatio = f.flashMs / 1000 / floor;
        const double engineRatio = f.engineMs / 1000 / floor;
        flashRatios.push_back(flashRatio);
        engineRatios.push_back(engineRatio);
        if (engineRatio > goal)
            ++engineMisses;
        if (f.waitMs > StepMs) {
            ++pollWaits;
            longestWait = std::max(longestWait, f.waitMs);
        }
        // Taken with no wait after it is the engine's own lease: its start may run before the window's signal.
        QByteArray poll = f.leaseHeldAtStart ? "taken" : "free";
        if (f.pollTransfersInWait > 0)
            poll += QByteArray(", poll sent ") + QByteArray::number(f.pollTransfersInWait) +
                    " transfers after the start, the last at " + QByteArray::number(f.lastPollTransferMs, 'f', 1);
        std::printf("  %3d  %8.1f  %6.1f  %10.1f  %6.1f (%.4f)  %8.1f  %6.1f (%.4f)  %11.1f  %6.1f  %s\n", run + 1,
                    f.downloadMs, f.decodeMs, f.readyWaitMs, f.flashMs, flashRatio, f.waitMs, f.engineMs, engineRatio,
                    f.finishWaitMs, f.totalMs, poll.constData());
        std::fflush(stdout);
    }
    const Spread flashSpread = spread(flashRatios);
    const Spread engineSpread = spread(engineRatios);
    std::printf("road flash from the window's start: ratio %.4f / %.4f / %.4f (min / median / max)\n", flashSpread.min,
                flashSpread.median, flashSpread.max);
    std::printf("road flash, the engine's part: ratio %.4f / %.4f / %.4f; within the goal in %d of %d runs\n",
                engineSpread.min, engineSpread.median, engineSpread.max, RoadRuns - engineMisses, RoadRuns);
    std::printf("waits for the bus longer than a step: %d of %d runs (longest %.1f ms); they are outside the engine\n",
                pollWaits, RoadRuns, longestWait);
    met = met && engineMisses == 0;

    // The journal: the same road with and without it, in pairs, each pair's order swapped from the last.
    std::printf("\njournal of jobs (SQLite in the work folder): %d paired road runs, total ms from the page's request "
                "to the finish\n  pair  with journal  without  ratio\n",
                JournalPairs);
    std::vector<double> with, without;
    bool journaled = true;
    for (int pair = 0; pair < JournalPairs; ++pair) {
        RoadFigures a, b;
        if (pair % 2 == 0) {
            a = road(false, true);
            b = road(false, false);
        } else {
            b = road(false, false);
            a = road(false, true);
        }
        if (!a.ok || !b.ok) {
            std::printf("  pair %d: FAILED (a flash did not finish)\n", pair + 1);
            stopLoad();
            return 1;
        }
        journaled = journaled && a.journaled && !b.journaled;
        with.push_back(a.totalMs);
        without.push_back(b.totalMs);
        std::printf("  %4d  %11.1f  %7.1f  %.4f\n", pair + 1, a.totalMs, b.totalMs, a.totalMs / b.totalMs);
        std::fflush(stdout);
    }
    stopLoad();
    const double journalRatio = spread(with).median / spread(without).median;
    const bool journalMet = journalRatio <= JournalGoal && journaled;
    std::printf("journal: median %.1f ms with, %.1f ms without: ratio %.4f (goal <= %.2f), every flash with it %s: %s\n",
                spread(with).median, spread(without).median, journalRatio, JournalGoal,
                journaled ? "recorded as finished" : "NOT RECORDED", journalMet ? "met" : "MISSED");
    met = met && journalMet;
    std::printf("load after: %s\n", loadText().constData());
    std::printf("verdict: goals (every run <= %.3f x the floor; the journal <= %.2f x without) %s\n", goal, JournalGoal,
                met ? "met" : "MISSED");
    return met ? 0 : 1;
}
