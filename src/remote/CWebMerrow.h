#pragma once

#include "CManageEeprom.h"

#include <QObject>
#include <QPointer>
#include <QString>

class CDeviceThread;

// The web carrier of unit records: the main window (and through it the page) asks for the unit's record or
// hands one over, and hears the record, the transfer states and errors back. Its record manager works on
// the device thread; everything between the two goes queued.
class CWebMerrow : public QObject
{
    Q_OBJECT

public:
    // `device`: where the record manager works; without one it works on this object's thread.
    explicit CWebMerrow(CDeviceThread* device, QObject* parent = nullptr);
    ~CWebMerrow() override;

    CManageEeprom* manager() const { return m_manager; }

signals:
    void emitIsDataConfig(const QString& record);
    void emitIsDataConfigStatus(int status);
    void emitSetFlashData(const QString& text);
    void emitDataError(int error);
    void emitLogText(const QString& text);

public slots:
    void slotGetDataConfig();
    void slotSetDataConfig(const QString& record);
    void slotSendEeprom(const QString& record);
    void slotManageEepromState(CManageEeprom::ManageEepromState state);
    void slotSetFlashData(const QString& text);
    void slotDataError(int error);
    void slotLogText(const QString& text);

private:
    QPointer<CManageEeprom> m_manager;
};
