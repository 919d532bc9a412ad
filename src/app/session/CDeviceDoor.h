#pragma once

#include "CDataExchange.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <functional>

class CDeviceThread;

// The one door through which the session talks to the programmer outside a flash: a short job that opens the
// programmer with its own CDataExchange, does its transfers and closes it, run on the device thread, its result
// handed back on the application's thread, where `context` lives. The job waits for the bus there, never on the caller's
// thread. A context deleted meanwhile never hears the result. Without a device thread (a command-line run with
// nothing else to keep alive) the job runs at once, in the caller.
//
//     door.run<int>(this, [](CDataExchange& link) { return link.transfer(request); },
//                   [this](int result) { ... });
class CDeviceDoor
{
public:
    explicit CDeviceDoor(CDeviceThread* device) : m_device(device) {}

    template <typename T>
    void run(QObject* context, std::function<T(CDataExchange&)> job, std::function<void(T)> done) const
    {
        if (!m_device) {
            const T result = runJob(job);
            if (context)
                done(result);
            return;
        }
        auto work = [context = QPointer<QObject>(context), job = std::move(job), done = std::move(done)] {
            const T result = runJob(job);
            // Posted to the application, whose thread the context lives on, and looked at there: the context may
            // go while the job runs.
            QMetaObject::invokeMethod(QCoreApplication::instance(), [context, done, result] {
                if (context)
                    done(result);
            }, Qt::QueuedConnection);
        };
        post(std::move(work));
    }

private:
    // Runs `job` with an exchange of its own, made and ended on the thread that runs it.
    // (Its end closes the programmer if the job left it open.)
    template <typename T> static T runJob(const std::function<T(CDataExchange&)>& job)
    {
        CDataExchange link;
        return job(link);
    }
    void post(std::function<void()> work) const;

    CDeviceThread* m_device;
};
