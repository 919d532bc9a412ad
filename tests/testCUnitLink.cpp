// The session's link to the programmer and the unit: every conversation runs on the device thread, so the
// caller never waits for the bus, and an answer that comes too late for its unit or its asker is dropped.
#include "CBusLease.h"
#include "CDeviceThread.h"
#include "CUnitLink.h"
#include "TarvexRequests.h"
#include "TestSupport.h"
#include "Timing.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <thread>

using namespace Tarvex;

namespace {

// Another conversation (a configuration read, say) that holds the bus until released.
class BusHolder
{
public:
    BusHolder()
    {
        m_thread = std::thread([this] {
            CBusLease::acquire(this, 1000);
            m_held = true;
            while (!m_release)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            CBusLease::release(this);
        });
        while (!m_held)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~BusHolder() { release(); }
    void release()
    {
        m_release = true;
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    std::thread m_thread;
    std::atomic<bool> m_held{false};
    std::atomic<bool> m_release{false};
};

} // namespace

class TestCUnitLink : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void askingNeverWaitsForTheBus();
    void answerForAUnitThatWentIsDropped();
    void olderModeAnswerDropped();
    void linkGoneWhileItsJobRuns();
    void nothingWhileBusy();
    void noProgrammerSaysDeviceLost();

private:
    std::unique_ptr<VirtualProgrammer> m_vp;
    std::unique_ptr<CDeviceThread> m_device;
};

void TestCUnitLink::init()
{
    m_vp = std::make_unique<VirtualProgrammer>();
    m_device = std::make_unique<CDeviceThread>();
}

void TestCUnitLink::cleanup()
{
    m_device.reset();
    m_vp.reset();
}

// While another conversation holds the bus, the identity read and the mode switch return at once; their answers
// come once the bus is free, in the order asked.
void TestCUnitLink::askingNeverWaitsForTheBus()
{
    CUnitLink link(m_device.get());
    link.setProgrammerFound(true);
    link.programmerReported(3, false);
    QSignalSpy read(&link, &CUnitLink::identityRead);
    QSignalSpy mode(&link, &CUnitLink::modeReported);
    {
        BusHolder holder;
        QElapsedTimer asked;
        asked.start();
        link.readIdentity();
        link.switchMode();
        QVERIFY2(asked.elapsed() < 100, qPrintable(QString::number(asked.elapsed())));
        runEventLoopFor(200);
        QVERIFY(read.isEmpty());
        QVERIFY(mode.isEmpty());
        QVERIFY(link.modeSwitchPending());
    }
    QTRY_COMPARE(mode.count(), 1);
    QCOMPARE(read.count(), 1);
    QVERIFY(link.identity().valid);
    QCOMPARE(link.identity().serialText, QStringLiteral("011200003fa93a01"));
    QCOMPARE(link.identity().block.size(), 1 + IdentitySize - IdentityWordHigh);
    QVERIFY(link.remoteStarterMode());
    QVERIFY(!link.modeSwitchPending());
    QVERIFY(m_vp->tarvex().relays() & 0x8000);
}

// The unit goes while its identity is being read: what the read finds describes no unit connected now, and the
// next read (for the next unit) is taken.
void TestCUnitLink::answerForAUnitThatWentIsDropped()
{
    CUnitLink link(m_device.get());
    QSignalSpy read(&link, &CUnitLink::identityRead);
    {
        BusHolder holder;
        link.readIdentity();
        link.forgetIdentity();
    }
    runEventLoopFor(200);
    QVERIFY(read.isEmpty());
    QVERIFY(!link.identity().valid);
    link.readIdentity();
    QTRY_COMPARE(read.count(), 1);
    QVERIFY(link.identity().valid);
}

// The start-up mode question answers after the programmer reported its mode: the report is the newer word.
void TestCUnitLink::olderModeAnswerDropped()
{
    CUnitLink link(m_device.get());
    QSignalSpy changed(&link, &CUnitLink::modeChanged);
    {
        BusHolder holder;
        link.askMode(); // the virtual programmer answers "bypass"
        link.setProgrammerFound(true);
        link.programmerReported(4, true);
    }
    QTRY_VERIFY(m_vp->count(ReadExchangeStatus.request) > 0);
    runEventLoopFor(200);
    QVERIFY(changed.isEmpty());
    QVERIFY(link.remoteStarterMode());
    // Asked again now, the programmer's answer holds.
    link.askMode();
    QTRY_COMPARE(changed.count(), 1);
    QVERIFY(!link.remoteStarterMode());
}

void TestCUnitLink::linkGoneWhileItsJobRuns()
{
    auto* link = new CUnitLink(m_device.get());
    link->setProgrammerFound(true);
    {
        BusHolder holder;
        link->readIdentity();
        link->switchMode();
        link->runUpdater(true);
        delete link;
    }
    runEventLoopFor(200);
    QVERIFY(m_vp->count(ReadUnitIdentity.request) == 1);
}

// While a flash holds the programmer, relays, mode switches and identity reads are refused, without a transfer.
void TestCUnitLink::nothingWhileBusy()
{
    CUnitLink link(m_device.get());
    link.setProgrammerFound(true);
    link.setBusy(true);
    m_vp->tarvex().clearTransferLog();
    int result = 0;
    link.setRelay(1, CUnitLink::ModeBit, [&result](int rc) { result = rc; });
    QVERIFY(result < 0);
    link.switchMode();
    link.readIdentity();
    QVERIFY(!link.modeSwitchPending());
    runEventLoopFor(100);
    QVERIFY(m_vp->log().isEmpty());
}

void TestCUnitLink::noProgrammerSaysDeviceLost()
{
    m_vp->unplugProgrammer();
    CUnitLink link(m_device.get());
    QSignalSpy lost(&link, &CUnitLink::deviceLost);
    QSignalSpy read(&link, &CUnitLink::identityRead);
    int result = 0;
    link.readIdentity();
    link.setRelay(1, CUnitLink::PowerBit, [&result](int rc) { result = rc; });
    QTRY_COMPARE(lost.count(), 2);
    QVERIFY(read.isEmpty());
    QVERIFY(result < 0);
}

QTEST_GUILESS_MAIN(TestCUnitLink)
#include "testCUnitLink.moc"
