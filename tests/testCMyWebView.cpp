// The web view with the real engine (offscreen) against the reference server: the page finds qtObj, gets the
// status document, and its requests reach the window's side; a second page finds qtObj again; certificates
// of an untrusted CA are refused; a persistent cookie set by the page lands in the last page's cookie file.
#include "CertificateCheck.h"
#include "CJavaScriptBridge.h"
#include "CLocalCertificates.h"
#include "CMyNetworkCookieJar.h"
#include "CMyWebPage.h"
#include "CMyWebView.h"
#include "CSampleData.h"
#include "CUpdateServer.h"
#include "PageLoadFailure.h"

#include "CExternalBrowser.h"

#include <QApplication>
#include <QNetworkProxyFactory>
#include <QTcpServer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

class TestCMyWebView : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void pageFindsQtObj();
    void untrustedCertificateIsRefused();
    void refusedConnectionSaysWhy();
    void loadFailureCauses_data();
    void loadFailureCauses();
    void proxyInUse_data();
    void proxyInUse();
    void onlyTheServersPagesGetTheBridge_data();
    void onlyTheServersPagesGetTheBridge();
    void certificateCheck_data();
    void certificateCheck();
    void windowsNames_data();
    void windowsNames();

private:
    // The view trusts our CA and this server's origin, and is shown.
    void showFrom(CMyWebView& view, const CUpdateServer& server)
    {
        view.setTrustedCa(m_ours.caFile);
        view.setBaseUrl(server.baseUrl().toString());
        view.resize(1024, 700);
        view.show();
    }

    QTemporaryDir m_folder;
    CLocalCertificates::Files m_ours;
    CLocalCertificates::Files m_other;
};

void TestCMyWebView::initTestCase()
{
    CLocalCertificates certificates(m_folder.filePath("certs"));
    QVERIFY2(certificates.make(CLocalCertificates::Authority::Ours), qPrintable(certificates.errorText()));
    QVERIFY2(certificates.make(CLocalCertificates::Authority::Other), qPrintable(certificates.errorText()));
    m_ours = certificates.files(CLocalCertificates::Authority::Ours);
    m_other = certificates.files(CLocalCertificates::Authority::Other);
}

void TestCMyWebView::pageFindsQtObj()
{
    CUpdateServer server;
    QVERIFY(server.start({m_folder.filePath("data"), m_ours.certificateFile, m_ours.keyFile, 0}));
    QVERIFY(CSampleData::write(m_folder.filePath("data"), server.baseUrl()));
    QTemporaryDir work;
    CMyWebView view(work.path());
    showFrom(view, server);

    QSignalSpy sent(view.bridge(), &CJavaScriptBridge::isStatus);
    QSignalSpy language(&view, &CMyWebView::emitSetLang);
    view.slotLoadLink(QString());
    // The page asks for the document as soon as qtObj is there.
    QTRY_VERIFY_WITH_TIMEOUT(!sent.isEmpty(), 20000);
    QVERIFY(sent.first().first().toString().contains("\"device\""));
    // The user agent reached the server with the page's requests.
    QVERIFY(server.requests().first().header("User-Agent").startsWith("Ovelia Tarvex Manager/4.51 ("));

    // What the page asks for reaches the window's side.
    view.page()->runJavaScript(QStringLiteral("qtObj.setStatus(JSON.stringify({language: 'fr'}))"));
    QTRY_COMPARE_WITH_TIMEOUT(language.count(), 1, 10000);
    QCOMPARE(language.first().first().toInt(), 2);

    // A second page finds qtObj again.
    const int before = int(sent.count());
    view.slotLoadLink(QStringLiteral("noconnect/index.html"));
    QTRY_VERIFY_WITH_TIMEOUT(sent.count() > before, 20000);

    // A persistent cookie the page sets is kept for the page last loaded.
    view.page()->runJavaScript(QStringLiteral("document.cookie = 'remember=me; path=/; max-age=3600'"));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(work.filePath("cache/Cookies.txt")) &&
                                 CMyNetworkCookieJar::read(work.filePath("cache/Cookies.txt")).size() == 1,
                             10000);
}

void TestCMyWebView::untrustedCertificateIsRefused()
{
    CUpdateServer server;
    QVERIFY(server.start({m_folder.filePath("data"), m_other.certificateFile, m_other.keyFile, 0}));
    QVERIFY(CSampleData::write(m_folder.filePath("data"), server.baseUrl()));
    QTemporaryDir work;
    CMyWebView view(work.path());
    view.setTrustedCa(m_ours.caFile); // not the CA of this server
    view.setBaseUrl(server.baseUrl().toString());
    QSignalSpy finished(&view, &QWebEngineView::loadFinished);
    QSignalSpy failed(&view, &CMyWebView::emitPageLoadFailed);
    QSignalSpy sent(view.bridge(), &CJavaScriptBridge::isStatus);
    view.slotLoadLink(QString());
    QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), 20000);
    QCOMPARE(finished.first().first().toBool(), false);
    QVERIFY(server.requests().isEmpty());
    QCOMPARE(sent.count(), 0);
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.first().first().toInt(), int(PageLoadFailure::Tls));
}

