/*
 * Sets up an end-to-end flash test: a simulated programmer on scaled time, a local HTTPS update
 * server with sample data and a firmware file, the program configured for that server, and a
 * second JavaScript bridge that plays the server's page. `start` must succeed before anything else
 * is called. It succeeds once the window has identified the sample unit. The other calls then act
 * as the page (askToFlash, askConfiguration), change what the server does (faults, served files),
 * or read what happened: the requests seen, and the status and progress trails built from the
 * bridge's isStatus messages. Every call that touches the server goes through `onServer`.
 */
#include "FlashRoad.h"

#include "CFirmwareDecoder.h"
#include "CJavaScriptBridge.h"
#include "CLocalCertificates.h"
#include "CMyHttp.h"
#include "CProgram.h"
#include "SharedTypes.h"
#include "TarvexMain.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

FlashRoad::FlashRoad(const Options& options)
    : m_options(options)
{
}

// Teardown runs in reverse of `start`. The bridge and the program go before the server they talk
// to. The programmer and the time scale, made first, go last.
FlashRoad::~FlashRoad()
{
    m_bridge.reset();
    m_program.reset();
    if (m_server) {
        if (m_serverThread.isRunning()) {
            // A server moved to its own thread is deleted on that thread, and only then is the
            // thread stopped and joined.
            onServer([this] {
                delete m_server;
                return 0;
            });
            m_serverThread.quit();
            m_serverThread.wait();
        } else {
            delete m_server;
        }
    }
    m_vp.reset();
    m_time.reset();
}

// Runs `f` on the server's thread and waits for its result; with no server thread it runs `f`
// right here. `f` must return a default-constructible value, which is why the jobs with nothing to
// report return 0.
template <typename F> auto FlashRoad::onServer(F f) -> decltype(f())
{
    if (!m_serverThread.isRunning())
        return f();
    decltype(f()) result{};
    // The blocking call returns only after `f` has run, so capturing `result` and the caller's
    // locals by reference holds.
    QMetaObject::invokeMethod(m_server, [&] { result = f(); }, Qt::BlockingQueuedConnection);
    return result;
}

