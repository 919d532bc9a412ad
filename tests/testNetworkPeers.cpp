// The HTTP client and the web view through real proxies on 127.0.0.1 (tinyproxy with basic auth, dante as a
// SOCKS5 proxy) to the reference update server, and the web view against the server's faults: what arrives,
// what the proxies' logs show, what a refused or vanished proxy gives, and that nothing waits forever.
#include "CLocalCertificates.h"
#include "CMyHttp.h"
#include "CMyWebView.h"
#include "CSampleData.h"
#include "CUpdateServer.h"
#include "ProxyPeers.h"
#include "TestSupport.h"
#include "Timing.h"

#include <QApplication>
#include <QAuthenticator>
#include <QFile>
#include <QMutex>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEngineLoadingInfo>

namespace {

constexpr double kScale = 0.02; // a watchdog second is 20 ms
const char* const kAlias = "update.tarvex.test";
const char* const kUser = "tarvex-user";
const char* const kPassword = "Pr0xy-S3cret";
const char* const kWrongPassword = "Wr0ng-Guess";

// Every line the program logs through Qt, kept to look for secrets in.
QMutex g_messagesLock;
QStringList g_messages;
QtMessageHandler g_previousHandler = nullptr;

void keepMessage(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    {
        QMutexLocker lock(&g_messagesLock);
        g_messages << text;
    }
    if (g_previousHandler)
        g_previousHandler(type, context, text);
}

// A server certificate of our CA that is also valid for the alias, so the web view accepts the page under it.
QString makeAliasCertificate(const CLocalCertificates::Files& ca, const QString& folder, QString* keyFile)
{
    const QString key = folder + "/alias.key", request = folder + "/alias.csr", ext = folder + "/alias.ext",
                  certificate = folder + "/alias.pem";
    QFile extensions(ext);
    if (!extensions.open(QIODevice::WriteOnly))
        return QString();
    extensions.write("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,keyEncipherment\n"
                     "extendedKeyUsage=serverAuth\nsubjectAltName=IP:127.0.0.1,DNS:localhost,DNS:" +
                     QByteArray(kAlias) + "\n");
    extensions.close();
    // A fresh serial: the engine must not take this certificate for one of an earlier run.
    const QString serial =
        QStringLiteral("0x%1").arg(QRandomGenerator::system()->generate64() >> 1, 16, 16, QLatin1Char('0'));
    const QList<QStringList> steps = {
        {"req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", request, "-subj", "/CN=" + QString(kAlias)},
        {"x509", "-req", "-in", request, "-CA", ca.caFile, "-CAkey", ca.caKeyFile, "-set_serial", serial, "-out",
         certificate, "-days", "30", "-extfile", ext}};
    for (const QStringList& arguments : steps) {
        QProcess openssl;
        openssl.start("openssl", arguments);
        if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0)
            return QString();
    }
    *keyFile = key;
    return certificate;
}

QList<int> ints(const QSignalSpy& spy, int column)
{
    QList<int> list;
    for (const auto& args : spy)
        list << args.at(column).toInt();
    return list;
}

// How the last load of a page ended, as the engine told it.
struct LoadEnd
{
    int code = 0;
    int domain = 0; // QWebEngineLoadingInfo::ErrorDomain
    QString text;
};

// The credentials a test gives the proxy.
enum class Credentials
{
    Right,
    Wrong,
    None
};

} // namespace

Q_DECLARE_METATYPE(Credentials)
Q_DECLARE_METATYPE(CUpdateServer::Fault)

// Starts a proxy of the system, or ends the test: skipped when the program is not installed, failed with its
// output when it does not start.
#define START_PEER(peer)                                                                                               \
    do {                                                                                                               \
        if (!(peer).start()) {                                                                                         \
            if ((peer).binaryMissing())                                                                                \
                QSKIP(qPrintable(QStringLiteral("install the package %1").arg((peer).package())));                     \
            QFAIL(qPrintable((peer).errorText()));                                                                     \
        }                                                                                                              \
    } while (false)

class TestNetworkPeers : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void httpThroughTinyproxy_data();
    void httpThroughTinyproxy();
    void programCatalogueWithWrongCredentialsFailsOnce();
    void httpThroughDante();
    void danteKilledMidBody();
    void webViewThroughTinyproxy();
    void webViewRefusedByProxy_data();
    void webViewRefusedByProxy();
    void webViewRefusedCredentialsAreNotRepeated();
    void webViewThroughDante();
    void webViewAgainstServerFaults_data();
    void webViewAgainstServerFaults();

