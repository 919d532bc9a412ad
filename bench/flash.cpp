// Flashes 4096 records into the virtual unit, with 1 ms added to every control transfer and a unit
// that is ready at once, and compares the time with the design floor: each ready step moves 12 records
// and costs the larger of one step period and the time of its transfers (a status read, four pieces and
// four read-backs); after the closing request the engine waits its close wait before it reports.
// Runs the engine on the device thread, as the program does. Goal: ratio to the floor <= 1.02.
#include "CDeviceThread.h"
#include "CFlashingUnit.h"
#include "CVirtualTarvex.h"
#include "CVirtualUsbBus.h"
#include "Timing.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const int records = 4096;
    const double latencyMs = 1.0;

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
    const double floorSeconds = (steps * stepFloorMs + closeWaitMs) / 1000.0;
    std::printf("flash: %d records in %.3f s = %.0f records/s (%s, %d errors)\n", records, seconds, records / seconds,
                whole ? "unit holds the image" : "IMAGE DIFFERS", errors.load());
    std::printf("floor: %d steps x %.1f ms + %.0f ms close wait = %.3f s; ratio to floor %.3f (goal <= 1.02)\n",
                steps, stepFloorMs, closeWaitMs, floorSeconds, seconds / floorSeconds);
    return whole && errors == 0 ? 0 : 1;
}
