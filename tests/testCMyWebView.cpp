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

#include <QApplication>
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
    void certificateCheck_data();
    void certificateCheck();
    void windowsNames_data();
    void windowsNames();

private:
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
    view.setTrustedCa(m_ours.caFile);
    view.setBaseUrl(server.baseUrl().toString());
    view.resize(1024, 700);
    view.show();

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
    QSignalSpy sent(view.bridge(), &CJavaScriptBridge::isStatus);
    view.slotLoadLink(QString());
    QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), 20000);
    QCOMPARE(finished.first().first().toBool(), false);
    QVERIFY(server.requests().isEmpty());
    QCOMPARE(sent.count(), 0);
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
