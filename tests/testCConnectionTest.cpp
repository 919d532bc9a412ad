// One look at the update server through given settings: each way it can end, against real servers and
// stand-in proxies on 127.0.0.1; and the proxy dialog's Test, which tries the form's settings before they
// are taken and says what happened in the dialog's language.
#include "CConnectionTest.h"
#include "CInternetConnection.h"
#include "CLocalCertificates.h"
#include "CUpdateServer.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

class TestCConnectionTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void outcomes_data();
    void outcomes();
    void secondStartDropsTheFirst();
    void repeatedLooksKeepTheManagerAndReadTheCaAnew();
    void dialogTriesTheFormNotTheSettings();

private:
    // A port where nothing listens.
    static quint16 closedPort()
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost);
        return probe.serverPort();
    }

    QTemporaryDir m_folder;
    CLocalCertificates::Files m_ours;
    CUpdateServer m_server;
    // A stand-in proxy: answers every request with `m_proxyAnswer`, or with nothing when it is empty.
    QTcpServer m_proxy;
    QByteArray m_proxyAnswer;
};

void TestCConnectionTest::initTestCase()
{
    CLocalCertificates certificates(m_folder.filePath("certs"));
    QVERIFY2(certificates.make(), qPrintable(certificates.errorText()));
    m_ours = certificates.files();
    QVERIFY(m_server.start({m_folder.filePath("data"), m_ours.certificateFile, m_ours.keyFile, 0}));
    QVERIFY(m_proxy.listen(QHostAddress::LocalHost));
    connect(&m_proxy, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = m_proxy.nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                socket->readAll();
                if (!m_proxyAnswer.isEmpty())
                    socket->write(m_proxyAnswer);
            });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

void TestCConnectionTest::outcomes_data()
{
    QTest::addColumn<QString>("server"); // "ours", "missing page", or "closed"
    QTest::addColumn<bool>("trustOurs");
    QTest::addColumn<int>("proxy");      // 0 none, 1 a port where nothing listens, 2 the stand-in proxy
    QTest::addColumn<QByteArray>("proxyAnswer");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<int>("detail");
    QTest::newRow("reached") << "ours" << true << 0 << QByteArray() << int(CConnectionTest::Reached) << 200;
    QTest::newRow("reached, error status") << "missing page" << true << 0 << QByteArray()
                                           << int(CConnectionTest::ServerError) << 404;
    QTest::newRow("untrusted certificate") << "ours" << false << 0 << QByteArray() << int(CConnectionTest::Tls) << -1;
    QTest::newRow("nothing listens") << "closed" << true << 0 << QByteArray() << int(CConnectionTest::Refused) << -1;
    QTest::newRow("proxy not there") << "ours" << true << 1 << QByteArray() << int(CConnectionTest::ProxyRefused) << -1;
    QTest::newRow("proxy wants credentials")
        << "ours" << true << 2
        << QByteArray("HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"x\"\r\n"
                      "Content-Length: 0\r\n\r\n")
        << int(CConnectionTest::ProxyCredentials) << -1;
    QTest::newRow("proxy never answers") << "ours" << true << 2 << QByteArray() << int(CConnectionTest::Timeout) << -1;
}

void TestCConnectionTest::outcomes()
{
    QFETCH(QString, server);
    QFETCH(bool, trustOurs);
    QFETCH(int, proxy);
    QFETCH(QByteArray, proxyAnswer);
    QFETCH(int, outcome);
    QFETCH(int, detail);
    m_proxyAnswer = proxyAnswer;
    QUrl url = m_server.baseUrl();
    if (server == "missing page")
        url = url.resolved(QUrl("no/such/page.html"));
    else if (server == "closed")
        url = QUrl(QStringLiteral("https://127.0.0.1:%1/").arg(closedPort()));
    SInternetConnection settings;
    settings.type = SInternetConnection::NoProxy;
    if (proxy != 0) {
        settings.type = SInternetConnection::ManualProxy;
        settings.host = QStringLiteral("127.0.0.1");
        settings.port = proxy == 1 ? closedPort() : m_proxy.serverPort();
    }
    CConnectionTest test;
    QSignalSpy finished(&test, &CConnectionTest::finished);
    test.start(url, trustOurs ? m_ours.caFile : QString(), settings, 1500);
    QVERIFY(test.isRunning());
    QVERIFY(finished.wait(10000));
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.first().at(0).toInt(), outcome);
    if (detail >= 0)
        QCOMPARE(finished.first().at(1).toInt(), detail);
    QVERIFY(!test.isRunning());
}

