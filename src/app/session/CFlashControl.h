#pragma once

#include "SJsonData.h"

#include <QObject>
#include <QString>

class CFirmwareFetch;
class CFlashSession;
class CUnitConfiguration;
class CUnitLink;
class CUnitPresence;
class QTimer;

// The page's firmware and the flash it asks for: which file (fetched, checked and held), when the flash starts
// (at once, or once its file passed its check), whether it may start at all, what the page hears while it runs,
// and the warning to unplug the unit after it. The flash itself is the flash session's.
class CFlashControl : public QObject
{
    Q_OBJECT

public:
    CFlashControl(CFlashSession* flash, CFirmwareFetch* fetch, CUnitLink* unit, CUnitPresence* presence,
                  CUnitConfiguration* config, QObject* parent = nullptr);

    // The server the firmware files come from.
    void setDomain(const QString& domain) { m_domain = domain; }
    // The Russian texts have no unplug warning.
    void setLanguage(int language) { m_language = language; }

    // The page chose a file by its digest: fetched and held, and flashed at once when `start`.
    void setMd5(const QString& md5, bool start, const QString& version);
    // Starts the flash that waits for its firmware once the file is checked (or ends it when none is coming).
    void readyToFlash();
    // Starts a flash of the file held (or waits for the one on its way).
    void flash();
    // A configuration image to flash, as the remote data-exchange service sends it.
    void setFlashData(const QString& text);
    // A firmware file asked for by name came (it is checked as one fetched by its digest).
    void firmwareArrived();
    // The flash session's reports.
    void progress(uint done, uint total);
    void notice(int notice);
    void finished();
    void failed();

    // A flash holds the programmer: relays, mode switches and identity reads wait.
    bool flashing() const { return m_flashing; }
    void setFlashing(bool on);
    // The version of the file held, or of the configuration image given.
    QString selectedVersion() const { return m_selectedVersion; }
    bool remoteData() const { return m_remoteData; }

signals:
    // What the window shows: a file on its way, a file held, a flash started, how far it got, its last record
    // taken (`unplugWarningFollows`), the warning to unplug, the flash's end (`finished`: the unit runs the new
    // version), a flash that never started, a unit not unplugged since its last flash.
    void downloading();
    void firmwareReady(const QString& version);
    void selectedVersionChanged(const QString& version);
    void flashStarted();
    void progressed(int percent);
    void lastRecordTaken(bool unplugWarningFollows);
    void unplugWarning();
    void flashEnded(bool finished);
    void notStarted();
    void notUnplugged();
    void flashButtonEnabled(bool enabled);

    // To the page and the poll.
    void pageJson(const SJsonData& data);
    void status(int status);
    void firmwareVersion(const QString& version);
    void settingIsFlashing(bool on);
    void polling(bool on);
    void cookiesWanted();
    void abortRequested();
    void log(const QString& text);

private:
    void requestFirmware(const QString& md5, const QString& version);
    void showFirmwareReady(const QString& version);
    void firmwareRejected(int error);
    void downloadFailed();
    // A flash asked for ends before anything went to the unit (download, check, decode or version failed): the
    // page hears the cause (when given), that the unit was not changed, and status 0, and may ask again.
    void endBeforeWriting(int cause);
    void sendPageError(int code, int subcode = 0);

    CFlashSession* m_flash;
    CFirmwareFetch* m_fetch;
    CUnitLink* m_unit;
    CUnitPresence* m_presence;
    CUnitConfiguration* m_config;
    QTimer* m_unplugDelay;
    QString m_domain;
    QString m_selectedVersion;
    int m_language = 0;
    quint32 m_lastProgressReported = 0;
    bool m_remoteData = false;
    bool m_flashing = false;
};
