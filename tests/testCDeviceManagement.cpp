#include "CDataExchange.h"
#include "CDeviceManagement.h"
#include "TarvexRequests.h"
#include "TestSupport.h"
#include "UsbTypes.h"
#include "Timing.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

using namespace Tarvex;

namespace {

STarvexUpdaterInfo lastInfo(const QSignalSpy& spy)
{
    return spy.last().at(0).value<STarvexUpdaterInfo>();
}

// The main window's side of the conversation with the poller, for the threaded tests: it records what
// arrives and, like the window, asks for more polling after every report.
class WindowStandIn : public QObject
{
    Q_OBJECT
public:
    QList<STarvexUpdaterInfo> reports;
    int usbErrors = 0;

signals:
    void emitSetTimer1(bool on);
    void emitUpdateStatus(int kind, int value);

public slots:
    void slotFluInfo(STarvexUpdaterInfo info)
    {
        reports << info;
        emit emitSetTimer1(true);
    }
    void slotUsbError(int code)
    {
        QCOMPARE(code, 1);
        ++usbErrors;
    }
};

} // namespace

class TestCDeviceManagement : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { qRegisterMetaType<STarvexUpdaterInfo>("STarvexUpdaterInfo"); }
    void init();
    void cleanup();

    void noProgrammerGivesUsbErrorsOnly();
    void programmerThatCannotBeOpenedSaysWhy_data();
    void programmerThatCannotBeOpenedSaysWhy();
    void changeIsReportedOnceThenPollingPauses();
    void newUnitIsReportedGoneThenPresent_data();
    void newUnitIsReportedGoneThenPresent();
    void statusBitsAndModeArePassedOn_data();
    void statusBitsAndModeArePassedOn();
    void failedStatusReadKeepsTheBits();
    void watchdogRestartsPollingOnEleventhTick();
    void updateStatusForcesReportOnlyForKindOne();
    void flashingKeepsPollsOffTheBus();
    void busyBusSkipsThePoll();

    void threadedPollerCadenceAndReports();

private:
    // One poll as the timer would run it, with the poller's signals caught.
    void poll() { m_poller->slotTimer1Timeout(); }
    // Poll until the picture is stable and reported with the unit in it, as at the end of start-up.
    void settleWithUnit();

    std::unique_ptr<ScaledTime> m_time;
    std::unique_ptr<VirtualProgrammer> m_vp;
    std::unique_ptr<CDeviceManagement> m_poller;
    std::unique_ptr<QSignalSpy> m_reports;
    std::unique_ptr<QSignalSpy> m_usbErrors;
};

void TestCDeviceManagement::init()
{
    m_time = std::make_unique<ScaledTime>(0.01);
    m_vp = std::make_unique<VirtualProgrammer>();
    m_poller = std::make_unique<CDeviceManagement>();
    m_reports = std::make_unique<QSignalSpy>(m_poller.get(), &CDeviceManagement::emitFluInfo);
    m_usbErrors = std::make_unique<QSignalSpy>(m_poller.get(), &CDeviceManagement::emitUsbError);
    m_poller->run();
    QVERIFY(!m_poller->isPolling()); // run() builds the timers but starts neither
}

void TestCDeviceManagement::cleanup()
{
    m_reports.reset();
    m_usbErrors.reset();
    m_poller.reset();
    m_vp.reset();
    m_time.reset();
}

void TestCDeviceManagement::settleWithUnit()
{
    m_poller->slotSetTimer1(true);
    poll(); // first sight of the unit: reported as "no unit" while nothing was reported yet
    m_poller->slotUpdateStatus(1, 1);
    m_poller->slotSetTimer1(true);
    poll(); // now reported as present
    QCOMPARE(m_reports->count(), 2);
    QVERIFY(lastInfo(*m_reports).unitStatusBit0);
    m_poller->slotSetTimer1(true);
    m_reports->clear();
    m_vp->tarvex().clearTransferLog();
}

// A programmer on the bus that this user may not open (or that another program holds) is told apart from
// no programmer at all; once it opens, the poll reports it as usual.
void TestCDeviceManagement::programmerThatCannotBeOpenedSaysWhy_data()
{
    QTest::addColumn<bool>("plugged");
    QTest::addColumn<int>("openError");
    QTest::addColumn<int>("code");
    QTest::newRow("no permission") << true << UsbResult::Access << UsbResult::Access;
    QTest::newRow("held by another program") << true << UsbResult::Busy << UsbResult::Busy;
    QTest::newRow("none on the bus") << false << UsbResult::Access << 1;
}