private:
    // tinyproxy as every case here has it: basic authentication with kUser and kPassword, and tunnels to the
    // reference server's port allowed.
    void guardWithBasicAuth(ProxyPeer& proxy) const
    {
        proxy.setBasicAuth(kUser, kPassword);
        proxy.allowConnectPort(m_server->port());
    }
    // A request of the client through the manual proxy at this port of 127.0.0.1 (SOCKS5 or HTTP).
    void startRequest(int kind, const QString& path, quint16 proxyPort, const QString& user, const QString& password,
                      bool socks5);
    QStringList programLines(const QSignalSpy& debug) const;
    std::unique_ptr<CMyWebView> makeView(const QString& host);
    // Sets the proxy the web engine takes, and makes it take it now: the engine reads a change only at the
    // request after the one that follows it.
    void useApplicationProxy(CMyWebView& view, const QNetworkProxy& proxy);
    // Loads the server's page and waits for its end; the loading info of the last finished load.
    bool loadPage(CMyWebView& view, LoadEnd* end = nullptr, int timeoutMs = 20000);

    QTemporaryDir m_folder;
    CLocalCertificates::Files m_ours;
    QString m_aliasCertificate;
    QString m_aliasKey;
    std::unique_ptr<HostsAlias> m_alias;
    std::unique_ptr<ScaledTime> m_time;
    std::unique_ptr<CUpdateServer> m_server;
    std::unique_ptr<CMyHttp> m_http;
    std::unique_ptr<QTemporaryDir> m_peerFolder;
};

void TestNetworkPeers::initTestCase()
{
    CLocalCertificates certificates(m_folder.filePath("certs"));
    QVERIFY2(certificates.make(CLocalCertificates::Authority::Ours), qPrintable(certificates.errorText()));
    m_ours = certificates.files(CLocalCertificates::Authority::Ours);
    m_aliasCertificate = makeAliasCertificate(m_ours, m_folder.filePath("certs"), &m_aliasKey);
    QVERIFY2(!m_aliasCertificate.isEmpty(), "openssl could not make the certificate for the alias");
    m_alias = std::make_unique<HostsAlias>(kAlias);
    g_previousHandler = qInstallMessageHandler(keepMessage);
}

void TestNetworkPeers::cleanupTestCase()
{
    qInstallMessageHandler(g_previousHandler);
    m_alias.reset();
}

void TestNetworkPeers::init()
{
    m_time = std::make_unique<ScaledTime>(kScale);
    m_peerFolder = std::make_unique<QTemporaryDir>();
    m_server = std::make_unique<CUpdateServer>();
    QVERIFY2(m_server->start({m_folder.filePath("data"), m_aliasCertificate, m_aliasKey, 0}),
             qPrintable(m_server->errorText()));
    QString error;
    QVERIFY2(
        CSampleData::write(m_folder.filePath("data"), m_server->baseUrl(), CSampleData::DefaultProgramVersion, &error),
        qPrintable(error));
    m_http = std::make_unique<CMyHttp>();
    m_http->slotSetDomain(m_server->baseUrl().toString());
    m_http->setTrustedCa(m_ours.caFile);
    m_http->setWorkingFolder(m_folder.filePath("work"));
    QMutexLocker lock(&g_messagesLock);
    g_messages.clear();
}

void TestNetworkPeers::cleanup()
{
    m_http.reset();
    m_server.reset();
    m_time.reset();
    m_peerFolder.reset();
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    QNetworkProxyFactory::setUseSystemConfiguration(false);
}

void TestNetworkPeers::startRequest(int kind, const QString& path, quint16 proxyPort, const QString& user,
                                    const QString& password, bool socks5)
{
    m_http->setHttpGetVar(kind);
    m_http->httpRequestWithProxy(path, SInternetConnection::ManualProxy, "127.0.0.1", proxyPort, user, password,
                                 socks5);
}

// What the program wrote: its Qt log lines and its debug lines for the log panel.
QStringList TestNetworkPeers::programLines(const QSignalSpy& debug) const
{
    QStringList lines;
    {
        QMutexLocker lock(&g_messagesLock);
        lines = g_messages;
    }
    for (const auto& args : debug)
        lines << args.at(0).toString();
    return lines;
}

