#pragma once

#include "STarvexUpdaterInfo.h"

#include <QByteArray>
#include <QObject>

#include <array>
#include <optional>

class CDataExchange;
class QTimer;

// Watches the programmer and the unit from a worker thread: polls every 300 ms and reports each change
// of the picture once, then pauses until the main window asks for more (or the watchdog does).
// Start-up moves it to its own thread and connects the thread's started() to run().
//
// While nothing changes a poll is one timer wake-up (and, with a programmer, the one pause of the
// remote-starter query after it opens the programmer again): the settle pause before each poll is part of
// the timer's wait, and the watchdog ticks only while polling is paused. A poll that finds no programmer
// says so (emitUsbError) every time.
class CDeviceManagement : public QObject
{
    Q_OBJECT

public:
    // Watchdog ticks without polling after which polling restarts by itself.
    static constexpr int WatchdogTicksBeforeRestart = 10;

    explicit CDeviceManagement(QObject* parent = nullptr);

    // Whether the poll timer runs (false while paused after a report, or before run()).
    bool isPolling() const;
    // Whether the watchdog ticks (only while polling is paused, once the window has started it).
    bool isWatching() const;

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
    // Stops polling until the window (or the watchdog) starts it again.
    void pause();

    // The poll's conversation with the programmer, one for all polls: it holds nothing between them (each
    // opens, reads and closes), and building it anew every 300 ms was most of what a quiet poll did.
    CDataExchange* m_link = nullptr;
    QTimer* m_pollTimer = nullptr;
    QTimer* m_watchdogTimer = nullptr;
    bool m_watchdogOn = false; // the window has set the poll going once
    int m_stoppedTicks = 0;
    bool m_isFlashing = false;
    STarvexUpdaterInfo m_current;
    STarvexUpdaterInfo m_lastReported;
    int m_reported = 0;
    QByteArray m_identityCopy;
    // The programmer info that m_current's firmware and serial texts were made from; empty until they are made.
    std::optional<std::array<quint8, 8>> m_firmwareFrom;
    std::optional<std::array<quint8, 8>> m_serialFrom;
};
