// The flashing engine on the virtual programmer: the exact pieces on the wire, what the unit ends up
// holding, and every way a flash can fail.
#include "CBusLease.h"
#include "CDeviceManagement.h"
#include "CDeviceThread.h"
#include "CFlashingUnit.h"
#include "TestSupport.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QScopeGuard>
#include <QThread>

#include <QSignalSpy>
#include <QTest>

using namespace Tarvex;
using FA = CVirtualTarvex::FaultAction;

namespace {

QByteArray image(int records)
{
    QByteArray bytes(records * CFlashingUnit::RecordSize, '\0');
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 7 + i / 21) & 0xFF);
    return bytes;
}

// Everything but the status reads that start each step, which the rows show as "step".
QStringList steps(const VirtualProgrammer& vp)
{
    QStringList lines;
    for (const QString& line : vp.log())
        lines << (line.startsWith(QLatin1String("c0 3 ")) ? QStringLiteral("step") : line);
    return lines;
}

struct Run
{
    explicit Run(VirtualProgrammer& vp, int records, quint32 version = 0x0205)
        : engine(nullptr, image(records), version)
        , errors(&engine, &CFlashingUnit::emitError)
        , notices(&engine, &CFlashingUnit::emitSendMsgToServer)
        , progress(&engine, &CFlashingUnit::emitProcessData)
        , config(&engine, &CFlashingUnit::emitIsDataConfigStatus)
        , finished(&engine, &CFlashingUnit::emitFinished)
    {
        vp.tarvex().clearTransferLog();
    }

    QList<int> ints(const QSignalSpy& spy) const
    {
        QList<int> list;
        for (const auto& args : spy)
            list << args.at(0).toInt();
        return list;
    }
    QStringList progressText() const
    {
        QStringList list;
        for (const auto& args : progress)
            list << QStringLiteral("%1/%2").arg(args.at(0).toUInt()).arg(args.at(1).toUInt());
        return list;
    }

    CFlashingUnit engine;
    QSignalSpy errors;
    QSignalSpy notices;
    QSignalSpy progress;
    QSignalSpy config;
    QSignalSpy finished;
};

} // namespace

class TestCFlashingUnit : public QObject
{
    Q_OBJECT

private slots:
    void init() { m_time = std::make_unique<ScaledTime>(0.01); }
    void cleanup() { m_time.reset(); }

    void piecesOnTheWire_data();
    void piecesOnTheWire();
    void largeImageLandsWhole();
    void stepTime_data();
    void stepTime();
    void lateStepIsCaughtUp();
    void firstNoticeOnlyAtRecord24_data();
    void firstNoticeOnlyAtRecord24();
    void unitLostMidFlash_data();
    void unitLostMidFlash();
    void readBackMismatchStopsBeforeClosing();
    void failedReadBackReportsBoth();
    void failedStatusReadStops();
    void failedClosingRequestIsRetried();
    void unitNeverReadyWaitsSilently();
    void secondStartIsRefused();
    void abortAfterTheEndIsIgnored_data();
    void abortAfterTheEndIsIgnored();
    void tooSmallImageIsRefused();
    void versionWord_data();
    void versionWord();
    void versionBeyond16BitsIsRefused();
    void receiverDeletesTheEngine_data();
    void receiverDeletesTheEngine();
    void onTheDeviceThread();
    void pollNeverInterleavesWithAFlash();

private:
    // The engine reports its end after the close wait that follows closing the programmer.
    static void settle() { runEventLoopFor(3 * Timing::ms(Timing::Interval::FlashCloseSettle)); }

    std::unique_ptr<ScaledTime> m_time;
};

