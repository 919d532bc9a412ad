#pragma once

#include "CCtlWait.h"
#include "CDeviceThread.h"
#include "CUnitLink.h"
#include "CtlExit.h"
#include "SUnitIdentity.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class CCtlOutput;

// The programmer and the unit plugged into it: what they are (list), and the programmer's modes (mode,
// updater). Device work runs on the device thread, as in the program, and this thread waits for it.
class CCtlProgrammer
{
public:
    // What one look at the programmer found.
    struct Probe
    {
        bool programmer = false;
        int openError = 0; // why a programmer on the bus could not be opened (a UsbResult), or 0
        quint32 productId = 0;
        QString firmwareText;
        QString serialText;
        QString mode; // "bypass", "remote-starter" or "updater"
        bool unitAnswers = false;
        SUnitIdentity unit;
    };

    explicit CCtlProgrammer(CCtlOutput& out);
    ~CCtlProgrammer();

    // Starts the device thread, once the USB backend is in place.
    void start();
    CDeviceThread* device() const { return m_device.get(); }

    Probe probe();
    // The probe, and the exit code when the programmer or the unit is missing (Ok otherwise).
    int requireUnit(Probe* found);
    // Says that no programmer can be used, and why when one is on the bus; NoProgrammer.
    int noProgrammer(int openError);

    // Makes a T on the device thread for one job: `start` sets it going and calls `done` when it is over. Waits
    // for that (false on the deadline), then lets the T go.
    template <typename T>
    bool runOnDevice(const std::function<void(T* object, QObject* context, const CCtlWait::Done& done)>& start)
    {
        auto* object = new T;
        m_device->adopt(object);
        const bool ended = CCtlWait::waitFor(
            [&](QObject* context, const CCtlWait::Done& done) { start(object, context, done); },
            CtlExit::DeviceDeadlineMs);
        object->deleteLater();
        return ended;
    }

    int list(const QStringList& words);
    int mode(const QStringList& words);
    int updater(const QStringList& words);

private:
    // Runs `job` on the device thread and waits for it here.
    void onDevice(const std::function<void()>& job);
    // Makes one of the unit link's programmer requests and waits for its answer (no product id when none came).
    CUnitLink::ProgrammerAnswer ask(
        const std::function<void(CUnitLink& link, std::function<void(CUnitLink::ProgrammerAnswer)> done)>& request);

    // The mode the programmer reports after a request (Ok), or TransferFailed when it is not `expected` (empty:
    // any mode).
    int reportMode(const QString& expected);

    CCtlOutput& m_out;
    std::unique_ptr<CDeviceThread> m_device;
};