// Nothing listens at the server's address: the window hears that the connection was refused, once, and the
// engine draws no error page of its own beneath the window's panel.
void TestCMyWebView::refusedConnectionSaysWhy()
{
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close();
    QTemporaryDir work;
    // As the settings' "no proxy" leaves them.
    QNetworkProxyFactory::setUseSystemConfiguration(false);
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    CMyWebView view(work.path());
    view.setBaseUrl(QStringLiteral("https://127.0.0.1:%1/").arg(port));
    QSignalSpy finished(&view, &QWebEngineView::loadFinished);
    QSignalSpy failed(&view, &CMyWebView::emitPageLoadFailed);
    view.slotLoadLink(QString());
    QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), 20000);
    QCOMPARE(finished.first().first().toBool(), false);
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.first().at(0).toInt(), int(PageLoadFailure::Refused));
    QCOMPARE(failed.first().at(1).toInt(), -102);
    QString text = QStringLiteral("(not read)");
    bool read = false;
    view.page()->toPlainText([&](const QString& plain) {
        text = plain;
        read = true;
    });
    QTRY_VERIFY(read);
    QCOMPARE(text, QString());
}

void TestCMyWebView::loadFailureCauses_data()
{
    using namespace PageLoadFailure;
    QTest::addColumn<int>("domain");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("cause");
    QTest::newRow("aborted by the next load") << int(ConnectionErrorDomain) << -3 << int(None);
    QTest::newRow("refused") << int(ConnectionErrorDomain) << -102 << int(Refused);
    QTest::newRow("name not resolved") << int(ConnectionErrorDomain) << -105 << int(NameNotFound);
    QTest::newRow("DNS domain") << int(DnsErrorDomain) << -800 << int(NameNotFound);
    QTest::newRow("tunnel refused by the proxy") << int(ConnectionErrorDomain) << -111 << int(ProxyRefused);
    QTest::newRow("proxy not reachable") << int(ConnectionErrorDomain) << -130 << int(ProxyRefused);
    QTest::newRow("connection timed out") << int(ConnectionErrorDomain) << -118 << int(Timeout);
    QTest::newRow("timed out") << int(InternalErrorDomain) << -7 << int(Timeout);
    QTest::newRow("authority invalid") << int(CertificateErrorDomain) << -202 << int(Tls);
    QTest::newRow("TLS protocol") << int(ConnectionErrorDomain) << -107 << int(Tls);
    QTest::newRow("internet disconnected") << int(ConnectionErrorDomain) << -106 << int(NoNetwork);
    QTest::newRow("HTTP 503") << int(HttpStatusCodeDomain) << 503 << int(HttpStatus);
    QTest::newRow("HTTP 200") << int(HttpStatusCodeDomain) << 200 << int(None);
    QTest::newRow("anything else") << int(HttpErrorDomain) << -310 << int(Other);
}

void TestCMyWebView::loadFailureCauses()
{
    QFETCH(int, domain);
    QFETCH(int, code);
    QFETCH(int, cause);
    QCOMPARE(int(PageLoadFailure::classify(domain, code)), cause);
}

// Where the engine may go through a proxy it keeps its error pages, the only word of a proxy's refusal.
void TestCMyWebView::proxyInUse_data()
{
    QTest::addColumn<int>("applicationProxy");
    QTest::addColumn<bool>("systemConfiguration");
    QTest::addColumn<QString>("engineFlags");
    QTest::addColumn<bool>("mayUseProxy");
    QTest::newRow("nothing set") << int(QNetworkProxy::DefaultProxy) << false << QString() << false;
    QTest::newRow("no proxy") << int(QNetworkProxy::NoProxy) << false << QStringLiteral("--disable-gpu") << false;
    QTest::newRow("HTTP proxy") << int(QNetworkProxy::HttpProxy) << false << QString() << true;
    QTest::newRow("SOCKS5 proxy") << int(QNetworkProxy::Socks5Proxy) << false << QString() << true;
    QTest::newRow("the system's settings") << int(QNetworkProxy::NoProxy) << true << QString() << true;
    QTest::newRow("engine's flag") << int(QNetworkProxy::DefaultProxy) << false
                                   << QStringLiteral("--no-sandbox --proxy-server=http://127.0.0.1:3128") << true;
    QTest::newRow("engine's script") << int(QNetworkProxy::NoProxy) << false
                                     << QStringLiteral("--proxy-pac-url=file:///etc/proxy.pac") << true;
}