void TestCDeviceManagement::programmerThatCannotBeOpenedSaysWhy()
{
    QFETCH(bool, plugged);
    QFETCH(int, openError);
    QFETCH(int, code);
    if (!plugged)
        m_vp->unplugProgrammer();
    m_vp->bus().setOpenError(openError);
    m_poller->slotUpdateStatus(1, 1);
    m_poller->slotSetTimer1(true);
    poll();
    QCOMPARE(m_usbErrors->count(), 1);
    QCOMPARE(m_usbErrors->first().first().toInt(), code);
    QCOMPARE(m_vp->bus().openHandles(), 0);
    if (!plugged)
        return;
    m_vp->bus().setOpenError(0);
    m_poller->slotUpdateStatus(1, 0);
    poll();
    QCOMPARE(m_usbErrors->count(), 1);
    QCOMPARE(m_reports->count(), 1);
}

// A poll that finds no programmer says so every time; it reports the picture only while the window has not heard
// of a programmer (reported = 0), and then pauses for the window's answer.
void TestCDeviceManagement::noProgrammerGivesUsbErrorsOnly()
{
    m_vp->unplugProgrammer();
    m_poller->slotUpdateStatus(1, 1);
    m_poller->slotSetTimer1(true);
    for (int i = 0; i < 3; ++i) {
        poll();
        QVERIFY(m_poller->isPolling()); // nothing changed: the poll goes on
    }
    QCOMPARE(m_usbErrors->count(), 3);
    QCOMPARE(m_reports->count(), 0);

    // While nothing has been reported (reported = 0), every poll reports and pauses.
    m_poller->slotUpdateStatus(1, 0);
    poll();
    QCOMPARE(m_usbErrors->count(), 4);
    QCOMPARE(m_reports->count(), 1);
    QVERIFY(!m_poller->isPolling());
    const STarvexUpdaterInfo info = lastInfo(*m_reports);
    QVERIFY(!info.unitStatusBit0);
    QCOMPARE(info.infoResult, -1);
    QCOMPARE(info.firmwareText, QStringLiteral("0"));
    m_poller->slotSetTimer1(true);
    poll();
    QCOMPARE(m_usbErrors->count(), 5);
    QCOMPARE(m_reports->count(), 2);
    QVERIFY(!m_poller->isPolling());
}

void TestCDeviceManagement::changeIsReportedOnceThenPollingPauses()
{
    m_poller->slotSetTimer1(true);
    QVERIFY(m_poller->isPolling());
    poll();
    QCOMPARE(m_reports->count(), 1);
    QVERIFY(!lastInfo(*m_reports).unitStatusBit0); // a unit never seen before counts as a new unit
    QVERIFY(!m_poller->isPolling());

    m_poller->slotUpdateStatus(1, 1);
    m_poller->slotSetTimer1(true);
    poll();
    QCOMPARE(m_reports->count(), 2);
    const STarvexUpdaterInfo info = lastInfo(*m_reports);
    QVERIFY(info.unitStatusBit0);
    QVERIFY(info.unitConnected);
    QCOMPARE(info.infoResult, 8);
    QCOMPARE(info.infoByte, 4);
    QCOMPARE(info.firmwareText, QStringLiteral("3.05"));
    QCOMPARE(info.serialText, QStringLiteral("0a1b045ce107d28d"));
    QVERIFY(!info.remoteStarterMode);
    QVERIFY(!m_poller->isPolling());

    // Nothing changes: polls go on without reports.
    m_poller->slotSetTimer1(true);
    poll();
    poll();
    QCOMPARE(m_reports->count(), 2);
    QVERIFY(m_poller->isPolling());
    QCOMPARE(m_usbErrors->count(), 0);
}

void TestCDeviceManagement::newUnitIsReportedGoneThenPresent_data()
{
    QTest::addColumn<int>("byte");
    QTest::addColumn<bool>("newUnit");
    QTest::newRow("hardware version") << int(IdentityHardware) << true;
    QTest::newRow("identifier high") << int(IdentityWordHigh) << true;
    QTest::newRow("identifier low") << int(IdentityWordLow) << true;
    QTest::newRow("serial byte is not a new unit") << int(IdentitySerial4) << false;
    QTest::newRow("firmware is not a new unit") << int(IdentityFirmwareMinor) << false;
}

void TestCDeviceManagement::newUnitIsReportedGoneThenPresent()
{
    QFETCH(int, byte);
    QFETCH(bool, newUnit);
    settleWithUnit();

    QByteArray identity = CVirtualTarvex::sampleIdentityBlock();
    identity[byte] = char(identity[byte] ^ 0x40);
    m_vp->tarvex().unplugUnit();
    m_vp->tarvex().plugUnit(identity); // swapped between two polls
    poll();
    if (!newUnit) {
        QCOMPARE(m_reports->count(), 0);
        return;
    }
    QCOMPARE(m_reports->count(), 1);
    STarvexUpdaterInfo info = lastInfo(*m_reports);
    QVERIFY(!info.unitStatusBit0 && !info.unitConnected);

    m_poller->slotSetTimer1(true);
    poll();
    QCOMPARE(m_reports->count(), 2);
    info = lastInfo(*m_reports);
    QVERIFY(info.unitStatusBit0 && info.unitConnected);
}

