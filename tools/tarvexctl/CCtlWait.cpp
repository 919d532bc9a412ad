#include "CCtlWait.h"

#include <QEventLoop>
#include <QTimer>

bool CCtlWait::waitFor(const std::function<void(QObject* context, const Done& done)>& start, int deadlineMs)
{
    QEventLoop loop;
    bool finished = false;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    deadline.start(deadlineMs);
    // Goes first when the wait ends: nothing said later reaches the caller's variables.
    QObject context;
    start(&context, [&finished, &loop] {
        finished = true;
        loop.quit();
    });
    if (!finished)
        loop.exec();
    return finished;
}