void TestCMyWebView::proxyInUse()
{
    QFETCH(int, applicationProxy);
    QFETCH(bool, systemConfiguration);
    QFETCH(QString, engineFlags);
    QFETCH(bool, mayUseProxy);
    QCOMPARE(CMyWebView::mayUseProxy(QNetworkProxy::ProxyType(applicationProxy), systemConfiguration, engineFlags),
             mayUseProxy);
}

// Where the server's page leads elsewhere (a link or script to another origin, a redirect to another https
// origin or to plain http), the main frame stays on the server's page and the other origin is never asked;
// a link goes to the desktop browser instead. A page of another origin the program shows itself gets no
// qtObj, and its calls through the raw channel are ignored.
void TestCMyWebView::onlyTheServersPagesGetTheBridge_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("toBrowser");
    QTest::newRow("script to another origin") << "location" << true;
    QTest::newRow("link to another origin") << "link" << true;
    QTest::newRow("redirect to another https origin") << "redirect" << false;
    QTest::newRow("redirect to http") << "redirect-http" << false;
    QTest::newRow("the program loads another origin") << "program" << false;
}

void TestCMyWebView::onlyTheServersPagesGetTheBridge()
{
    QFETCH(QString, how);
    QFETCH(bool, toBrowser);
    CUpdateServer server;
    QVERIFY(server.start({m_folder.filePath("data"), m_ours.certificateFile, m_ours.keyFile, 0}));
    QVERIFY(CSampleData::write(m_folder.filePath("data"), server.baseUrl()));
    // Another origin with a certificate the view accepts: the same pages on another port.
    CUpdateServer other;
    QVERIFY(other.start({m_folder.filePath("other"), m_ours.certificateFile, m_ours.keyFile, 0}));
    QVERIFY(CSampleData::write(m_folder.filePath("other"), other.baseUrl()));
    QTcpServer plain; // an http origin: it only counts who comes
    QVERIFY(plain.listen(QHostAddress::LocalHost));
    int plainVisits = 0;
    connect(&plain, &QTcpServer::newConnection, this, [&] {
        ++plainVisits;
        delete plain.nextPendingConnection();
    });
    QTemporaryDir work;
    const QString opened = work.filePath("opened.txt");
    const QString recorder = work.filePath("open.sh");
    QFile script(recorder);
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write(QStringLiteral("#!/bin/sh\necho \"$1\" >> '%1'\n").arg(opened).toUtf8());
    script.close();
    script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString previousOpener = CExternalBrowser::program();
    CExternalBrowser::setProgram(recorder);

    CMyWebView view(work.path());
    showFrom(view, server);
    QSignalSpy sent(view.bridge(), &CJavaScriptBridge::isStatus);
    QSignalSpy language(&view, &CMyWebView::emitSetLang);
    QSignalSpy debug(&view, &CMyWebView::emitDebug);
    view.slotLoadLink(QString());
    QTRY_VERIFY_WITH_TIMEOUT(!sent.isEmpty(), 20000);

    const QString elsewhere = other.baseUrl().toString();
    const QString httpElsewhere = QStringLiteral("http://127.0.0.1:%1/").arg(plain.serverPort());
    if (how == "location") {
        view.page()->runJavaScript(QStringLiteral("location.href = '%1'").arg(elsewhere));
    } else if (how == "link") {
        view.page()->runJavaScript(
            QStringLiteral("(function(){var a=document.createElement('a');a.href='%1';document.body.appendChild(a);a.click();})()")
                .arg(elsewhere));
    } else if (how.startsWith("redirect")) {
        server.setFault(QStringLiteral("go"), CUpdateServer::Fault::Redirect, 0, how == "redirect" ? elsewhere : httpElsewhere);
        view.page()->runJavaScript(QStringLiteral("location.href = '%1go'").arg(server.baseUrl().toString()));
    } else {
        view.load(QUrl(elsewhere));
        QTRY_VERIFY_WITH_TIMEOUT(view.url().port() == other.baseUrl().port(), 20000);
    }
    QTest::qWait(1500);

    if (how == "program") {
        // Shown, as the program asked; no qtObj, and a call through the raw channel is ignored.
        QVERIFY(!other.requests().isEmpty());
        const int before = int(sent.count());
        bool done = false;
        QVariant type;
        view.page()->runJavaScript(QStringLiteral("typeof window.qtObj"), [&](const QVariant& v) {
            type = v;
            done = true;
        });
        QTRY_VERIFY(done);
        QCOMPARE(type.toString(), QStringLiteral("undefined"));
        view.page()->runJavaScript(QStringLiteral(
            "new QWebChannel(qt.webChannelTransport, function (c) { c.objects.qtObj.setStatus(JSON.stringify({language: 'fr'})); "
            "c.objects.qtObj.getStatus(); c.objects.qtObj.openURL('https://example.invalid/'); });"));
        QTRY_VERIFY_WITH_TIMEOUT(debug.count() > 0 && [&] {
            for (const auto& line : debug)
                if (line.first().toString().contains(QLatin1String("setStatus ignored")))
                    return true;
            return false;
        }(), 10000);
        QTest::qWait(300);
        QCOMPARE(language.count(), 0);
        QCOMPARE(int(sent.count()), before);
        QVERIFY(!QFile::exists(opened));
    } else {
        // The other origin never heard from the view, and the server's page is still the one shown.
        QVERIFY(other.requests().isEmpty());
        QCOMPARE(plainVisits, 0);
        QCOMPARE(view.url().port(), server.baseUrl().port());
        QCOMPARE(view.url().scheme(), QStringLiteral("https"));
        QFile record(opened);
        if (toBrowser) {
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(opened), 10000);
            QVERIFY(record.open(QIODevice::ReadOnly));
            QCOMPARE(QString::fromUtf8(record.readAll()).trimmed(), elsewhere);
        } else {
            QVERIFY(!record.exists());
        }
    }
    CExternalBrowser::setProgram(previousOpener);
}