// Only the last test speaks: the one it replaced says nothing, however it would have ended.
void TestCConnectionTest::secondStartDropsTheFirst()
{
    m_proxyAnswer.clear();
    SInternetConnection viaSilentProxy;
    viaSilentProxy.type = SInternetConnection::ManualProxy;
    viaSilentProxy.host = QStringLiteral("127.0.0.1");
    viaSilentProxy.port = m_proxy.serverPort();
    SInternetConnection direct;
    direct.type = SInternetConnection::NoProxy;
    CConnectionTest test;
    QSignalSpy finished(&test, &CConnectionTest::finished);
    test.start(m_server.baseUrl(), m_ours.caFile, viaSilentProxy, 500);
    test.start(m_server.baseUrl(), m_ours.caFile, direct, 5000);
    QVERIFY(finished.wait(10000));
    QTest::qWait(800); // past the first test's deadline
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.first().at(0).toInt(), int(CConnectionTest::Reached));
}

// The page's look at an absent server keeps its manager from one look to the next, but the CA file it trusts is
// taken as it is now: one replaced in between counts at the next look.
void TestCConnectionTest::repeatedLooksKeepTheManagerAndReadTheCaAnew()
{
    QTemporaryDir dir;
    CLocalCertificates other(dir.filePath("other"));
    QVERIFY2(other.make(), qPrintable(other.errorText()));
    const QString ca = dir.filePath("ca.pem");
    QVERIFY(QFile::copy(other.files().caFile, ca));
    SInternetConnection direct;
    direct.type = SInternetConnection::NoProxy;
    CConnectionTest test;
    test.setKeepManager(true);
    QSignalSpy finished(&test, &CConnectionTest::finished);
    test.start(m_server.baseUrl(), ca, direct, 5000);
    QVERIFY(finished.wait(10000));
    QCOMPARE(finished.last().at(0).toInt(), int(CConnectionTest::Tls));

    QVERIFY(QFile::remove(ca));
    QVERIFY(QFile::copy(m_ours.caFile, ca));
    test.start(m_server.baseUrl(), ca, direct, 5000);
    QVERIFY(finished.wait(10000));
    QCOMPARE(finished.last().at(0).toInt(), int(CConnectionTest::Reached));

    // The same CA and no proxy: the next look goes through the same manager.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QNetworkAccessManager* manager = test.findChild<QNetworkAccessManager*>();
    test.start(m_server.baseUrl(), ca, direct, 5000);
    QCOMPARE(test.findChildren<QNetworkAccessManager*>(), QList<QNetworkAccessManager*>{manager});
    QVERIFY(finished.wait(10000));
    QCOMPARE(finished.last().at(0).toInt(), int(CConnectionTest::Reached));
}

// Test tries what the form shows, not what OK took last, and says what it found; the settings stay as they
// were until OK.
void TestCConnectionTest::dialogTriesTheFormNotTheSettings()
{
    CInternetConnection dialog;
    dialog.slotSetLanguage(1);
    dialog.setTestTarget(m_server.baseUrl().toString(), m_ours.caFile);
    dialog.findChild<QRadioButton*>("radioButton_noProxy")->click();
    dialog.findChild<QPushButton*>("Push_onOK")->click();
    QCOMPARE(dialog.type(), int(SInternetConnection::NoProxy));
    dialog.show();
    auto* test = dialog.findChild<QPushButton*>("Push_onTest");
    QVERIFY(test);
    QCOMPARE(test->text(), QStringLiteral("&Test"));

    test->click();
    QVERIFY(!test->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(test->isEnabled(), 10000);
    QVERIFY2(dialog.testResult() ==
                 QStringLiteral("The update server %1 answered through these settings: they work.").arg(m_server.baseUrl().toString()),
             qPrintable(dialog.testResult()));

    // A manual proxy typed in, not taken: Test tries it.
    dialog.findChild<QRadioButton*>("radioButton_manualProxy")->click();
    dialog.findChild<QLineEdit*>("Edit_proxyHost")->setText(QStringLiteral("127.0.0.1"));
    dialog.findChild<QLineEdit*>("Edit_proxyPort")->setText(QString::number(closedPort()));
    dialog.slotSetLanguage(2);
    test->click();
    QTRY_VERIFY_WITH_TIMEOUT(test->isEnabled(), 10000);
    QVERIFY2(dialog.testResult().contains(QLatin1String("Le proxy est injoignable")), qPrintable(dialog.testResult()));
    QCOMPARE(dialog.type(), int(SInternetConnection::ManualProxy)); // the choice is the form's...
    dialog.reject();
    QCOMPARE(dialog.type(), int(SInternetConnection::NoProxy)); // ...and Cancel puts back what OK took
}

QTEST_MAIN(TestCConnectionTest)
#include "testCConnectionTest.moc"