void TestNetworkPeers::httpThroughTinyproxy_data()
{
    QTest::addColumn<Credentials>("credentials");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("networkError"); // of the first error; none when the answer comes
    // Qt asks without credentials first and answers the 407 with them. tinyproxy refuses wrong ones with a 401
    // and closes, which Qt reports as a proxy it cannot talk to, not as a request for credentials.
    const int refused = int(QNetworkReply::UnknownNetworkError);
    const int asked = int(QNetworkReply::ProxyAuthenticationRequiredError);
    QTest::newRow("right, unit catalogue") << Credentials::Right << int(CMyHttp::Xml) << 0;
    QTest::newRow("right, firmware") << Credentials::Right << int(CMyHttp::Bin) << 0;
    QTest::newRow("wrong, unit catalogue") << Credentials::Wrong << int(CMyHttp::Xml) << refused;
    QTest::newRow("wrong, firmware") << Credentials::Wrong << int(CMyHttp::Bin) << refused;
    QTest::newRow("none, unit catalogue") << Credentials::None << int(CMyHttp::Xml) << asked;
    QTest::newRow("none, firmware") << Credentials::None << int(CMyHttp::Bin) << asked;
}

// The right credentials carry the request through; wrong or none give the caller an error at once, and a
// catalogue is tried again at the watchdog's pace until it is given up. The password is never logged.
void TestNetworkPeers::httpThroughTinyproxy()
{
    QFETCH(Credentials, credentials);
    QFETCH(int, kind);
    QFETCH(int, networkError);
    ProxyPeer proxy(ProxyPeer::Kind::Tinyproxy, m_peerFolder->path());
    guardWithBasicAuth(proxy);
    START_PEER(proxy);

    const CSampleData::Firmware firmware = CSampleData::firmware().first();
    const QString path = kind == CMyHttp::Bin ? firmware.path : CSampleData::unitCataloguePath();
    const QString user = credentials == Credentials::None ? QString() : QString(kUser);
    const QString password = credentials == Credentials::Right   ? kPassword
                             : credentials == Credentials::Wrong ? kWrongPassword
                                                                 : "";
    QSignalSpy done(m_http.get(), &CMyHttp::emitHttpReceiveCompleted);
    QSignalSpy failed(m_http.get(), &CMyHttp::emitHttpError);
    QSignalSpy resent(m_http.get(), &CMyHttp::emitHttpRetryDownload);
    QSignalSpy debug(m_http.get(), &CMyHttp::emitDebug);
    startRequest(kind, path, proxy.port(), user, password, false);

    // Each attempt is a CONNECT without credentials and, when there are any, one with them.
    const QString connectLine = QStringLiteral("CONNECT 127.0.0.1:%1 ").arg(m_server->port());
    const int connectsPerAttempt = credentials == Credentials::None ? 1 : 2;
    const int second = Timing::ms(Timing::Interval::HttpWatchdogPeriod);
    if (credentials == Credentials::Right) {
        QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 10000);
        QFile file(m_folder.filePath("data/" + path));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(m_http->responseBytes(), file.readAll());
        if (kind == CMyHttp::Bin)
            QCOMPARE(m_http->responseBytes(), firmware.body);
        QCOMPARE(failed.count(), 0);
        QCOMPARE(m_server->requests().size(), 1);
        QTRY_COMPARE(int(proxy.logLines(connectLine).size()), connectsPerAttempt);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(!failed.isEmpty(), 5000);
        qInfo("first error: %d/%d \"%s\"", failed.first().at(0).toInt(), failed.first().at(1).toInt(),
              qPrintable(failed.first().at(2).toString()));
        QCOMPARE(failed.first().at(0).toInt(), 500);
        QCOMPARE(failed.first().at(1).toInt(), networkError);
        QCOMPARE(m_http->getHttpGetVar(), int(CMyHttp::None));
        // The caller heard of the failure: the request is over, a catalogue as much as a firmware file, and
        // nothing is sent again on its own, where its error would land on whatever the caller does next. The
        // server never saw a request.
        const int attempts = 1;
        runEventLoopFor((CMyHttp::ResendAlways + 5) * second);
        QCOMPARE(int(failed.count()), 1);
        QCOMPARE(int(resent.count()), 0);
        QCOMPARE(done.count(), 0);
        QVERIFY(m_server->requests().isEmpty());
        QCOMPARE(int(proxy.logLines(connectLine).size()), attempts * connectsPerAttempt);
    }
    for (const QString& line : programLines(debug)) {
        QVERIFY2(!line.contains(kPassword) && !line.contains(kWrongPassword), qPrintable(line));
        QVERIFY2(!line.contains(QByteArray(kUser + QByteArray(":") + kPassword).toBase64()), qPrintable(line));
    }
}