// The check behind the web view's certificate decisions: our CA's server, for its own names only.
void TestCMyWebView::certificateCheck_data()
{
    QTest::addColumn<QString>("server"); // "ours" or "other"
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("trustOurs");
    QTest::addColumn<bool>("passes");
    QTest::newRow("our server by address") << "ours" << "127.0.0.1" << true << true;
    QTest::newRow("our server by name") << "ours" << "localhost" << true << true;
    QTest::newRow("another host name") << "ours" << "update.example.org" << true << false;
    QTest::newRow("another address") << "ours" << "127.0.0.2" << true << false;
    QTest::newRow("no CA trusted") << "ours" << "127.0.0.1" << false << false;
    QTest::newRow("server of another CA") << "other" << "127.0.0.1" << true << false;
}

void TestCMyWebView::certificateCheck()
{
    QFETCH(QString, server);
    QFETCH(QString, host);
    QFETCH(bool, trustOurs);
    QFETCH(bool, passes);
    const CLocalCertificates::Files& files = server == "ours" ? m_ours : m_other;
    const QList<QSslCertificate> chain = QSslCertificate::fromPath(files.certificateFile);
    QVERIFY(!chain.isEmpty());
    const QList<QSslCertificate> trusted = trustOurs ? QSslCertificate::fromPath(m_ours.caFile) : QList<QSslCertificate>();
    QCOMPARE(CertificateCheck::chainEndsInTrustedCa(chain, trusted, host), passes);
}

void TestCMyWebView::windowsNames_data()
{
    QTest::addColumn<int>("major");
    QTest::addColumn<int>("minor");
    QTest::addColumn<bool>("workstation");
    QTest::addColumn<QString>("name");
    QTest::newRow("8.1 workstation") << 6 << 3 << true << "Windows 8.1";
    QTest::newRow("8.1 server") << 6 << 3 << false << "Windows Server 2012 R2";
    QTest::newRow("6.4: no name") << 6 << 4 << true << "";
    QTest::newRow("10.0 server") << 10 << 0 << false << "Windows Server 2016";
    QTest::newRow("10.1: no name") << 10 << 1 << true << "";
    QTest::newRow("NT 3 any minor") << 3 << 7 << true << "Windows NT 3.51";
    QTest::newRow("4.5: no name") << 4 << 5 << true << "";
    QTest::newRow("major 8") << 8 << 2 << false << "Windows";
    QTest::newRow("major 11") << 11 << 0 << true << "Windows";
}

void TestCMyWebView::windowsNames()
{
    QFETCH(int, major);
    QFETCH(int, minor);
    QFETCH(bool, workstation);
    QFETCH(QString, name);
    QCOMPARE(CMyWebPage::windowsName(major, minor, workstation), name);
}

int main(int argc, char* argv[])
{
    // The engine as root needs its sandbox off; it shares graphics contexts with the widgets.
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --disable-background-networking");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    TestCMyWebView test;
    return QTest::qExec(&test, argc, argv);
}

#include "testCMyWebView.moc"
