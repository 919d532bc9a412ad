/*
 * Carries unit-record requests to a CManageEeprom and relays its results outward. The manager is
 * handed to the device thread when one is given; otherwise it is owned by this object. Requests
 * reach the manager as queued calls, so they run on the manager's thread. Each manager signal is
 * re-emitted unchanged as this object's own signal.
 */
#include "CWebMerrow.h"

#include "CDeviceThread.h"

CWebMerrow::CWebMerrow(CDeviceThread* device, QObject* parent)
    : QObject(parent)
    , m_manager(new CManageEeprom)
{
    // Without a device the manager becomes this object's child and is deleted with it, which is
    // why the destructor only deletes it when its parent is someone else.
    if (device)
        device->adopt(m_manager);
    else
        m_manager->setParent(this);
    connect(m_manager, &CManageEeprom::emitSendEeprom, this, &CWebMerrow::slotSendEeprom);
    connect(m_manager, &CManageEeprom::emitManageEepromState, this, &CWebMerrow::slotManageEepromState);
    connect(m_manager, &CManageEeprom::emitSetFlashData, this, &CWebMerrow::slotSetFlashData);
    connect(m_manager, &CManageEeprom::emitDataError, this, &CWebMerrow::slotDataError);
    connect(m_manager, &CManageEeprom::emitLogText, this, &CWebMerrow::slotLogText);
}

CWebMerrow::~CWebMerrow()
{
    // On the device thread it goes there, once what it is doing is done.
    if (m_manager && m_manager->parent() != this)
        m_manager->deleteLater();
}

void CWebMerrow::slotGetDataConfig()
{
    if (m_manager)
        QMetaObject::invokeMethod(m_manager, &CManageEeprom::getEepromData, Qt::QueuedConnection);
}

void CWebMerrow::slotSetDataConfig(const QString& record)
{
    if (m_manager)
        QMetaObject::invokeMethod(m_manager, [manager = m_manager, record] {
            if (manager)
                manager->setEepromData(record);
        }, Qt::QueuedConnection);
}

void CWebMerrow::slotSendEeprom(const QString& record)
{
    emit emitIsDataConfig(record);
}

void CWebMerrow::slotManageEepromState(CManageEeprom::ManageEepromState state)
{
    // Emitted as a plain int rather than the enum.
    emit emitIsDataConfigStatus(int(state));
}

void CWebMerrow::slotSetFlashData(const QString& text)
{
    emit emitSetFlashData(text);
}

void CWebMerrow::slotDataError(int error)
{
    emit emitDataError(error);
}

void CWebMerrow::slotLogText(const QString& text)
{
    emit emitLogText(text);
}
