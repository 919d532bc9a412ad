#pragma once

#include "STarvexUpdaterInfo.h"

#include <QByteArray>
#include <QObject>

class QTimer;

// Watches the programmer and the unit from a worker thread: polls every 300 ms and reports each change
// of the picture once, then pauses until the main window asks for more (or the watchdog does).
// Start-up moves it to its own thread and connects the thread's started() to run().
class CDeviceManagement : public QObject
{
    Q_OBJECT

public:
    // Watchdog ticks without polling after which polling restarts by itself.
    static constexpr int WatchdogTicksBeforeRestart = 10;

    explicit CDeviceManagement(QObject* parent = nullptr);

    // Whether the poll timer runs (false while paused after a report, or before run()).
    bool isPolling() const;

signals:
    // No programmer to talk to: 1 when none is on the bus, or the UsbResult that kept the one found from
    // opening (UsbResult::Access: this user may not open it; UsbResult::Busy: another program holds it).
    void emitUsbError(int code);
    void emitFluInfo(STarvexUpdaterInfo info);

public slots:
    void run();
    void slotSetTimer1(bool on);
    void slotReenableTimer1Check();
    void slotSetIsFlashing(bool on);
    void slotUpdateStatus(int kind, int value);
    void slotTimer1Timeout();

private:
    void resetCurrent();
    void startPolling();

    QTimer* m_pollTimer = nullptr;
    QTimer* m_watchdogTimer = nullptr;
    int m_stoppedTicks = 0;
    bool m_isFlashing = false;
    STarvexUpdaterInfo m_current;
    STarvexUpdaterInfo m_lastReported;
    int m_reported = 0;
    QByteArray m_identityCopy;
};