void TestCFlashingUnit::piecesOnTheWire_data()
{
    QTest::addColumn<int>("records");
    QTest::addColumn<QStringList>("wire");
    QTest::addColumn<QStringList>("progress");

    QTest::newRow("12 records: one step, last group closes")
        << 12
        << QStringList{"step",         "20 1 0103 0000 64", "a0 8 0000 0000 64", "20 2 0103 0000 64",
                       "a0 9 0000 0000 64", "20 3 0103 0000 64", "a0 10 0000 0000 64", "20 4 0003 0000 64",
                       "a0 11 0000 0000 64", "40 4 0205 0000 0"}
        << QStringList{"12/12"};
    QTest::newRow("14 records: the tail waits for the next step")
        << 14
        << QStringList{"step",
                       "20 1 0103 0000 64", "a0 8 0000 0000 64", "20 2 0103 0000 64", "a0 9 0000 0000 64",
                       "20 3 0103 0000 64", "a0 10 0000 0000 64", "20 4 0103 0000 64", "a0 11 0000 0000 64",
                       "step",
                       "20 1 0002 0000 42", "a0 8 0000 0000 42", "40 4 0205 0000 0"}
        << QStringList{"12/14", "14/14"};
    QTest::newRow("7 records: the tail follows in the same step")
        << 7
        << QStringList{"step",         "20 1 0103 0000 64", "a0 8 0000 0000 64", "20 2 0103 0000 64",
                       "a0 9 0000 0000 64", "20 3 0001 0000 21", "a0 10 0000 0000 21", "40 4 0205 0000 0"}
        << QStringList{"7/7"};
    QTest::newRow("3 records: one group") << 3
                                          << QStringList{"step", "20 1 0003 0000 64", "a0 8 0000 0000 64",
                                                         "40 4 0205 0000 0"}
                                          << QStringList{"3/3"};
}

void TestCFlashingUnit::piecesOnTheWire()
{
    QFETCH(int, records);
    QFETCH(QStringList, wire);
    QFETCH(QStringList, progress);

    VirtualProgrammer vp;
    Run run(vp, records);
    QVERIFY(run.engine.start(true));
    QVERIFY(run.engine.isRunning());
    QTRY_VERIFY(!run.engine.isRunning());
    settle();

    QCOMPARE(steps(vp), wire);
    QCOMPARE(run.progressText(), progress);
    QCOMPARE(run.ints(run.errors), QList<int>{});
    QCOMPARE(run.ints(run.notices), QList<int>{2});
    QCOMPARE(run.ints(run.config), QList<int>{4});
    QCOMPARE(vp.tarvex().flashedRecords(), image(records));
    QCOMPARE(vp.tarvex().unitFirmwareVersion(), quint16(0x0205));
    QVERIFY(vp.tarvex().unitStatus() & UnitNotUnpluggedSinceFlash);
    QCOMPARE(vp.bus().openHandles(), 0);

    // The 64-byte pieces carry the first byte of the following record; the last full group's piece
    // reaches one byte past the image, which goes out as zero.
    const auto log = vp.tarvex().transferLog();
    const QByteArray whole = image(records) + QByteArray(1, '\0');
    QCOMPARE(log[1].data, whole.left(64));
}

void TestCFlashingUnit::largeImageLandsWhole()
{
    VirtualProgrammer vp;
    vp.tarvex().setFlashBusy(2); // the unit needs a moment after every round
    const int records = 1000;
    Run run(vp, records, 0x0310);
    QVERIFY(run.engine.start(false));
    QTRY_VERIFY_WITH_TIMEOUT(!run.engine.isRunning(), 20000);
    settle();
    QCOMPARE(run.ints(run.errors), QList<int>{});
    QCOMPARE(run.ints(run.notices), (QList<int>{1, 88, 2}));
    QCOMPARE(run.config.count(), 0);
    QCOMPARE(vp.tarvex().flashedRecords(), image(records));
    QCOMPARE(vp.tarvex().unitFirmwareVersion(), quint16(0x0310));
    QCOMPARE(run.progress.count(), (records + 11) / 12);
    QCOMPARE(run.progressText().last(), QStringLiteral("1000/1000"));
}