// The program's own catalogue through a proxy that refuses the credentials: the error is reported once and the
// request is over; the watchdog does not send it again behind the caller's back (the caller asks again when it
// wants it).
void TestNetworkPeers::programCatalogueWithWrongCredentialsFailsOnce()
{
    ProxyPeer proxy(ProxyPeer::Kind::Tinyproxy, m_peerFolder->path());
    guardWithBasicAuth(proxy);
    START_PEER(proxy);
    QSignalSpy failed(m_http.get(), &CMyHttp::emitHttpError);
    QSignalSpy resent(m_http.get(), &CMyHttp::emitHttpRetryDownload);
    startRequest(CMyHttp::Xml, CMyHttp::CatalogueOfTheProgram, proxy.port(), kUser, kWrongPassword, false);
    const int second = Timing::ms(Timing::Interval::HttpWatchdogPeriod);
    // Past the point where any other request is given up.
    runEventLoopFor((CMyHttp::MaxResends + 1) * CMyHttp::ResendAfterError * second +
                    CMyHttp::ResendAfterError * second / 2);
    QCOMPARE(int(resent.count()), 0);
    QCOMPARE(int(failed.count()), 1);
    QCOMPARE(m_http->getHttpGetVar(), int(CMyHttp::None));
    for (int code : ints(failed, 1))
        QCOMPARE(code, int(QNetworkReply::UnknownNetworkError));
    QVERIFY(m_server->requests().isEmpty());
}

// Through dante the catalogue and a firmware file arrive whole, and dante's log shows the connections.
void TestNetworkPeers::httpThroughDante()
{
    ProxyPeer proxy(ProxyPeer::Kind::Dante, m_peerFolder->path());
    START_PEER(proxy);
    QSignalSpy done(m_http.get(), &CMyHttp::emitHttpReceiveCompleted);
    QSignalSpy failed(m_http.get(), &CMyHttp::emitHttpError);
    startRequest(CMyHttp::Xml, CSampleData::ProgramCataloguePath, proxy.port(), QString(), QString(), true);
    QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 10000);
    QVERIFY(done.first().first().toString().contains("<current_version>"));

    const CSampleData::Firmware firmware = CSampleData::firmware().last();
    startRequest(CMyHttp::Bin, firmware.path, proxy.port(), QString(), QString(), true);
    QTRY_COMPARE_WITH_TIMEOUT(done.count(), 2, 10000);
    QCOMPARE(m_http->responseBytes(), firmware.body);
    QCOMPARE(failed.count(), 0);
    QCOMPARE(m_http->appliedProxyType(), int(SInternetConnection::ManualProxy));
    // "tcp/connect ... 127.0.0.1.<client port> 127.0.0.1.<proxy port> -> ..., ... 127.0.0.1.<server port>"
    const QString target = QStringLiteral("127.0.0.1.%1").arg(m_server->port());
    QTRY_VERIFY2(proxy.logLines("tcp/connect").filter(target).size() >= 2, qPrintable(proxy.logLines().join('\n')));
    QCOMPARE(m_server->requests().size(), 2);
}