bool FlashRoad::start(QString* error)
{
    // Shared types are registered before any object that sends them across a queued connection is
    // made.
    registerSharedTypes();
    m_time = std::make_unique<ScaledTime>(m_options.timeScale);
    m_vp = std::make_unique<VirtualProgrammer>();
    // A latency of 0 or less leaves the bus at its default.
    if (m_options.transferLatencyUs > 0)
        m_vp->bus().setLatency(std::chrono::microseconds(m_options.transferLatencyUs));

    // One authority and server certificate for the whole test program: making them takes a while.
    static QTemporaryDir certificateFolder;
    // `certificateFolder` is static, so every FlashRoad in the test program uses the same folder.
    CLocalCertificates certificates(certificateFolder.path());
    if (!certificates.make(CLocalCertificates::Authority::Ours)) {
        *error = certificates.errorText();
        return false;
    }
    const CLocalCertificates::Files files = certificates.files(CLocalCertificates::Authority::Ours);

    m_server = new CUpdateServer;
    const QString data = m_folder.filePath("data");
    bool started = false;
    // The server is moved before it starts, so its `start` and everything after it run on the
    // server's thread.
    if (m_options.serverOnItsThread) {
        m_server->moveToThread(&m_serverThread);
        m_serverThread.start();
    }
    started = onServer([&] { return m_server->start({data, files.certificateFile, files.keyFile, 0}); });
    if (!started) {
        *error = onServer([&] { return m_server->errorText(); });
        return false;
    }
    const QUrl base = onServer([&] { return m_server->baseUrl(); });
    m_baseUrl = base.toString();
    // The sample data is written with the base URL the server actually got, which is known only
    // after it has started.
    if (!CSampleData::write(data, base, m_options.programVersion, error))
        return false;
    m_firmware = CSampleData::makeFirmware(QStringLiteral("R210"), QStringLiteral("2.10"), m_options.records, '|', false, 0x210);
    if (!serveFile(m_firmware.path, m_firmware.body)) {
        *error = QStringLiteral("cannot write the firmware file");
        return false;
    }

    // The program's settings: this server, its CA, no proxy, English.
    const QString work = m_folder.filePath("work");
    QDir().mkpath(work);
    QFile settings(QDir(work).filePath(QStringLiteral("configTarvex")));
    settings.open(QIODevice::WriteOnly);
    // The journal line depends on the options. With the journal off it reads "[Journal]: off".
    // With the journal on and no database named, there is no line. With a database named, it reads
    // "[Journal]: <database>".
    settings.write(QStringLiteral("[Settings]: NoProxy\n[Language]: 1\n[Domain]: %1\n[TrustedCa]: %2\n%3")
                       .arg(m_baseUrl, files.caFile,
                            !m_options.journal                     ? QStringLiteral("[Journal]: off\n")
                            : m_options.journalDatabase.isEmpty() ? QString()
                                                                   : QStringLiteral("[Journal]: %1\n").arg(m_options.journalDatabase))
                       .toUtf8());
    settings.close();

    CProgram::Options parts;
    parts.settingsFolder = work;
    parts.simulated = true;
    parts.webView = m_options.webView; // the page then talks to the window through the view's own bridge
    // The settings file is complete on disk before the program is made on that folder.
    m_program = std::make_unique<CProgram>(parts);
    // This bridge stands in for the page, and the connections below give it the rows the web view
    // would otherwise relay.
    m_bridge = std::make_unique<CJavaScriptBridge>();

    // The rows the web view relays between the bridge and the window.
    TarvexMain* w = &window();
    CJavaScriptBridge* b = m_bridge.get();
    QObject::connect(b, &CJavaScriptBridge::emitSetMD5, w, &TarvexMain::slotSetMD5);
    QObject::connect(b, &CJavaScriptBridge::emitIsJsonIn, w, &TarvexMain::slotIsJsonIn);
    QObject::connect(b, &CJavaScriptBridge::emitSetOptions, w, &TarvexMain::slotSetOptions);
    QObject::connect(w, &TarvexMain::emitIsOptions, b, &CJavaScriptBridge::slotIsOptions);
    QObject::connect(w, &TarvexMain::emitIsDataConfigStatus, b, &CJavaScriptBridge::slotIsDataConfigStatus);
    QObject::connect(w, &TarvexMain::emitIsStatus, b, &CJavaScriptBridge::slotIsStatus);
    QObject::connect(w, &TarvexMain::emitIsJsonOut, b, &CJavaScriptBridge::slotIsJsonOut);
    QObject::connect(w, &TarvexMain::emitIsFirmwareVersion, b, &CJavaScriptBridge::slotIsFirmwareVersion);
    QObject::connect(w, &TarvexMain::emitIsUsbPlugged, b, &CJavaScriptBridge::slotIsUsbPlugged);
    QObject::connect(w, &TarvexMain::emitIsBadVersion, b, &CJavaScriptBridge::slotIsBadVersion);
    QObject::connect(w, &TarvexMain::emitIsBootEnable, b, &CJavaScriptBridge::slotIsBootEnable);
    QObject::connect(w, &TarvexMain::emitSetTarvexServiceNumber, b, &CJavaScriptBridge::setProgrammerSerial);
    QObject::connect(w, &TarvexMain::emitExeFrontEndInfo, b, &CJavaScriptBridge::slotExeFrontEndInfo);
    // Every status message the window sends is kept, in order, for `statusTrail` and
    // `progressTrail`.
    QObject::connect(b, &CJavaScriptBridge::isStatus, [this](const QString& json) {
        m_documents << QJsonDocument::fromJson(json.toUtf8()).object();
    });

    // The window loads the page itself, as in the program: the waiting page first, then the server's page once
    // the server has answered.
    if (webView())
        w->show();

    const QString unit = CSampleData::unitIdText();
    // This waits up to 20 seconds. On a timeout the error reports the window's unit state and the
    // HTTP request still under way.
    if (!waitFor([&] { return w->unitIdentified() && w->unitIdText() == unit; }, 20000)) {
        *error = QStringLiteral("the window did not identify the sample unit (unit present %1, identified %2 as \"%3\", "
                                "HTTP request kind %4 still under way)")
                     .arg(w->unitPresent())
                     .arg(w->unitIdentified())
                     .arg(w->unitIdText())
                     .arg(w->http()->getHttpGetVar());
        return false;
    }
    return true;
}

TarvexMain& FlashRoad::window()
{
    return m_program->window();
}

CMyWebView* FlashRoad::webView()
{
    return m_program ? m_program->webView() : nullptr;
}