// Step n is due n periods after the start; the wait is rounded up, so a step never begins early.
void TestCFlashingUnit::stepTime_data()
{
    QTest::addColumn<qint64>("elapsedNs");
    QTest::addColumn<int>("step");
    QTest::addColumn<int>("waitMs");
    QTest::newRow("first step, at the start") << qint64(0) << 1 << 10;
    QTest::newRow("second step, early in the first") << qint64(3200000) << 2 << 17;
    QTest::newRow("a fraction of a millisecond left waits a whole one") << qint64(19900000) << 2 << 1;
    QTest::newRow("due right now") << qint64(20000000) << 2 << 0;
    QTest::newRow("the previous step ran late: no wait") << qint64(23500000) << 2 << 0;
    QTest::newRow("several periods late: still no wait") << qint64(61000000) << 3 << 0;
    QTest::newRow("caught up again") << qint64(61000000) << 7 << 9;
}

void TestCFlashingUnit::stepTime()
{
    QFETCH(qint64, elapsedNs);
    QFETCH(int, step);
    QFETCH(int, waitMs);
    QCOMPARE(CFlashingUnit::msUntilStep(elapsedNs, quint64(step), 10), waitMs);
}

// A step held up past the times of the next ones: those follow it at once, one after another, and no step
// begins before its own time. A schedule that restarts its period after a late step would leave a period
// between each of them.
void TestCFlashingUnit::lateStepIsCaughtUp()
{
    m_time.reset();
    m_time = std::make_unique<ScaledTime>(4.0);
    const qint64 periodNs = qint64(Timing::ms(Timing::Interval::FlashStepPeriod)) * 1000000;
    VirtualProgrammer vp;
    QElapsedTimer clock;
    QList<qint64> stepTimes;
    vp.tarvex().setTransferObserver([&](const CVirtualTarvex::Transfer& transfer) {
        if (transfer.setup.request != ReadUnitStatus.request || transfer.setup.requestType != ReadUnitStatus.requestType)
            return;
        stepTimes << clock.nsecsElapsed();
        if (stepTimes.size() == 3)
            QThread::usleep(3 * periodNs / 1000 + periodNs / 4000); // steps 4 to 6 fall due meanwhile
    });
    Run run(vp, 96); // eight steps
    clock.start();
    QVERIFY(run.engine.start(false));
    QTRY_VERIFY_WITH_TIMEOUT(!run.engine.isRunning(), 20000);
    vp.tarvex().setTransferObserver({});
    QCOMPARE(vp.tarvex().flashedRecords(), image(96));
    QCOMPARE(stepTimes.size(), 8);
    for (int n = 1; n <= stepTimes.size(); ++n)
        QVERIFY2(stepTimes[n - 1] >= n * periodNs, qPrintable(QStringLiteral("step %1 began early").arg(n)));
    for (int n = 5; n <= 6; ++n)
        QVERIFY2(stepTimes[n - 1] - stepTimes[n - 2] < periodNs / 2,
                 qPrintable(QStringLiteral("step %1 waited a period after the one before").arg(n)));
}

void TestCFlashingUnit::firstNoticeOnlyAtRecord24_data()
{
    QTest::addColumn<int>("records");
    QTest::addColumn<QList<int>>("notices");
    QTest::newRow("23 records never start a step at 24") << 23 << QList<int>{2};
    QTest::newRow("25 records: the tail step starts at 24") << 25 << QList<int>{1, 2};
    QTest::newRow("123 records pass 120 in the closing step") << 123 << QList<int>{1, 2, 88};
}

void TestCFlashingUnit::firstNoticeOnlyAtRecord24()
{
    QFETCH(int, records);
    QFETCH(QList<int>, notices);
    VirtualProgrammer vp;
    Run run(vp, records);
    run.engine.start(false);
    QTRY_VERIFY(!run.engine.isRunning());
    settle();
    QCOMPARE(run.ints(run.notices), notices);
    QCOMPARE(vp.tarvex().flashedRecords(), image(records));
}

void TestCFlashingUnit::unitLostMidFlash_data()
{
    QTest::addColumn<bool>("bit4");
    QTest::addColumn<int>("error");
    QTest::newRow("bit 4 set") << true << 1;
    QTest::newRow("bit 4 clear") << false << 2;
}

