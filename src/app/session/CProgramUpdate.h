#pragma once

#include <QObject>
#include <QString>

class CInstallerHandOver;
class CMyHttp;
class CServerRequests;
class CXmlParser;

// The program's own update: its release is read from the program catalogue (at start-up, and when the
// technician asks), and the package the catalogue offers is downloaded over verified TLS and handed to the system's
// installer once its SHA-256 digest is the catalogue's; it is never run.
class CProgramUpdate : public QObject
{
    Q_OBJECT

public:
    // `catalogue`: where the program catalogue is read into (shared with the unit's catalogue). `updatesFolder`:
    // where the checked package is kept.
    CProgramUpdate(CServerRequests* requests, CMyHttp* http, CXmlParser& catalogue, const QString& updatesFolder,
                   QObject* parent = nullptr);

    // The start-up check: the release is told at once when the catalogue is known, otherwise once it is read.
    void checkAtStartup();
    // The technician's check: the catalogue is read again.
    void check();
    // Downloads the package the catalogue offers, once the client is free; it goes to the installer only if its
    // digest is the catalogue's.
    void download();
    void setLanguage(int language);

    CInstallerHandOver* installer() const { return m_installer; }

signals:
    // The catalogue holds the program's release (`atStartup`: told only when it is newer).
    void releaseKnown(bool atStartup);
    // The program catalogue was read (after releaseKnown).
    void releaseRead();
    // The program catalogue was answered (read or not).
    void catalogueAnswered();
    void log(const QString& text);

private:
    void requestCatalogue();
    // What the catalogue offers to download, or empty (and the log says why).
    QString downloadAddress();

    CServerRequests* m_requests;
    CMyHttp* m_http;
    CXmlParser& m_catalogue;
    CInstallerHandOver* m_installer;
    QString m_sha256; // what the catalogue said the download must hash to
    int m_language = 1;
    bool m_atStartup = false;
};