void TestCDeviceManagement::statusBitsAndModeArePassedOn_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("bit0");
    QTest::addColumn<bool>("bit3");
    QTest::addColumn<bool>("bit4");
    QTest::addColumn<bool>("bit7");

    QTest::newRow("unit unplugged") << "unplug" << false << false << false << false;
    QTest::newRow("unit unplugged, loss kind bit") << "unplug bit4" << false << false << false << false;
    QTest::newRow("checksum error") << "bit4" << true << false << true << false;
    QTest::newRow("flashed, not unplugged since") << "flash" << true << true << false << false;
    QTest::newRow("programmer runs its updater") << "updater" << true << false << false << true;
}

void TestCDeviceManagement::statusBitsAndModeArePassedOn()
{
    QFETCH(QString, change);
    QFETCH(bool, bit0);
    QFETCH(bool, bit3);
    QFETCH(bool, bit4);
    QFETCH(bool, bit7);
    settleWithUnit();

    CVirtualTarvex& t = m_vp->tarvex();
    if (change.contains("unplug"))
        t.unplugUnit();
    if (change.contains("bit4"))
        t.setStatusBit4(true);
    if (change == "flash")
        t.control({VendorOut, CloseFlash.request, 0x0203, 0, 0}, {});
    if (change == "updater")
        t.control({VendorOut, EnterUpdaterMode.request, EnterUpdaterMode.value, 0, 0}, {});
    poll();
    QCOMPARE(m_reports->count(), 1);
    const STarvexUpdaterInfo info = lastInfo(*m_reports);
    QCOMPARE(info.unitStatusBit0, bit0);
    QCOMPARE(info.unitStatusBit3, bit3);
    QCOMPARE(info.unitStatusBit4, bit4);
    QCOMPARE(info.unitStatusBit7, bit7);
}

void TestCDeviceManagement::failedStatusReadKeepsTheBits()
{
    settleWithUnit();
    m_vp->tarvex().unplugUnit();
    m_vp->tarvex().addFault({ReadUnitStatus.request, VendorIn, CVirtualTarvex::FaultAction::Stall, 0, 1});
    poll();
    QCOMPARE(m_reports->count(), 0); // the unit still counts as present
    QCOMPARE(m_vp->count(ReadProgrammerInfo.request), 0); // the info is read only after a good status read
    QVERIFY(m_poller->isPolling());

    m_poller->slotUpdateStatus(1, 0); // force a report to look at the picture
    m_vp->tarvex().addFault({ReadUnitStatus.request, VendorIn, CVirtualTarvex::FaultAction::Stall, 0, 1});
    poll();
    QCOMPARE(m_reports->count(), 1);
    QCOMPARE(lastInfo(*m_reports).infoResult, -1);
}

void TestCDeviceManagement::watchdogRestartsPollingOnEleventhTick()
{
    m_poller->slotSetTimer1(true);
    QVERIFY(!m_poller->isWatching()); // nothing to watch while the poll runs
    poll(); // reports and pauses
    QVERIFY(!m_poller->isPolling());
    QVERIFY(m_poller->isWatching());
    for (int tick = 1; tick <= 10; ++tick) {
        m_poller->slotReenableTimer1Check();
        QVERIFY2(!m_poller->isPolling(), qPrintable(QString("restarted on tick %1").arg(tick)));
    }
    m_poller->slotReenableTimer1Check();
    QVERIFY(m_poller->isPolling());
    QVERIFY(!m_poller->isWatching());

    // Stopping by hand starts the count again.
    for (int tick = 0; tick < 5; ++tick) {
        m_poller->slotSetTimer1(false);
        m_poller->slotReenableTimer1Check();
    }
    m_poller->slotSetTimer1(false);
    for (int tick = 1; tick <= 10; ++tick)
        m_poller->slotReenableTimer1Check();
    QVERIFY(!m_poller->isPolling());
    m_poller->slotReenableTimer1Check();
    QVERIFY(m_poller->isPolling());
}

void TestCDeviceManagement::updateStatusForcesReportOnlyForKindOne()
{
    settleWithUnit();
    m_poller->slotUpdateStatus(2, 0);
    poll();
    QCOMPARE(m_reports->count(), 0);

    m_poller->slotUpdateStatus(1, 0);
    poll();
    QCOMPARE(m_reports->count(), 1); // nothing changed, but nothing counts as reported
    QVERIFY(lastInfo(*m_reports).unitStatusBit0);
    QVERIFY(!m_poller->isPolling());
}