// The proxy goes away while the body is held back: the client reports the cut once and does not wait on.
void TestNetworkPeers::danteKilledMidBody()
{
    ProxyPeer proxy(ProxyPeer::Kind::Dante, m_peerFolder->path());
    START_PEER(proxy);
    const CSampleData::Firmware firmware = CSampleData::firmware().first();
    m_server->setFault(firmware.path, CUpdateServer::Fault::DelayFirstByte, 60000);
    QSignalSpy done(m_http.get(), &CMyHttp::emitHttpReceiveCompleted);
    QSignalSpy failed(m_http.get(), &CMyHttp::emitHttpError);
    QSignalSpy resent(m_http.get(), &CMyHttp::emitHttpRetryDownload);
    QSignalSpy seen(m_server.get(), &CUpdateServer::requestSeen);
    startRequest(CMyHttp::Bin, firmware.path, proxy.port(), QString(), QString(), true);
    QTRY_COMPARE_WITH_TIMEOUT(seen.count(), 1, 10000);
    // The server has written the head; the client reports nothing before body bytes, so it is given a
    // moment to get through.
    runEventLoopFor(100);
    proxy.stop();
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 5000);
    QCOMPARE(failed.first().at(0).toInt(), 500);
    qInfo("proxy gone mid-body: network error %d (%s)", failed.first().at(1).toInt(),
          qPrintable(failed.first().at(2).toString()));
    QCOMPARE(failed.first().at(1).toInt(), int(QNetworkReply::RemoteHostClosedError));
    runEventLoopFor(2 * CMyHttp::ResendAlways * Timing::ms(Timing::Interval::HttpWatchdogPeriod));
    QCOMPARE(failed.count(), 1);
    QCOMPARE(done.count(), 0);
    QCOMPARE(resent.count(), 0);
    QCOMPARE(m_http->getHttpGetVar(), int(CMyHttp::None));

    // The next request with the proxy gone fails at once, not left waiting.
    startRequest(CMyHttp::Bin, firmware.path, proxy.port(), QString(), QString(), true);
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 2, 5000);
    qInfo("proxy gone before the request: network error %d (%s)", failed.last().at(1).toInt(),
          qPrintable(failed.last().at(2).toString()));
    QCOMPARE(failed.last().at(0).toInt(), 500);
    QVERIFY(failed.last().at(1).toInt() != int(QNetworkReply::NoError));
}

std::unique_ptr<CMyWebView> TestNetworkPeers::makeView(const QString& host)
{
    auto view = std::make_unique<CMyWebView>(m_folder.filePath("web"));
    view->setTrustedCa(m_ours.caFile);
    QUrl base = m_server->baseUrl();
    base.setHost(host);
    view->setBaseUrl(base.toString());
    view->resize(800, 600);
    view->show();
    return view;
}

void TestNetworkPeers::useApplicationProxy(CMyWebView& view, const QNetworkProxy& proxy)
{
    QNetworkProxy::setApplicationProxy(proxy);
    QSignalSpy finished(&view, &QWebEngineView::loadFinished);
    // A port nothing listens on (privileged, and not one the engine refuses before asking for a proxy): a
    // quick failure, and the request that makes the engine read the proxy again.
    view.load(QUrl(QStringLiteral("http://127.0.0.1:31/")));
    QVERIFY(finished.wait(10000));
}

bool TestNetworkPeers::loadPage(CMyWebView& view, LoadEnd* end, int timeoutMs)
{
    QSignalSpy finished(&view, &QWebEngineView::loadFinished);
    LoadEnd last;
    const auto connection =
        connect(view.page(), &QWebEnginePage::loadingChanged, this, [&last](const QWebEngineLoadingInfo& i) {
            if (i.status() != QWebEngineLoadingInfo::LoadStartedStatus)
                last = {i.errorCode(), int(i.errorDomain()), i.errorString()};
        });
    view.slotLoadLink(QString());
    const bool ended = finished.wait(timeoutMs);
    disconnect(connection);
    if (end)
        *end = last;
    return ended && finished.last().first().toBool();
}

