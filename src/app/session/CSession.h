#pragma once

#include "CXmlParser.h"
#include "SInternetConnection.h"

#include <QList>
#include <QNetworkCookie>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class CDeviceThread;
class CFirmwareCache;
class CFirmwareFetch;
class CFlashControl;
class CJournalThread;
class CJournalRecorder;
class CFlashSession;
class CLoadFile;
class CMyHttp;
class CPageLoad;
class CProgramUpdate;
class CServerFiles;
class CServerRequests;
class CUnitConfiguration;
class CUnitLink;
class CUnitPresence;

// One run's work, without a window: the settings, the HTTP client and its request queue, the server's page, the
// programmer and the unit, the firmware and its flash, the unit's configuration record and the program's own
// update, built and joined to one another. The window shows it; tests drive it.
class CSession : public QObject
{
    Q_OBJECT

public:
    static constexpr const char* DefaultDomain = "https://updates.ovelia.example/";

    // `device`: where device work that waits runs. `settingsFolder`: where the settings file lives (the working
    // folder when empty).
    CSession(CDeviceThread* device, const QString& settingsFolder, QObject* parent = nullptr);
    ~CSession() override;

    CLoadFile& settings() const { return *m_settings; }
    // There was no settings file before this run.
    bool firstRun() const { return m_firstRun; }
    // The folder of the settings file, where the program keeps what it writes.
    QString workingFolder() const;
    CXmlParser& catalogue() { return m_catalogue; }
    CMyHttp* http() const { return m_http; }
    CServerRequests* requests() const { return m_requests; }
    CServerFiles* files() const { return m_files; }
    CPageLoad* page() const { return m_page; }
    CUnitLink* unit() const { return m_unit; }
    CUnitPresence* presence() const { return m_presence; }
    CFirmwareFetch* fetch() const { return m_fetch; }
    // Checked firmware files kept in the working folder's "firmware-cache", so that a unit is flashed again
    // without a download.
    CFirmwareCache* cache() const { return m_cache.get(); }
    CFlashSession* flash() const { return m_flash; }
    CFlashControl* control() const { return m_control; }
    CUnitConfiguration* config() const { return m_config; }
    CProgramUpdate* update() const { return m_update; }
    // The journal of jobs (opening, open, or closed with the reason in lastError()), on a thread of its own, and what
    // writes it. The settings may turn it off ("[Journal]: off"): then it is not opened, and nothing is said of it.
    // When the program quits, the writes still queued are waited for (at most CJournalThread::FinishWaitMs).
    CJournalThread* journal() const { return m_journal; }
    CJournalRecorder* recorder() const { return m_recorder; }
    bool journalWanted() const { return m_journalWanted; }

    // The update server: only an https one is talked to (its pages drive the unit, and plain http lets anyone on
    // the way change them). A refused address changes nothing.
    QString domain() const { return m_domain; }
    bool setDomain(const QString& domain);
    // The settings' server address as written, when it was refused (kept in the settings for the user to mend), or
    // empty.
    QString refusedDomain() const { return m_refusedDomain; }
    // The proxy every request and the page go through; saved in the settings.
    SInternetConnection connection() const { return m_connection; }
    void setConnection(const SInternetConnection& connection, bool save = true);

    // The web page's cookies and this system's name, for the HTTP client.
    void setCookies(const QList<QNetworkCookie>& cookies, const QString& osName);
    // Every secret the settings hold (passwords, the login's digest, the cipher keys in both forms), to be kept out
    // of what is shown or saved for support.
    QStringList secrets() const;

signals:
    void log(const QString& text);

private:
    std::unique_ptr<CLoadFile> m_settings;
    bool m_firstRun = false;
    CXmlParser m_catalogue;
    QString m_domain;
    QString m_refusedDomain;
    SInternetConnection m_connection;
    CMyHttp* m_http;
    CServerRequests* m_requests;
    CPageLoad* m_page;
    CUnitLink* m_unit;
    CFlashSession* m_flash;
    CFirmwareFetch* m_fetch;
    std::unique_ptr<CFirmwareCache> m_cache;
    CUnitConfiguration* m_config;
    CUnitPresence* m_presence;
    CFlashControl* m_control;
    CServerFiles* m_files;
    CProgramUpdate* m_update;
    CJournalThread* m_journal;
    CJournalRecorder* m_recorder;
    bool m_journalWanted = true;
};