void TestCFlashingUnit::unitLostMidFlash()
{
    QFETCH(bool, bit4);
    QFETCH(int, error);
    VirtualProgrammer vp;
    vp.tarvex().setStatusBit4(bit4);
    vp.tarvex().addFault({11, ClassIn, FA::UnplugUnit, 1, 1}); // out after the second step
    Run run(vp, 59);
    run.engine.start(false);
    QTRY_VERIFY(!run.engine.isRunning());
    settle();
    QCOMPARE(run.ints(run.errors), QList<int>{error});
    QCOMPARE(run.ints(run.notices), QList<int>{});
    QCOMPARE(run.engine.nextRecord(), 57u); // jumps to the end of the full groups
    QCOMPARE(vp.bus().openHandles(), 0);
    // The next step finds the unit gone and sends nothing more.
    const QStringList wire = steps(vp);
    QCOMPARE(wire.last(), QStringLiteral("step"));
    QCOMPARE(wire.count(QStringLiteral("step")), 3);
    QCOMPARE(vp.count(1, ClassOut), 2);
    QCOMPARE(vp.count(CloseFlash.request, VendorOut), 0);
}

void TestCFlashingUnit::readBackMismatchStopsBeforeClosing()
{
    VirtualProgrammer vp;
    vp.tarvex().addFault({9, ClassIn, FA::CorruptData, 0, 1}); // read-back of piece 2
    Run run(vp, 12);
    run.engine.start(true);
    QTRY_VERIFY(!run.engine.isRunning());
    settle();
    QCOMPARE(run.ints(run.errors), QList<int>{3});
    QCOMPARE(run.progress.count(), 0); // a step that failed moved nothing
    QCOMPARE(vp.count(3, ClassOut), 0); // the rest of the step is not sent
    QCOMPARE(vp.count(4, ClassOut), 0);
    QCOMPARE(vp.count(CloseFlash.request, VendorOut), 0); // but the unit is never told it is done
    QCOMPARE(run.ints(run.notices), QList<int>{});
    QCOMPARE(run.config.count(), 0);
    QCOMPARE(vp.bus().openHandles(), 0);
}

void TestCFlashingUnit::failedReadBackReportsBoth()
{
    VirtualProgrammer vp;
    vp.tarvex().addFault({8, ClassIn, FA::Stall, 0, 1});
    Run run(vp, 24);
    run.engine.start(false);
    QTRY_VERIFY(!run.engine.isRunning());
    settle();
    QCOMPARE(run.ints(run.errors), (QList<int>{4, 3})); // the piece could not be checked
    QCOMPARE(vp.count(2, ClassOut), 0); // and nothing follows it
    QCOMPARE(vp.count(4, ClassOut), 0);
}

void TestCFlashingUnit::failedStatusReadStops()
{
    VirtualProgrammer vp;
    vp.tarvex().addFault({ReadUnitStatus.request, VendorIn, FA::Stall, 1, 1});
    Run run(vp, 30);
    run.engine.start(false);
    QTRY_VERIFY(!run.engine.isRunning());
    settle();
    QCOMPARE(run.ints(run.errors), QList<int>{4});
    QCOMPARE(run.ints(run.progress), QList<int>{12});
    QTest::qWait(20);
    QCOMPARE(run.errors.count(), 1);
}

void TestCFlashingUnit::failedClosingRequestIsRetried()
{
    VirtualProgrammer vp;
    vp.tarvex().addFault({CloseFlash.request, VendorOut, FA::Stall, 0, 2});
    Run run(vp, 6);
    run.engine.start(false);
    QTRY_VERIFY(!run.engine.isRunning());
    settle();
    QCOMPARE(vp.count(CloseFlash.request, VendorOut), 3);
    QCOMPARE(run.ints(run.errors), QList<int>{});
    QCOMPARE(run.ints(run.notices), QList<int>{2});
    QCOMPARE(vp.tarvex().flashedRecords(), image(6)); // nothing was sent twice
    QCOMPARE(run.progressText(), QStringList{"6/6"}); // the steps that only retried the close moved nothing
}

