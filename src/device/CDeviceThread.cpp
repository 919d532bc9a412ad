#include "CDeviceThread.h"

CDeviceThread::CDeviceThread(QObject* parent)
    : QObject(parent)
    , m_worker(new QObject)
{
    m_thread.setObjectName(QStringLiteral("device"));
    adopt(m_worker);
    m_thread.start();
}

CDeviceThread::~CDeviceThread()
{
    m_thread.quit();
    m_thread.wait();
}

void CDeviceThread::adopt(QObject* object)
{
    Q_ASSERT(!object->parent());
    object->moveToThread(&m_thread);
    // After the event loop has stopped, deferred deletes still run on the thread.
    connect(&m_thread, &QThread::finished, object, &QObject::deleteLater);
}