// The page comes through tinyproxy under the alias; the view answers the proxy's question once, with the
// credentials it was given.
void TestNetworkPeers::webViewThroughTinyproxy()
{
    if (!m_alias->isActive())
        QSKIP(qPrintable(m_alias->reason()));
    ProxyPeer proxy(ProxyPeer::Kind::Tinyproxy, m_peerFolder->path());
    guardWithBasicAuth(proxy);
    START_PEER(proxy);
    auto view = makeView(kAlias);
    view->setProxyCredentials(kUser, kPassword);
    QList<QString> asked;
    connect(view->page(), &QWebEnginePage::proxyAuthenticationRequired, this,
            [&asked](const QUrl&, QAuthenticator*, const QString& host) { asked << host; });
    useApplicationProxy(*view, QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1", proxy.port()));
    QSignalSpy debug(view.get(), &CMyWebView::emitDebug);

    QVERIFY(loadPage(*view));
    QCOMPARE(asked, QList<QString>{"127.0.0.1"});
    QVERIFY(!m_server->requests().isEmpty());
    const QString connectLine = QStringLiteral("CONNECT %1:%2 ").arg(kAlias).arg(m_server->port());
    QTRY_VERIFY2(!proxy.logLines(connectLine).isEmpty(), qPrintable(proxy.logLines().join('\n')));
    // A second load reuses the credentials without asking.
    QVERIFY(loadPage(*view));
    QCOMPARE(asked.size(), 1);
    for (const QString& line : programLines(debug))
        QVERIFY2(!line.contains(kPassword), qPrintable(line));
}

void TestNetworkPeers::webViewRefusedByProxy_data()
{
    QTest::addColumn<Credentials>("credentials");
    QTest::addColumn<int>("domain");
    QTest::addColumn<int>("code");
    QTest::newRow("none given") << Credentials::None << int(QWebEngineLoadingInfo::HttpStatusCodeDomain) << 407;
    // tinyproxy refuses credentials with a 401 and closes: the engine sees a failed tunnel, not a question.
    QTest::newRow("wrong password") << Credentials::Wrong << int(QWebEngineLoadingInfo::ConnectionErrorDomain) << -111;
}

// Without credentials, or with credentials tinyproxy refuses, the load ends cleanly and the question is not
// put again and again. Without credentials, the right ones given afterwards load the page in the same view.
// Refused ones stay in the engine's cache for the profile, which is never asked again: a new view loads.
void TestNetworkPeers::webViewRefusedByProxy()
{
    QFETCH(Credentials, credentials);
    QFETCH(int, domain);
    QFETCH(int, code);
    if (!m_alias->isActive())
        QSKIP(qPrintable(m_alias->reason()));
    ProxyPeer proxy(ProxyPeer::Kind::Tinyproxy, m_peerFolder->path());
    guardWithBasicAuth(proxy);
    START_PEER(proxy);
    auto view = makeView(kAlias);
    if (credentials == Credentials::Wrong)
        view->setProxyCredentials(kUser, kWrongPassword);
    int asked = 0;
    connect(view->page(), &QWebEnginePage::proxyAuthenticationRequired, this, [&asked] { ++asked; });
    useApplicationProxy(*view, QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1", proxy.port()));

    LoadEnd info;
    const bool ok = loadPage(*view, &info);
    qInfo("%s: loadFinished(%s), error %d in domain %d (%s), asked %d time(s)", QTest::currentDataTag(),
          ok ? "true" : "false", info.code, info.domain, qPrintable(info.text), asked);
    QVERIFY(!ok);
    QCOMPARE(info.domain, domain);
    QCOMPARE(info.code, code);
    QCOMPARE(asked, 1);
    QVERIFY(m_server->requests().isEmpty());

    if (credentials == Credentials::Wrong) {
        view.reset();
        view = makeView(kAlias);
        connect(view->page(), &QWebEnginePage::proxyAuthenticationRequired, this, [&asked] { ++asked; });
    }
    view->setProxyCredentials(kUser, kPassword);
    QVERIFY(loadPage(*view, &info));
    QCOMPARE(asked, 2);
    QVERIFY(!m_server->requests().isEmpty());
}

// A proxy that refuses credentials with another 407, as the standard has it: the view gives the refused
// credentials once and then cancels, so the load ends with the 407 instead of the engine retrying until it
// gives the whole profile up; the right credentials given afterwards load the page in the same view.
void TestNetworkPeers::webViewRefusedCredentialsAreNotRepeated()
{
    if (!m_alias->isActive())
        QSKIP(qPrintable(m_alias->reason()));
    BasicAuthProxy proxy(kUser, kPassword);
    QVERIFY(proxy.port() != 0);
    auto view = makeView(kAlias);
    view->setProxyCredentials(kUser, kWrongPassword);
    int asked = 0;
    connect(view->page(), &QWebEnginePage::proxyAuthenticationRequired, this, [&asked] { ++asked; });
    useApplicationProxy(*view, QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1", proxy.port()));

    LoadEnd info;
    const bool ok = loadPage(*view, &info);
    qInfo("wrong password, 407 again: loadFinished(%s), error %d in domain %d (%s), asked %d time(s), %d refusal(s)",
          ok ? "true" : "false", info.code, info.domain, qPrintable(info.text), asked, proxy.refused);
    QVERIFY(!ok);
    QCOMPARE(info.domain, int(QWebEngineLoadingInfo::HttpStatusCodeDomain));
    QCOMPARE(info.code, 407);
    QCOMPARE(asked, 2);
    QCOMPARE(proxy.refused, 2);
    QVERIFY(m_server->requests().isEmpty());

    // The same refused credentials again: cancelled at the first question this time.
    QVERIFY(!loadPage(*view, &info));
    QCOMPARE(info.code, 407);
    QCOMPARE(asked, 3);

    view->setProxyCredentials(kUser, kPassword);
    QVERIFY(loadPage(*view, &info));
    QCOMPARE(asked, 4);
    QVERIFY(!m_server->requests().isEmpty());
    QVERIFY(proxy.requestLines.last().startsWith(
        QStringLiteral("CONNECT %1:%2 ").arg(kAlias).arg(m_server->port()).toLatin1()));
}

// Through dante the page loads under the alias, and dante's log shows the connection to the server.
void TestNetworkPeers::webViewThroughDante()
{
    if (!m_alias->isActive())
        QSKIP(qPrintable(m_alias->reason()));
    ProxyPeer proxy(ProxyPeer::Kind::Dante, m_peerFolder->path());
    START_PEER(proxy);
    auto view = makeView(kAlias);
    useApplicationProxy(*view, QNetworkProxy(QNetworkProxy::Socks5Proxy, "127.0.0.1", proxy.port()));
    QVERIFY(loadPage(*view));
    QVERIFY(!m_server->requests().isEmpty());
    const QString target = QStringLiteral("127.0.0.1.%1").arg(m_server->port());
    QTRY_VERIFY2(!proxy.logLines("tcp/connect").filter(target).isEmpty(), qPrintable(proxy.logLines().join('\n')));
}

void TestNetworkPeers::webViewAgainstServerFaults_data()
{
    QTest::addColumn<CUpdateServer::Fault>("fault");
    QTest::newRow("HTTP 500") << CUpdateServer::Fault::Error500;
    QTest::newRow("closed mid-body") << CUpdateServer::Fault::CloseMidBody;
    QTest::newRow("stalled") << CUpdateServer::Fault::StallWithoutData;
}

// Direct to the server: a faulty answer ends the load (a stalled one when the view is stopped), and the same
// view loads the page once the server behaves again.
void TestNetworkPeers::webViewAgainstServerFaults()
{
    QFETCH(CUpdateServer::Fault, fault);
    auto view = makeView("127.0.0.1");
    useApplicationProxy(*view, QNetworkProxy(QNetworkProxy::NoProxy));
    m_server->setFault(QString(), fault);

    LoadEnd info;
    QSignalSpy finished(view.get(), &QWebEngineView::loadFinished);
    if (fault == CUpdateServer::Fault::StallWithoutData) {
        // Nothing ends it by itself within the test's patience; stopping the view does.
        QVERIFY(!loadPage(*view, &info, 1500));
        QCOMPARE(finished.count(), 0);
        view->stop();
        QVERIFY(finished.wait(5000));
        QCOMPARE(finished.last().first().toBool(), false);
    } else {
        const bool ok = loadPage(*view, &info);
        QVERIFY(!finished.isEmpty());
        qInfo("%s: loadFinished(%s), error %d in domain %d (%s)", QTest::currentDataTag(), ok ? "true" : "false",
              info.code, info.domain, qPrintable(info.text));
        QVERIFY(!ok);
        if (fault == CUpdateServer::Fault::Error500) {
            QCOMPARE(info.domain, int(QWebEngineLoadingInfo::HttpStatusCodeDomain));
            QCOMPARE(info.code, 500);
        }
    }
    QVERIFY(!m_server->requests().isEmpty());

    m_server->clearFaults();
    m_server->clearRequests();
    QVERIFY(loadPage(*view, &info));
    QVERIFY(!m_server->requests().isEmpty());
}

int main(int argc, char* argv[])
{
    // The engine as root needs its sandbox off; it shares graphics contexts with the widgets.
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --disable-background-networking");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    TestNetworkPeers test;
    return QTest::qExec(&test, argc, argv);
}

#include "testNetworkPeers.moc"