void TestCFlashingUnit::unitNeverReadyWaitsSilently()
{
    VirtualProgrammer vp;
    vp.tarvex().setFlashBusy(-1);
    Run run(vp, 12);
    run.engine.start(false);
    QTRY_VERIFY(vp.count(ReadUnitStatus.request) >= 20);
    QVERIFY(run.engine.isRunning());
    QCOMPARE(run.errors.count() + run.notices.count() + run.progress.count(), 0);
    QCOMPARE(vp.count(1, ClassOut), 0);

    run.engine.slotAbortFlashing();
    QVERIFY(!run.engine.isRunning());
    QTRY_COMPARE(run.finished.count(), 1); // after the close wait
    QCOMPARE(vp.bus().openHandles(), 0);
}

// One engine, one flash: a second start while it runs, after it ended, or after an abort sends nothing.
void TestCFlashingUnit::secondStartIsRefused()
{
    VirtualProgrammer vp;
    vp.tarvex().setFlashBusy(2);
    Run run(vp, 60);
    QSignalSpy debug(&run.engine, &CFlashingUnit::emitDebug);
    QVERIFY(run.engine.start(false));
    QTRY_VERIFY(run.progress.count() >= 1);
    QVERIFY(!run.engine.start(false));
    QTRY_VERIFY(!run.engine.isRunning());
    settle();
    QVERIFY(!run.engine.start(false));
    QCOMPARE(debug.count(), 2);
    QCOMPARE(run.ints(run.notices), (QList<int>{1, 2}));
    QCOMPARE(vp.tarvex().flashedRecords(), image(60));
    QCOMPARE(vp.count(CloseFlash.request, VendorOut), 1);

    Run aborted(vp, 12);
    aborted.engine.slotAbortFlashing();
    QVERIFY(!aborted.engine.start(false));
    QTRY_COMPARE(aborted.finished.count(), 1);
    QCOMPARE(vp.log(), QStringList{});
}

// An abort after the flash ended, whichever way, changes nothing: no second close, no second outcome.
void TestCFlashingUnit::abortAfterTheEndIsIgnored_data()
{
    QTest::addColumn<QString>("ending");
    QTest::newRow("closed") << "closed";
    QTest::newRow("unit lost") << "lost";
    QTest::newRow("read-back differs") << "differs";
}

void TestCFlashingUnit::abortAfterTheEndIsIgnored()
{
    QFETCH(QString, ending);
    VirtualProgrammer vp;
    if (ending == "lost")
        vp.tarvex().addFault({FirmwarePiece.request, ClassOut, FA::UnplugUnit, 4, 1});
    if (ending == "differs")
        vp.tarvex().addFault({9, ClassIn, FA::CorruptData, 0, 1});
    Run run(vp, 60);
    run.engine.start(false);
    QTRY_VERIFY(!run.engine.isRunning());
    settle();
    const int transfers = vp.log().size();
    const int outcomes = run.errors.count() + run.notices.count();
    run.engine.slotAbortFlashing();
    settle();
    QCOMPARE(run.finished.count(), 0);
    QCOMPARE(run.errors.count() + run.notices.count(), outcomes);
    QCOMPARE(vp.log().size(), transfers);
}

void TestCFlashingUnit::tooSmallImageIsRefused()
{
    VirtualProgrammer vp;
    for (int records : {0, 1, 2}) {
        Run run(vp, records);
        QVERIFY(!run.engine.start(false));
        QVERIFY(!run.engine.isRunning());
        QCOMPARE(run.ints(run.errors), QList<int>{CFlashingUnit::ImageTooSmall});
    }
    QVERIFY(vp.log().isEmpty());
}

