#pragma once

#include <QtGlobal>

// The programmer answers one conversation at a time: two threads that open it and talk at once would
// interleave their requests on the unit. Every conversation (open … close, or a whole flash) therefore
// holds this process-wide lease; the detection poll only tries it and skips a poll while the bus is busy.
//
// A holder is any address that names the conversation (the CDataExchange that opened the programmer).
class CBusLease
{
public:
    // Takes the lease, waiting at most timeoutMs for the current holder to let go. A holder that has the
    // lease keeps it. Never waits for a holder on the calling thread, which could not let go while we
    // wait: returns false at once instead.
    static bool acquire(const void* holder, int timeoutMs);
    // Takes the lease only if nobody holds it (or holder already does).
    static bool tryAcquire(const void* holder);
    // Lets go; nothing happens unless holder has the lease.
    static void release(const void* holder);
    static bool isHeldBy(const void* holder);
    static bool isHeld();
};