bool FlashRoad::serveFile(const QString& path, const QByteArray& bytes)
{
    // `path` is relative to the server's data folder, and its parent folders are made first.
    // QSaveFile replaces the file only on commit, so the server never reads it half-written. The
    // call fails if opening, a short write or the commit fails.
    const QString target = QDir(m_folder.filePath("data")).filePath(path);
    QDir().mkpath(QFileInfo(target).path());
    QSaveFile file(target);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

QByteArray FlashRoad::firmwareRecords() const
{
    return CFirmwareDecoder::decode(m_firmware.body, m_firmware.md5).records;
}

QList<CUpdateServer::Seen> FlashRoad::requests()
{
    return onServer([this] { return m_server->requests(); });
}

void FlashRoad::clearRequests()
{
    onServer([this] {
        m_server->clearRequests();
        return 0;
    });
}

void FlashRoad::setFault(const QString& path, CUpdateServer::Fault fault, int times)
{
    // The lambda runs before `onServer` returns, so it may capture `path` and `fault` by
    // reference.
    onServer([&] {
        m_server->setFault(path, fault, 0, QString(), times);
        return 0;
    });
}

void FlashRoad::clearFaults()
{
    onServer([this] {
        m_server->clearFaults();
        return 0;
    });
}

int FlashRoad::requestsFor(const QString& path)
{
    int n = 0;
    // Only exact matches count: three requests for "/fw/a" and one for "/fw/b" give 3 for "/fw/a".
    for (const CUpdateServer::Seen& seen : requests())
        n += seen.path == path ? 1 : 0;
    return n;
}

void FlashRoad::askToFlash(const QString& md5, const QString& version, bool start)
{
    // Builds {"device":{"firmware":{"version":…,"update":{"md5":…,"status":"1"}}}} in compact
    // form, with status "0" when `start` is false. It hands this to the bridge as the page's own
    // request.
    const QJsonObject update{{QStringLiteral("md5"), md5}, {QStringLiteral("status"), start ? QStringLiteral("1") : QStringLiteral("0")}};
    const QJsonObject firmware{{QStringLiteral("version"), version}, {QStringLiteral("update"), update}};
    const QJsonObject device{{QStringLiteral("firmware"), firmware}};
    const QJsonObject request{{QStringLiteral("device"), device}};
    m_bridge->setStatus(QString::fromUtf8(QJsonDocument(request).toJson(QJsonDocument::Compact)));
}

void FlashRoad::askConfiguration(int status)
{
    auto send = [this](const QString& value) {
        const QJsonObject update{{QStringLiteral("status"), value}};
        const QJsonObject config{{QStringLiteral("update"), update}};
        const QJsonObject device{{QStringLiteral("config"), config}};
        m_bridge->setStatus(QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("device"), device}}).toJson(QJsonDocument::Compact)));
    };
    // Status "0" is always sent first, so each call goes through 0 before it reaches the status
    // asked for.
    send(QStringLiteral("0"));
    send(QString::number(status));
}

QStringList FlashRoad::statusTrail() const
{
    QStringList trail;
    for (const QJsonObject& doc : m_documents) {
        const QString status =
            doc.value("device").toObject().value("firmware").toObject().value("update").toObject().value("status").toString();
        // Runs of the same status collapse to one: "1", "1", "2", "2", "1" give "1", "2", "1". A
        // message without that path counts as an empty status.
        if (trail.isEmpty() || trail.last() != status)
            trail << status;
    }
    return trail;
}

QList<int> FlashRoad::progressTrail() const
{
    QList<int> trail;
    for (const QJsonObject& doc : m_documents) {
        const QString progress = doc.value("device").toObject().value("firmware").toObject().value("update").toObject().value("progress").toString();
        // A missing or non-numeric progress reads as 0, so it joins a trail as 0.
        const int value = progress.toInt();
        if (trail.isEmpty() || trail.last() != value)
            trail << value;
    }
    return trail;
}

void FlashRoad::unplugUnit()
{
    m_vp->tarvex().unplugUnit();
}

void FlashRoad::plugUnit()
{
    // The unit comes back with the identity block the programmer already holds, so the same unit
    // is plugged in again.
    m_vp->tarvex().plugUnit(m_vp->tarvex().identityBlock());
}

bool FlashRoad::waitFor(const std::function<bool()>& done, int ms)
{
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        // The condition is checked again after about 2 ms of event processing, and the deadline is
        // tested only after a failed check, so a condition already true passes even with `ms` at
        // 0.
        runEventLoopFor(2);
    }
    return true;
}
