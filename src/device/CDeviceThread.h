#pragma once

#include <QObject>
#include <QThread>

// The thread on which every device job that waits lives: the flash engine and each CDataExchange that
// polls or sleeps. The GUI thread never waits for the programmer; it creates a job object, hands it to
// adopt(), connects to its signals (which then arrive queued) and drives it only through queued calls:
//
//     auto* engine = new CFlashingUnit(nullptr, records, version);
//     deviceThread.adopt(engine);
//     connect(engine, &CFlashingUnit::emitProcessData, this, &Window::slotProcessData);
//     QMetaObject::invokeMethod(engine, [engine] { engine->start(false); }, Qt::QueuedConnection);
//
// Records travel by value (implicitly shared Qt containers), never by pointer into the owner. The owner
// ends a job object with deleteLater(); objects still alive when the thread stops are deleted on it.
class CDeviceThread : public QObject
{
    Q_OBJECT

public:
    explicit CDeviceThread(QObject* parent = nullptr);
    // Deletes what is still on the thread, then stops it and waits.
    ~CDeviceThread() override;

    QThread* deviceThread() { return &m_thread; }

    // Moves a parentless object (with its children) onto the device thread.
    void adopt(QObject* object);

    // An object that lives on the device thread, for one-off work: QMetaObject::invokeMethod(worker(), f,
    // Qt::QueuedConnection) runs f there.
    QObject* worker() const { return m_worker; }

private:
    QThread m_thread;
    QObject* m_worker;
};
