#include "CDeviceManagement.h"

#include "CDataExchange.h"
#include "Timing.h"

#include <QTimer>

using namespace Tarvex;

CDeviceManagement::CDeviceManagement(QObject* parent)
    : QObject(parent)
    , m_identityCopy(IdentitySize, '\0')
{
}

void CDeviceManagement::run()
{
    // Created here so that the timers belong to the worker thread.
    m_pollTimer = new QTimer(this);
    m_pollTimer->setInterval(Timing::ms(Timing::Interval::PollPeriod));
    connect(m_pollTimer, &QTimer::timeout, this, &CDeviceManagement::slotTimer1Timeout);
    m_watchdogTimer = new QTimer(this);
    m_watchdogTimer->setInterval(Timing::ms(Timing::Interval::WatchdogPeriod));
    connect(m_watchdogTimer, &QTimer::timeout, this, &CDeviceManagement::slotReenableTimer1Check);
    m_stoppedTicks = 0;
    m_reported = 0;
    resetCurrent();
}

void CDeviceManagement::resetCurrent()
{
    m_current.unitStatusBit0 = false;
    m_current.unitStatusBit7 = false;
    m_current.unitStatusBit3 = false;
    m_current.unitStatusBit4 = false;
    m_current.infoResult = -1;
    m_current.infoByte = 0;
    m_current.firmwareText = QStringLiteral("0");
    m_current.remoteStarterMode = false;
}

bool CDeviceManagement::isPolling() const
{
    return m_pollTimer && m_pollTimer->isActive();
}

void CDeviceManagement::startPolling()
{
    if (!m_pollTimer->isActive())
        m_pollTimer->start(Timing::ms(Timing::Interval::PollPeriod));
}

void CDeviceManagement::slotSetTimer1(bool on)
{
    if (!m_watchdogTimer)
        return; // not started yet
    if (!m_watchdogTimer->isActive())
        m_watchdogTimer->start();
    if (on) {
        startPolling();
    } else {
        m_pollTimer->stop();
        m_stoppedTicks = 0;
    }
}

void CDeviceManagement::slotReenableTimer1Check()
{
    if (m_pollTimer->isActive())
        return;
    if (++m_stoppedTicks > WatchdogTicksBeforeRestart) {
        startPolling();
        m_stoppedTicks = 0;
    }
}

void CDeviceManagement::slotSetIsFlashing(bool on)
{
    m_isFlashing = on;
}

void CDeviceManagement::slotUpdateStatus(int kind, int value)
{
    if (kind != 1)
        return;
    m_reported = value;
    if (value == 0)
        resetCurrent();
}

void CDeviceManagement::slotTimer1Timeout()
{
    CDataExchange link;
    // The flashing engine owns the programmer: keep ticking, but stay off the bus.
    if (m_isFlashing)
        return;

    m_pollTimer->stop();
    Timing::sleep(Timing::Interval::PollSettle);

    // Another conversation has the programmer (a flash, a unit job): skip this poll rather than wait or
    // talk in between.
    if (!link.tryOpenTarvex()) {
        startPolling();
        return;
    }
    if (link.productId() == 0 || !link.deviceHandle()) {
        // 1: no programmer on the bus; otherwise why the one found could not be opened.
        emit emitUsbError(link.productId() != 0 && link.openError() < 0 ? link.openError() : 1);
    } else {
        m_current.infoResult = -1;
        QByteArray identity;
        // An identity that did not arrive whole would pass for another unit's: such a poll keeps the
        // picture, as one whose status read failed.
        const bool identityRead = link.readUnitIdentity(&identity, Timing::Interval::UsbQuickTimeout) == IdentitySize;
        quint8 status = 0;
        const bool statusRead =
            link.readUnitStatus(&status, Timing::Interval::UsbQuickTimeout) >= 0 && identityRead;

        if (statusRead) {
            m_current.infoResult = link.readTarvexInfo();
            if (m_current.infoResult > 0) {
                m_current.infoByte = link.tarvexInfoByte();
                m_current.firmwareText = link.tarvexFirmwareText();
                m_current.remoteStarterMode = link.isRemoteStarterMode(); // opens anew and closes
                m_current.serialText = link.tarvexSerialText();
            }
        }
        link.closeTarvex();

        if (statusRead) {
            m_current.unitStatusBit7 = status & UnitUpdaterRunning;
            m_current.unitStatusBit0 = status & UnitAnswers;
            m_current.unitStatusBit3 = status & UnitNotUnpluggedSinceFlash;
            m_current.unitStatusBit4 = status & UnitBit4;
            bool sameUnit = false;
            if (m_current.unitStatusBit0) {
                m_current.unitConnected = true;
                sameUnit = identity[IdentityWordHigh] == m_identityCopy[IdentityWordHigh] &&
                           identity[IdentityWordLow] == m_identityCopy[IdentityWordLow] &&
                           identity[IdentityHardware] == m_identityCopy[IdentityHardware];
                if (!sameUnit)
                    m_identityCopy = identity;
            }
            // A new unit is first reported as gone, and at the next poll as present.
            if (!sameUnit) {
                m_current.unitConnected = false;
                m_current.unitStatusBit0 = false;
                m_current.unitStatusBit7 = false;
                m_current.unitStatusBit3 = false;
                m_current.unitStatusBit4 = false;
            }
        }
    }

    if (m_current.sameStatusBits(m_lastReported) && m_reported != 0) {
        startPolling();
    } else {
        emit emitFluInfo(m_current);
        m_lastReported = m_current;
        m_stoppedTicks = 0;
    }
}