void TestCFlashingUnit::versionWord_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("word"); // -1: refused
    QTest::newRow("2.05") << "2.05" << 0x0205;
    QTest::newRow("3.10") << "3.10" << 0x030A;
    QTest::newRow("12.3") << "12.3" << 0x0C03;
    QTest::newRow("255.255") << "255.255" << 0xFFFF;
    QTest::newRow("0.00") << "0.00" << 0;
    // Each of these would reach the unit as another version, or as none.
    QTest::newRow("minor 256") << "1.256" << -1;
    QTest::newRow("major 256") << "256.1" << -1;
    QTest::newRow("no minor") << "7" << -1;
    QTest::newRow("empty minor") << "7." << -1;
    QTest::newRow("three parts") << "1.2.3" << -1;
    QTest::newRow("letters") << "1.0a" << -1;
    QTest::newRow("sign") << "-1.2" << -1;
    QTest::newRow("blank") << " 1.2" << -1;
    QTest::newRow("empty") << "" << -1;
}

void TestCFlashingUnit::versionWord()
{
    QFETCH(QString, text);
    QFETCH(int, word);
    const std::optional<quint32> parsed = CFlashingUnit::versionWordFromText(text);
    QCOMPARE(parsed.has_value(), word >= 0);
    if (parsed)
        QCOMPARE(*parsed, quint32(word));
}

void TestCFlashingUnit::versionBeyond16BitsIsRefused()
{
    VirtualProgrammer vp;
    Run run(vp, 12, 0x10000);
    QVERIFY(!run.engine.start(false));
    QCOMPARE(run.ints(run.errors), QList<int>{CFlashingUnit::BadVersion});
    QVERIFY(vp.log().isEmpty());
}

// A receiver may delete the engine from any of its signals, even directly: the engine touches nothing of
// itself afterwards, and the programmer and the bus are let go. Run under the sanitizer build as well.
void TestCFlashingUnit::receiverDeletesTheEngine_data()
{
    QTest::addColumn<QString>("signal");
    QTest::addColumn<int>("records");
    QTest::addColumn<int>("faultRequest"); // 0: none
    QTest::addColumn<int>("faultAction");

    QTest::newRow("error 4 from a read-back, mid-step") << "error" << 24 << 8 << int(FA::Stall);
    QTest::newRow("unit lost") << "error" << 24 << 11 << int(FA::UnplugUnit);
    QTest::newRow("read-back differs, after the close wait") << "error" << 24 << 9 << int(FA::CorruptData);
    QTest::newRow("progress") << "progress" << 24 << 0 << 0;
    QTest::newRow("notice 1 at the start of a step") << "notice" << 36 << 0 << 0;
    QTest::newRow("closed") << "notice" << 12 << 0 << 0;
}

void TestCFlashingUnit::receiverDeletesTheEngine()
{
    QFETCH(QString, signal);
    QFETCH(int, records);
    QFETCH(int, faultRequest);
    QFETCH(int, faultAction);

    VirtualProgrammer vp;
    if (faultRequest)
        vp.tarvex().addFault({quint8(faultRequest), ClassIn, FA(faultAction), 0, 1});
    auto* engine = new CFlashingUnit(nullptr, image(records), 0x0102);
    QPointer<CFlashingUnit> watch(engine);
    auto kill = [&] { delete watch.data(); };
    if (signal == "error")
        connect(engine, &CFlashingUnit::emitError, kill);
    else if (signal == "progress")
        connect(engine, &CFlashingUnit::emitProcessData, kill);
    else
        connect(engine, &CFlashingUnit::emitSendMsgToServer, kill);
    QVERIFY(engine->start(false));
    QTRY_VERIFY(watch.isNull());
    QTest::qWait(5 * Timing::ms(Timing::Interval::FlashStepPeriod) + 3 * Timing::ms(Timing::Interval::FlashCloseSettle));
    QCOMPARE(vp.bus().openHandles(), 0);
    QVERIFY(!CBusLease::isHeld());
}

