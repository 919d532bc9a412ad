#pragma once

#include "CSampleData.h"
#include "CUpdateServer.h"
#include "TestSupport.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QTemporaryDir>
#include <QThread>

#include <functional>
#include <memory>

class CJavaScriptBridge;
class CMyWebView;
class CProgram;
class TarvexMain;

// The whole road of one flash, in one process: the reference update server on 127.0.0.1 with its sample
// data and one large firmware file, the virtual programmer with the sample unit, and the program assembled
// as it ships (the device thread, the main window, the detection poll on its own thread, the web view when
// asked for), with the page's bridge wired to the window as the web view wires it. The page's requests go in
// through the bridge's setStatus; the documents it would show come out of the bridge's isStatus.
class FlashRoad
{
public:
    struct Options
    {
        double timeScale = 0.02;
        int records = 1250;          // the large firmware file
        int transferLatencyUs = 0;   // added to every control transfer
        bool serverOnItsThread = false; // the server's work stays off this thread (benchmarks)
        QString programVersion = QString::fromLatin1(CSampleData::DefaultProgramVersion); // in the program catalogue
        bool webView = false; // the real web view shows the server's page, wired to the window as the program wires it
        bool journal = true;  // the journal of jobs, in the work folder (off: not kept)
        QString journalDatabase; // the journal's database instead ("postgresql://..."), when given
    };

    explicit FlashRoad(const Options& options);
    FlashRoad() : FlashRoad(Options()) {}
    ~FlashRoad();
    FlashRoad(const FlashRoad&) = delete;
    FlashRoad& operator=(const FlashRoad&) = delete;

    // Certificates, server, data, window, poll; waits until the window has identified the sample unit.
    bool start(QString* error);

    TarvexMain& window();
    CJavaScriptBridge& bridge() { return *m_bridge; }
    CMyWebView* webView();
    VirtualProgrammer& programmer() { return *m_vp; }
    const CSampleData::Firmware& firmware() const { return m_firmware; }
    // The records the large file decodes to: what the unit must hold after its flash.
    QByteArray firmwareRecords() const;
    QString folder() const { return m_folder.path(); }
    QString baseUrl() const { return m_baseUrl; }

    // The server, wherever it runs.
    QList<CUpdateServer::Seen> requests();
    void clearRequests();
    void setFault(const QString& path, CUpdateServer::Fault fault, int times = -1);
    void clearFaults();
    int requestsFor(const QString& path);
    // Puts a file into the server's data folder (path below it, without the leading '/').
    bool serveFile(const QString& path, const QByteArray& bytes);

    // What the page does when the user presses Flash on a row: the version and the digest, status "1".
    void askToFlash(const QString& md5, const QString& version, bool start = true);
    // What the page does for the unit's configuration: 1 read it, 2 save it on the server, 3 restore it
    // from the server. The same status twice in a row is sent with a 0 in between, as the page does.
    void askConfiguration(int status);
    // Every document the bridge sent to the page, parsed, oldest first.
    const QList<QJsonObject>& documents() const { return m_documents; }
    void clearDocuments() { m_documents.clear(); }
    // The firmware update part of every document: "status" and "progress" values in order.
    QStringList statusTrail() const;
    QList<int> progressTrail() const;

    // The unit out and in again, as a technician does between two flashes.
    void unplugUnit();
    void plugUnit();

    // Runs the event loop until `done` holds or `ms` pass.
    static bool waitFor(const std::function<bool()>& done, int ms = 10000);

private:
    template <typename F> auto onServer(F f) -> decltype(f());

    Options m_options;
    QTemporaryDir m_folder;
    std::unique_ptr<ScaledTime> m_time;
    std::unique_ptr<VirtualProgrammer> m_vp;
    CUpdateServer* m_server = nullptr;
    QThread m_serverThread;
    QString m_baseUrl;
    CSampleData::Firmware m_firmware;
    std::unique_ptr<CProgram> m_program;
    std::unique_ptr<CJavaScriptBridge> m_bridge;
    QList<QJsonObject> m_documents;
};
