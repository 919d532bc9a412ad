#pragma once

// Every interval the program waits for, in one table. Tests shrink them all with one scale factor so
// that the suite does not sit through real seconds; the program itself always runs at scale 1.

namespace Timing {

enum class Interval {
    // USB transport
    UsbQuickTimeout,    // identity and status reads of the detection poll
    UsbTimeout,         // every other control transfer
    OpenSettle,         // after opening the programmer, before its info is read
    BusLeaseWait,       // longest wait for another conversation with the programmer to end
    InfoRetry,          // before the second programmer-info read
    // Detection poll
    PollPeriod,
    PollSettle,         // at the start of every poll
    WatchdogPeriod,     // restarts a paused poll after enough ticks
    // Unit data exchange
    ExchangePollPeriod,
    ExchangePollSettle,
    NextPageWait,       // after a page, before the next one is sent
    NextPageRetry,      // the exchange poll still runs: look again later
    WriteFinishWait,    // after the last page, before the write is declared over
    // Flashing
    FlashStepPeriod,
    FlashCloseSettle,   // after the programmer is closed at the end of a flash
    // HTTP client
    HttpWatchdogPeriod, // one tick of the request watchdog, which counts them in seconds
    HttpAnnounceWait,   // after a reply is whole, before it is announced
    EepromDeadline,     // an EEPROM download still pending this long is reported
    HttpRequestDeadline, // a request not whole this long after it was started is given up
    // Main window
    StartupWork,        // first poll start, relay check, first page
    PowerCycle,         // the unit's power stays off this long when the connection mode is switched
    PageCheck,          // page-load checks, page reloads
    RequestRetry,       // a request waits this long, again and again, while the HTTP client is busy
    SoftwareCheckDelay, // after start, before the program's own version check
    FirmwareReadyPoll,  // a flash asked for looks this often whether its firmware is ready
    FinishAfterNotice,  // after the unit took the closing request, before the flash is declared finished
    UnplugWarningDelay, // after the last record, before the unplug warning
    UnplugBlink,        // one phase of the unplug warning's blink
    PageRetry,          // the server's page that could not be loaded is tried again this often
    // Remote data exchange
    KeepAliveWatch,     // the remote service pings at least this often; four silent periods lose the link
    Count
};

// The interval at the current scale, in milliseconds; never below 1 so that a timer never spins.
int ms(Interval interval);

// The interval as the program uses it (scale 1).
int baseMs(Interval interval);

const char* name(Interval interval);

// Blocks the calling thread for the interval.
void sleep(Interval interval);

void setScale(double factor);
double scale();

} // namespace Timing