// As the window drives it: on the device thread, through queued calls only, its signals arriving queued.
void TestCFlashingUnit::onTheDeviceThread()
{
    VirtualProgrammer vp;
    CDeviceThread device;
    auto* engine = new CFlashingUnit(nullptr, image(100), 0x0309);
    device.adopt(engine);
    QList<int> notices;
    uint done = 0;
    QThread* progressThread = nullptr;
    connect(engine, &CFlashingUnit::emitSendMsgToServer, this, [&](int n) {
        notices << n;
        if (n == 2)
            engine->deleteLater(); // the owner's way of ending it
    });
    connect(engine, &CFlashingUnit::emitProcessData, this, [&](uint d, uint) {
        done = d;
        progressThread = QThread::currentThread();
    });
    QPointer<CFlashingUnit> watch(engine);
    QMetaObject::invokeMethod(engine, [engine] { engine->start(false); }, Qt::QueuedConnection);
    QTRY_VERIFY(watch.isNull());
    QCOMPARE(notices, (QList<int>{1, 2}));
    QCOMPARE(done, 100u);
    QCOMPARE(progressThread, QThread::currentThread());
    QCOMPARE(vp.tarvex().flashedRecords(), image(100));
    QCOMPARE(vp.bus().openHandles(), 0);
}

// The detection poll and a flash never talk to the programmer at once, whatever the timing of the
// pause: here the poll is never paused at all. A poll under way when the flash starts ends first; polls
// that fall within the flash skip the bus.
void TestCFlashingUnit::pollNeverInterleavesWithAFlash()
{
    VirtualProgrammer vp;
    vp.bus().setLatency(std::chrono::microseconds(300));
    CDeviceThread device;
    auto* engine = new CFlashingUnit(nullptr, image(240), 0x0102);
    device.adopt(engine);

    QMutex mutex;
    QList<QThread*> threads; // the thread of every transfer, in order
    QThread pollThread;
    bool flashAsked = false;
    vp.tarvex().setTransferObserver([&](const CVirtualTarvex::Transfer& t) {
        QMutexLocker lock(&mutex);
        threads << QThread::currentThread();
        // Start the flash while a poll is talking to the programmer.
        if (!flashAsked && QThread::currentThread() == &pollThread && t.setup.request == ReadUnitIdentity.request) {
            flashAsked = true;
            QMetaObject::invokeMethod(engine, [engine] { engine->start(false); }, Qt::QueuedConnection);
        }
    });

    auto* poller = new CDeviceManagement;
    poller->moveToThread(&pollThread);
    connect(&pollThread, &QThread::started, poller, &CDeviceManagement::run);
    connect(&pollThread, &QThread::finished, poller, &QObject::deleteLater);
    // Keep it polling: every report is answered at once, as the window does.
    connect(poller, &CDeviceManagement::emitFluInfo, poller, [poller] { poller->slotSetTimer1(true); });
    pollThread.start();
    const auto stopPolling = qScopeGuard([&] {
        pollThread.quit();
        pollThread.wait();
        vp.tarvex().setTransferObserver({});
    });
    QMetaObject::invokeMethod(poller, [poller] { poller->slotSetTimer1(true); }, Qt::QueuedConnection);

    QList<int> notices;
    QList<int> errors;
    connect(engine, &CFlashingUnit::emitSendMsgToServer, this, [&](int n) { notices << n; });
    connect(engine, &CFlashingUnit::emitError, this, [&](int e) { errors << e; });
    QTRY_VERIFY_WITH_TIMEOUT(notices.contains(2) || !errors.isEmpty(), 20000);
    QCOMPARE(errors, QList<int>{});
    int flashTransfers = 0;
    {
        QMutexLocker lock(&mutex);
        flashTransfers = int(threads.count(device.deviceThread()));
    }
    // The poll goes on after the flash.
    QTRY_VERIFY_WITH_TIMEOUT([&] {
        QMutexLocker lock(&mutex);
        return threads.lastIndexOf(&pollThread) > threads.lastIndexOf(device.deviceThread());
    }(), 10000);

    engine->deleteLater();

    const int first = int(threads.indexOf(device.deviceThread()));
    const int last = int(threads.lastIndexOf(device.deviceThread()));
    QVERIFY(first > threads.indexOf(&pollThread)); // the poll was first on the bus
    QCOMPARE(last - first + 1, flashTransfers);   // and nobody else between the flash's first and last transfer
    QCOMPARE(vp.tarvex().flashedRecords(), image(240));
}

QTEST_GUILESS_MAIN(TestCFlashingUnit)
#include "testCFlashingUnit.moc"