void TestCDeviceManagement::flashingKeepsPollsOffTheBus()
{
    settleWithUnit();
    const int enumerations = m_vp->bus().enumerations();
    m_poller->slotSetIsFlashing(true);
    m_vp->tarvex().unplugUnit();
    for (int i = 0; i < 5; ++i)
        poll();
    QVERIFY(m_vp->log().isEmpty());
    QCOMPARE(m_vp->bus().enumerations(), enumerations);
    QCOMPARE(m_reports->count(), 0);
    QVERIFY(m_poller->isPolling()); // the timer keeps running

    m_poller->slotSetIsFlashing(false);
    poll();
    QCOMPARE(m_reports->count(), 1);
    QVERIFY(!lastInfo(*m_reports).unitStatusBit0);
}

// Another conversation holds the programmer (a unit job, say): the poll skips the bus without calling the
// programmer lost, and goes on once the bus is free.
void TestCDeviceManagement::busyBusSkipsThePoll()
{
    settleWithUnit();
    const int enumerations = m_vp->bus().enumerations();
    CDataExchange other;
    other.openTarvex();
    QVERIFY(other.deviceHandle());
    m_vp->tarvex().unplugUnit();
    for (int i = 0; i < 3; ++i)
        poll();
    QCOMPARE(m_vp->bus().enumerations(), enumerations + 1); // only the other conversation's search
    QVERIFY(m_vp->log().isEmpty());
    QCOMPARE(m_reports->count(), 0);
    QCOMPARE(m_usbErrors->count(), 0);
    QVERIFY(m_poller->isPolling());

    other.closeTarvex();
    poll();
    QCOMPARE(m_reports->count(), 1);
    QVERIFY(!lastInfo(*m_reports).unitStatusBit0);
}

// The poller on its own thread, wired to a window stand-in through queued connections, as the program
// runs it.
void TestCDeviceManagement::threadedPollerCadenceAndReports()
{
    cleanup();
    const double scale = 0.05;
    ScaledTime time(scale);
    VirtualProgrammer vp;
    vp.unplugProgrammer();

    QThread thread;
    auto* poller = new CDeviceManagement;
    poller->moveToThread(&thread);
    WindowStandIn window;
    connect(&thread, &QThread::started, poller, &CDeviceManagement::run);
    connect(&thread, &QThread::finished, poller, &QObject::deleteLater);
    connect(poller, &CDeviceManagement::emitFluInfo, &window, &WindowStandIn::slotFluInfo);
    connect(poller, &CDeviceManagement::emitUsbError, &window, &WindowStandIn::slotUsbError);
    connect(&window, &WindowStandIn::emitSetTimer1, poller, &CDeviceManagement::slotSetTimer1);
    connect(&window, &WindowStandIn::emitUpdateStatus, poller, &CDeviceManagement::slotUpdateStatus);
    thread.start();
    // A failed check leaves early: the thread still has to stop before it goes.
    const auto stopThread = qScopeGuard([&thread] {
        thread.quit();
        thread.wait(5000);
    });

    emit window.emitUpdateStatus(1, 1);
    QElapsedTimer clock;
    clock.start();
    emit window.emitSetTimer1(true);
    // Without a programmer a poll is one search of the bus, and says so. Each waits the poll period plus the
    // settle pause after the one before, so six take no less than six of those.
    const int polls = 6;
    QTRY_VERIFY_WITH_TIMEOUT(vp.bus().enumerations() >= polls, 5000);
    const qint64 floor = qint64(0.8 * polls *
                                (Timing::baseMs(Timing::Interval::PollPeriod) + Timing::baseMs(Timing::Interval::PollSettle)) *
                                scale);
    QVERIFY2(clock.elapsed() >= floor, qPrintable(QString("%1 polls in %2 ms").arg(polls).arg(clock.elapsed())));
    QTRY_VERIFY(window.usbErrors >= polls);
    QVERIFY(window.reports.isEmpty());

    // The programmer arrives with its unit: first the new unit shows as absent, then as present, and
    // then the picture holds still.
    vp.plugProgrammer();
    QTRY_VERIFY_WITH_TIMEOUT(!window.reports.isEmpty() && window.reports.last().unitStatusBit0, 5000);
    const STarvexUpdaterInfo info = window.reports.last();
    QCOMPARE(info.firmwareText, QStringLiteral("3.05"));
    const int reports = int(window.reports.size());
    QTest::qWait(20 * Timing::ms(Timing::Interval::PollPeriod));
    QCOMPARE(int(window.reports.size()), reports);

    thread.quit();
    QVERIFY(thread.wait(5000));
}

QTEST_GUILESS_MAIN(TestCDeviceManagement)
#include "testCDeviceManagement.moc"
