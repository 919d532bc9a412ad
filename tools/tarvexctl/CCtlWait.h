#pragma once

#include <functional>

class QObject;

// Waits on this thread, in an event loop, for work that answers with signals or queued calls: device jobs on
// the device thread, and network requests.
class CCtlWait
{
public:
    using Done = std::function<void()>;

    // Calls `start` and waits until it calls `done` (from a signal) or the deadline passes; false on the
    // deadline. Connections made with `context` as the receiver end with the wait.
    static bool waitFor(const std::function<void(QObject* context, const Done& done)>& start, int deadlineMs);
};
