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
    // Created here so that the timers belong to the worker thread. The pause that lets the bus settle
    // before each poll is spent in the timer's wait rather than in a sleep after it fires: one wake-up a
    // poll, and the same time from the end of one poll to the first transfer of the next. The timer
    // repeats, so that a quiet poll neither stops nor starts it; a poll that talked to the programmer
    // (which may wait on the way) starts the period again when it is done.
    m_link = new CDataExchange(this);
    m_pollTimer = new QTimer(this);
    m_pollTimer->setInterval(Timing::ms(Timing::Interval::PollPeriod) + Timing::ms(Timing::Interval::PollSettle));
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
    m_firmwareFrom.reset();
    m_serialFrom.reset();
}

bool CDeviceManagement::isPolling() const
{
    return m_pollTimer && m_pollTimer->isActive();
}

bool CDeviceManagement::isWatching() const
{
    return m_watchdogTimer && m_watchdogTimer->isActive();
}

void CDeviceManagement::startPolling()
{
    // The watchdog has nothing to watch while the poll runs.
    m_watchdogTimer->stop();
    if (!m_pollTimer->isActive())
        m_pollTimer->start();
}

void CDeviceManagement::pause()
{
    m_pollTimer->stop();
    m_stoppedTicks = 0;
    if (m_watchdogOn && !m_watchdogTimer->isActive())
        m_watchdogTimer->start();
}

void CDeviceManagement::slotSetTimer1(bool on)
{
    if (!m_watchdogTimer)
        return; // not started yet
    m_watchdogOn = true;
    if (on)
        startPolling();
    else
        pause();
}

void CDeviceManagement::slotReenableTimer1Check()
{
    if (m_pollTimer->isActive()) {
        m_watchdogTimer->stop();
        return;
    }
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
    // The flashing engine owns the programmer: keep ticking, but stay off the bus.
    if (m_isFlashing) {
        startPolling();
        return;
    }

    CDataExchange& link = *m_link;
    // Another conversation has the programmer (a flash, a unit job): skip this poll rather than wait or
    // talk in between.
    if (!link.tryOpenTarvex()) {
        startPolling();
        return;
    }
    if (link.productId() == 0 || !link.deviceHandle()) {
        // 1: no programmer on the bus; otherwise why the one found could not be opened. Said at every poll
        // that finds none: the window counts on hearing it.
        emit emitUsbError(link.productId() != 0 && link.openError() < 0 ? link.openError() : 1);
    } else {
        m_pollTimer->stop(); // started again from the end of this poll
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
                // The same programmer says the same at every poll: its texts are made again only when it
                // says something else.
                m_current.infoByte = link.tarvexInfoByte();
                if (m_firmwareFrom != link.tarvexInfo()) {
                    m_firmwareFrom = link.tarvexInfo();
                    m_current.firmwareText = link.tarvexFirmwareText();
                }
                m_current.remoteStarterMode = link.isRemoteStarterMode(); // opens anew and closes
                if (m_serialFrom != link.tarvexInfo()) {
                    m_serialFrom = link.tarvexInfo();
                    m_current.serialText = link.tarvexSerialText();
                }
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

    // A change is reported, and so is every poll until the window has heard of a programmer (reported 0).
    if (m_current.sameStatusBits(m_lastReported) && m_reported != 0) {
        startPolling();
    } else {
        emit emitFluInfo(m_current);
        m_lastReported = m_current;
        pause();
    }
}
