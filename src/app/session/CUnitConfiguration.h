#pragma once

#include "SJsonData.h"

#include <QObject>
#include <QString>

class CDeviceThread;
class CMyHttp;
class CWebMerrow;

// The unit's configuration record for the page (its request 10): read from the unit, saved on the update server,
// restored from it into the unit, and the configuration images the remote service sends to flash. The record
// travels between the unit and the remote service through the web carrier, whose record manager works on the
// device thread.
class CUnitConfiguration : public QObject
{
    Q_OBJECT

public:
    CUnitConfiguration(CDeviceThread* device, CMyHttp* http, QObject* parent = nullptr);

    CWebMerrow* carrier() const { return m_carrier; }

    // Reads the unit's record through the carrier; writes one into the unit.
    void readRecord();
    void writeRecord(const QString& record);
    // The page's request 10 for unit `unitId`: status 1 reads the record, 2 reads it and saves it on the server,
    // 3 restores the one saved on the server.
    void pageRequest(const SJsonData& record, const QString& unitId);
    // The record read from the unit (empty when none was).
    void recordRead(const QString& text);
    // The server's answer to the record's request: a record fetched (written into the unit), or one posted.
    void serverAnswered(int kind, const QString& text);
    // How far a record's post to the server got.
    void postProgress(int percent);
    // The carrier's state (the record manager's): the page hears the progress, and the poll resumes at the end.
    void stateChanged(int state);

    // The page asked for a record to be saved or restored (its small files' progress is then not told).
    bool requestedByPage() const { return m_requestedByPage; }
    // The image being flashed is a configuration from the remote service (its progress is told as event 10).
    bool flashingConfiguration() const { return m_flashingConfiguration; }
    void setFlashingConfiguration(bool on) { m_flashingConfiguration = on; }
    // The unit went: nothing asked for it stands.
    void unitGone();

signals:
    // The page's record answered again.
    void pageRecord(const SJsonData& record);
    // A record goes into the unit; status() says how that ends.
    void writing(const QString& record);
    // The carrier's state for the page (a CManageEeprom state).
    void status(int state);
    // Configuration progress for the page (event 10).
    void progressEvent(int progress);
    void polling(bool on);
    // The record file of this unit is wanted from the server (posted when the client holds post data for it).
    void fileWanted(const QString& unitId);
    // A configuration image to flash, as the remote service sends it; and the service's error.
    void flashData(const QString& text);
    void dataError(int error);
    void log(const QString& text);

private:
    CWebMerrow* m_carrier;
    CMyHttp* m_http;
    SJsonData m_pageRequest; // the page's last request 10, answered with its record
    QString m_unitId;
    bool m_requestedByPage = false;
    bool m_flashingConfiguration = false;
};
