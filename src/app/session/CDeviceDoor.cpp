#include "CDeviceDoor.h"

#include "CDeviceThread.h"

void CDeviceDoor::post(std::function<void()> work) const
{
    QMetaObject::invokeMethod(m_device->worker(), std::move(work), Qt::QueuedConnection);
}
