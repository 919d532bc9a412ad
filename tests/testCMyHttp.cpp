// The HTTP client against the reference update server on 127.0.0.1: what goes on the wire, what comes
// back, and the watchdog, errors, redirects, certificates and proxies.
#include "CLocalCertificates.h"
#include "CMyHttp.h"
#include "CSampleData.h"
#include "CUpdateServer.h"
#include "SampleServer.h"
#include "TestSupport.h"
#include "Timing.h"

#include <QCryptographicHash>
#include <QFile>
#include <QHostInfo>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Each test builds its ScaledTime from this factor in init and drops it in cleanup. Intervals read
// through Timing::ms then come out at this fraction, so a wait of 40 watchdog periods takes 800 ms
// rather than 40 s.
constexpr double kScale = 0.02; // a watchdog second is 20 ms

// Returns the lowercase hex text of the MD5 of the bytes, which is 32 characters long. The tests
// hand it to the client as the account digest and then search the log and the error texts for it.
QString md5Hex(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

// Gives an empty array when the file cannot be opened, so a comparison against a missing file
// fails unless the other side is empty too.
QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Turns one argument of every recorded emission into an int, in the order of emission. For
// example, emissions (1, …) and (2, …) give {1, 2}. A value that is not numeric becomes 0.
QList<int> ints(const QSignalSpy& spy, int column = 0)
{
    QList<int> list;
    for (const auto& args : spy)
        list << args.at(column).toInt();
    return list;
}

// A proxy that records what it is asked and either answers every request itself or never answers.
class TestProxy : public QObject
{
public:
    // Listens on the loopback on a port the system picks. The server itself is kept off any
    // application proxy, so a test that sets one cannot route the proxy through itself.
    explicit TestProxy(bool answer)
        : m_answer(answer)
    {
        m_server.setProxy(QNetworkProxy::NoProxy);
        m_server.listen(QHostAddress::LocalHost);
        // Takes every pending connection on each signal, because several connections can queue up
        // before the slot runs.
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
                    const QByteArray head = socket->readAll();
                    requestLines << head.left(head.indexOf("\r\n"));
                    if (m_answer)
                        socket->write("HTTP/1.1 200 OK\r\nContent-Length: 13\r\nConnection: close\r\n\r\nby the proxy.");
                });
            }
        });
    }
    // This is 0 when listen failed, so a test using it would point the client at no proxy.
    quint16 port() const { return m_server.serverPort(); }
    // Public so that tests can read what the client asked the proxy for.
    QList<QByteArray> requestLines;

private:
    QTcpServer m_server;
    bool m_answer;
};

} // namespace

// Every test slot runs between init and cleanup, so each one gets a fresh server, client and time
// scale. The certificates are made once for the whole run.
class TestCMyHttp : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void loginPost();
    void getWithAndWithoutLoginQuery_data();
    void getWithAndWithoutLoginQuery();
    void userAgentAndCookies();
    void firmwareBytesAsTheyCame();
    void downloadIntoTheWorkingFolder();
    void eepromPostAndGet();
    void delayedDataStopsTheWatchdog();
    void stalledRequestIsResentThenGivenUp();
    void catalogueThroughManualProxyKeepsTrying();
    void closedConnectionIs500();
    void failedRequestIsNotSentAgainOnItsOwn_data();
    void failedRequestIsNotSentAgainOnItsOwn();
    void eepromDeadlineIs501();
    void redirect_data();
    void redirect();
    void noCredentialInTheLog_data();
    void noCredentialInTheLog();
    void answerSizeLimits_data();
    void answerSizeLimits();
    void trickleEndsAtTheDeadline();
    void certificates_data();
    void certificates();
    void manualHttpProxyCarriesTheRequest();

private:
    // Starts a request of `kind` and waits for its end: the text, or an empty text when an error came.
    QString fetch(int kind, const QString& path);

    // Holds the generated certificates and the sample server's folders. It is removed when the
    // test object is destroyed.
    QTemporaryDir m_folder;
    // The client trusts this authority from init onward. The server started in init presents a
    // certificate issued by it.
    CLocalCertificates::Files m_ours;
    // Used only by the certificates test, to start a second server whose chain ends in a different
    // authority.
    CLocalCertificates::Files m_other;
    // These are reset in cleanup in the order client, server, time. The client goes first so that
    // no request of it outlives the server.
    std::unique_ptr<ScaledTime> m_time;
    std::unique_ptr<CUpdateServer> m_server;
    std::unique_ptr<CMyHttp> m_http;
};

// QVERIFY2 returns at the first failure, so if the first authority cannot be made, the second is
// not tried.
void TestCMyHttp::initTestCase()
{
    CLocalCertificates certificates(m_folder.filePath("certs"));
    QVERIFY2(certificates.make(CLocalCertificates::Authority::Ours), qPrintable(certificates.errorText()));
    QVERIFY2(certificates.make(CLocalCertificates::Authority::Other), qPrintable(certificates.errorText()));
    m_ours = certificates.files(CLocalCertificates::Authority::Ours);
    m_other = certificates.files(CLocalCertificates::Authority::Other);
}

// Starts the sample server with our certificate and key. The client is built to talk to it and to
// trust our CA file. A failure here fails the test before its body runs.
void TestCMyHttp::init()
{
    m_time = std::make_unique<ScaledTime>(kScale);
    m_server = std::make_unique<CUpdateServer>();
    QString error;
    QVERIFY2(SampleServer::start(*m_server, m_folder.path(), m_ours, &error), qPrintable(error));
    m_http = SampleServer::client(*m_server, m_folder.path(), m_ours.caFile);
}

// Puts the process-wide proxy settings back to no proxy, so a proxy test cannot leak into the next
// one.
void TestCMyHttp::cleanup()
{
    m_http.reset();
    m_server.reset();
    m_time.reset();
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    QNetworkProxyFactory::setUseSystemConfiguration(false);
}

// The spies exist before the request starts, so a signal emitted during httpRequest itself is
// still caught.
QString TestCMyHttp::fetch(int kind, const QString& path)
{
    QSignalSpy done(m_http.get(), &CMyHttp::emitHttpReceiveCompleted);
    QSignalSpy failed(m_http.get(), &CMyHttp::emitHttpError);
    m_http->setHttpGetVar(kind);
    m_http->httpRequest(path, SInternetConnection::NoProxy);
    // Processes events for up to 30 s of real time. "<nothing>" marks a request that never ended,
    // so callers can tell it apart from the empty text an error gives.
    if (!QTest::qWaitFor([&] { return !done.isEmpty() || !failed.isEmpty(); }, 30000))
        return QStringLiteral("<nothing>");
    // This is the first argument of the first completion. When only the error signal came, the
    // result is an empty text.
    return done.isEmpty() ? QString() : done.first().first().toString();
}

void TestCMyHttp::loginPost()
{
    // The client is given the digest, not the password, as its login secret.
    const QString digest = md5Hex(CUpdateServer::AccountPassword);
    m_http->setLogin(QLatin1String(CUpdateServer::AccountEmail), digest);
    const QString answer = fetch(CMyHttp::Login, "xml/1.0/httppost");
    QVERIFY2(answer.contains("errors=\"0\""), qPrintable(answer));
    const CUpdateServer::Seen seen = m_server->requests().last();
    QCOMPARE(seen.method, QByteArray("POST"));
    // The client sends the login path with ".xml/" appended: "xml/1.0/httppost" arrives as
    // "xml/1.0/httppost.xml/".
    QCOMPARE(seen.path, QStringLiteral("xml/1.0/httppost.xml/"));
    // A blank first, a newline last, the e-mail's '@' encoded as a form field.
    QCOMPARE(seen.body, " action=login&email=tech%40example.org&md5password=" + digest.toLatin1() + "\n");
    QCOMPARE(seen.header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
    QCOMPARE(m_http->getHttpGetVar(), int(CMyHttp::Login)); // kept until the receiver resets it
}

void TestCMyHttp::getWithAndWithoutLoginQuery_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("query");
    // Form encoding: the space becomes %20, '@' becomes %40 and '&' becomes %26, so the password
    // "p&w" cannot split the query.
    QTest::newRow("catalogue, both set") << 3 << "a b@x.org" << "p&w" << "email=a%20b%40x.org&password=p%26w";
    // A query is only added when both the e-mail and the password are set. With either one empty,
    // the server sees no query at all.
    QTest::newRow("catalogue, no password") << 3 << "a@x.org" << "" << "";
    QTest::newRow("catalogue, no e-mail") << 3 << "" << "pw" << "";
    QTest::newRow("include file, both set") << 1 << "a@x.org" << "pw" << "email=a%40x.org&password=pw";
    QTest::newRow("kind 0 as kind 1") << 0 << "a@x.org" << "pw" << "email=a%40x.org&password=pw";
}

void TestCMyHttp::getWithAndWithoutLoginQuery()
{
    QFETCH(int, kind);
    QFETCH(QString, email);
    QFETCH(QString, password);
    QFETCH(QString, query);
    m_http->setLogin(email, password);
    // Rows of kind 3 fetch the catalogue and the others fetch the include file. The expected text
    // is that file under data/ in the temporary folder, which is where the sample server reads
    // from.
    const QString path = kind == 3 ? QString::fromLatin1(CSampleData::ProgramCataloguePath) : CSampleData::includePath();
    const QString text = fetch(kind, path);
    QCOMPARE(text.toLatin1(), fileBytes(m_folder.filePath("data/" + path)));
    const CUpdateServer::Seen seen = m_server->requests().last();
    QCOMPARE(seen.method, QByteArray("GET"));
    QCOMPARE(seen.path, path);
    QCOMPARE(seen.query, query);
    QCOMPARE(seen.header("Content-Type"), QByteArray("application/x-www-form-urlencoded")); // on a GET too
}

void TestCMyHttp::userAgentAndCookies()
{
    m_http->setOsName("Debian GNU/Linux 12");
    m_http->setServiceNumber("0a1b045ce107d28d");
    m_http->setCookies({QNetworkCookie("session", "abc123"), QNetworkCookie("lang", "fr")});
    fetch(CMyHttp::Xml, CSampleData::ProgramCataloguePath);
    const CUpdateServer::Seen seen = m_server->requests().last();
    // Built from a fixed name and version, the OS name in parentheses, then a space and the
    // service number.
    QCOMPARE(seen.header("User-Agent"), QByteArray("Ovelia Tarvex Manager/4.51 (Debian GNU/Linux 12) 0a1b045ce107d28d"));
    // The cookies are joined with "; " in the order they were given.
    QCOMPARE(seen.header("Cookie"), QByteArray("session=abc123; lang=fr"));

    // Until the page names the system, the parentheses stay empty.
    CMyHttp fresh;
    // A client with no service number still ends in the space that would separate it.
    QCOMPARE(fresh.userAgent(), QStringLiteral("Ovelia Tarvex Manager/4.51 () "));
}

// The firmware file reaches its decoder as the bytes that came, with no text in between, and no text copy
// of the body is made beside them.
void TestCMyHttp::firmwareBytesAsTheyCame()
{
    // The first firmware sample. Its body is the reference for the bytes the client keeps.
    const CSampleData::Firmware firmware = CSampleData::firmware().first();
    const QString text = fetch(CMyHttp::Bin, firmware.path);
    QCOMPARE(m_http->responseBytes(), firmware.body);
    // Only the first 80 characters go into the failure message, so a binary body cannot flood the
    // log.
    QVERIFY2(text.isEmpty(), qPrintable(text.left(80)));
}

void TestCMyHttp::downloadIntoTheWorkingFolder()
{
    // A stale file is placed where the download will land; its folder is created first if needed.
    QFile stale(m_http->downloadFilePath());
    QDir().mkpath(QFileInfo(stale).absolutePath());
    QVERIFY(stale.open(QIODevice::WriteOnly));
    stale.write(QByteArray(20000, 'x')); // longer than the download: it must be replaced, not overwritten in part
    stale.close();
    // File requests take a full URL, the server's base plus the installer path, rather than a path
    // relative to the domain.
    const QString text = fetch(CMyHttp::File, m_server->baseUrl().toString() + CSampleData::InstallerPath);
    // A finished file download is reported with the text "EXE" rather than with its content.
    QCOMPARE(text, QStringLiteral("EXE"));
    QCOMPARE(fileBytes(m_http->downloadFilePath()), CSampleData::installer());
    // The download always lands under one fixed name in work/temp inside the client's folder.
    QVERIFY(m_http->downloadFilePath().endsWith("/work/temp/copynewtarvex.bat"));
    // The downloaded body goes to the file only; nothing of it stays in memory.
    QVERIFY(m_http->responseBytes().isEmpty());
}

void TestCMyHttp::eepromPostAndGet()
{
    const QString serial = CSampleData::unitIdText();
    // The first argument is the unit's serial and the second is the EEPROM text to post.
    m_http->setPostData(serial, "[<Data>;<0x00>;<1>;<abc>;0x01020304]");
    QSignalSpy debug(m_http.get(), &CMyHttp::emitDebug);
    // No path is given: the address is derived from the serial, and the server sees
    // "<serial>.eeprom".
    QCOMPARE(fetch(CMyHttp::PostEeprom, QString()), QStringLiteral("OK"));
    // The client appends a newline to the posted text.
    QCOMPARE(m_server->requests().last().body, QByteArray("[<Data>;<0x00>;<1>;<abc>;0x01020304]\n"));
    QCOMPARE(m_server->requests().last().path, serial + ".eeprom");
    // With empty data the same serial is used for the read.
    m_http->setPostData(serial, QString());
    // The read gives back what the post stored, without the newline the post added.
    QCOMPARE(fetch(CMyHttp::GetEeprom, QString()), QStringLiteral("[<Data>;<0x00>;<1>;<abc>;0x01020304]"));
    bool logged = false;
    // The client logs the full address of the read; it starts with the https scheme and the
    // loopback address.
    for (const auto& args : debug)
        logged = logged || args.at(0).toString().startsWith("\nGet_EEprom_content: https://127.0.0.1:");
    QVERIFY(logged);
}

// Data after a few seconds: the watchdog stops at the first bytes and nothing is sent again.
void TestCMyHttp::delayedDataStopsTheWatchdog()
{
    // One watchdog period in scaled milliseconds, which the file's comments call a second.
    const int second = Timing::ms(Timing::Interval::HttpWatchdogPeriod);
    // The server holds back its first byte for five periods, so the watchdog sees that long a
    // silence before the data.
    m_server->setFault(CSampleData::ProgramCataloguePath, CUpdateServer::Fault::DelayFirstByte, 5 * second);
    QSignalSpy ticks(m_http.get(), &CMyHttp::emitHttpConnectionRetry);
    QSignalSpy resent(m_http.get(), &CMyHttp::emitHttpRetryDownload);
    QVERIFY(fetch(CMyHttp::Xml, CSampleData::ProgramCataloguePath).contains("<current_version>"));
    // Forty more periods pass after the answer, long enough for a resend or a late tick to show.
    runEventLoopFor(40 * second);
    QCOMPARE(resent.count(), 0);
    QCOMPARE(m_server->requests().size(), 1);
    // Ticks while nothing came, none once the data flowed.
    QVERIFY2(ticks.count() >= 3 && ticks.count() < CMyHttp::ResendWithoutData / 2, qPrintable(QString::number(ticks.count())));
    // Ticks count seconds of silence starting at 1.
    QCOMPARE(ints(ticks).first(), 1);
}

// No data at all: sent again at 31 s, twice; the third time the request is given up and the caller told.
void TestCMyHttp::stalledRequestIsResentThenGivenUp()
{
    m_server->setFault(CSampleData::includePath(), CUpdateServer::Fault::StallWithoutData);
    QSignalSpy resent(m_http.get(), &CMyHttp::emitHttpRetryDownload);
    QSignalSpy ticks(m_http.get(), &CMyHttp::emitHttpConnectionRetry);
    QSignalSpy failed(m_http.get(), &CMyHttp::emitHttpError);
    // The request is started by hand because the test needs the resend and tick spies running
    // before it starts.
    m_http->setHttpGetVar(CMyHttp::Inc);
    m_http->httpRequest(CSampleData::includePath(), SInternetConnection::NoProxy);
    // Even with about 31 scaled seconds per attempt (31 × 20 ms = 620 ms), three attempts take
    // about 1.9 s, well under the 10 s limit.
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 10000);
    // The resends are numbered 1 and 2, and there is no third resend.
    QCOMPARE(ints(resent), (QList<int>{1, 2}));
    // The give-up is reported as code 500 with TimeoutError as its second argument.
    QCOMPARE(ints(failed), QList<int>{500});
    QCOMPARE(failed.first().at(1).toInt(), int(QNetworkReply::TimeoutError));
    QCOMPARE(m_http->getHttpGetVar(), int(CMyHttp::None));
    // The server saw three requests: the original one plus two resends.
    QCOMPARE(m_server->requests().size(), 3);
    // An include file reports only its first second.
    QVERIFY(!ticks.isEmpty());
    for (int seconds : ints(ticks))
        QCOMPARE(seconds, 1);
    // After the give-up, 80 more periods bring no tick, no second error and no new request.
    const int before = int(ticks.count());
    runEventLoopFor(80 * Timing::ms(Timing::Interval::HttpWatchdogPeriod));
    QCOMPARE(int(ticks.count()), before);
    QCOMPARE(failed.count(), 1);
    QCOMPARE(m_server->requests().size(), 3);
}

// The program's own catalogue through a manual proxy is tried again and again.
void TestCMyHttp::catalogueThroughManualProxyKeepsTrying()
{
    // This proxy never answers, so every attempt made through it stalls.
    TestProxy proxy(false);
    QSignalSpy resent(m_http.get(), &CMyHttp::emitHttpRetryDownload);
    QSignalSpy failed(m_http.get(), &CMyHttp::emitHttpError);
    m_http->setHttpGetVar(CMyHttp::Xml);
    // The last argument is passed as false in both proxy tests. The empty strings are the proxy's
    // user and password.
    m_http->httpRequestWithProxy(CMyHttp::CatalogueOfTheProgram, SInternetConnection::ManualProxy, "127.0.0.1", proxy.port(),
                                 QString(), QString(), false);
    // Unlike the include file, which gives up after two resends, this request keeps being resent;
    // four resends are awaited here.
    QTRY_VERIFY_WITH_TIMEOUT(resent.count() >= 4, 20000);
    QCOMPARE(ints(resent).mid(0, 4), (QList<int>{1, 2, 3, 4}));
    QCOMPARE(failed.count(), 0);
    QVERIFY(proxy.requestLines.size() >= 4);
    // The target is https, so the client asks the proxy for a tunnel with CONNECT instead of
    // sending the request itself.
    QVERIFY2(proxy.requestLines.first().startsWith("CONNECT 127.0.0.1:"), proxy.requestLines.first().constData());
    QCOMPARE(m_http->appliedProxyType(), int(SInternetConnection::ManualProxy));
    // Until the request's deadline: then it is over, and the client is free.
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 3 * Timing::ms(Timing::Interval::HttpRequestDeadline));
    QCOMPARE(failed.first().at(1).toInt(), int(QNetworkReply::TimeoutError));
    QCOMPARE(m_http->getHttpGetVar(), int(CMyHttp::None));
}

void TestCMyHttp::closedConnectionIs500()
{
    // The server cuts the connection partway through the body.
    m_server->setFault(CSampleData::ProgramCataloguePath, CUpdateServer::Fault::CloseMidBody);
    QSignalSpy failed(m_http.get(), &CMyHttp::emitHttpError);
    QSignalSpy done(m_http.get(), &CMyHttp::emitHttpReceiveCompleted);
    QCOMPARE(fetch(CMyHttp::Xml, CSampleData::ProgramCataloguePath), QString());
    QCOMPARE(ints(failed), QList<int>{500});
    // The second argument carries the network error behind the 500 code.
    QCOMPARE(failed.first().at(1).toInt(), int(QNetworkReply::RemoteHostClosedError));
    QCOMPARE(m_http->getHttpGetVar(), int(CMyHttp::None));
    // The same 500 code is kept for the caller to read after the signal.
    QCOMPARE(m_http->lastErrorCode(), 500);
    QCOMPARE(done.count(), 0);
}

// A failed request is over for its caller: the watchdog neither sends it again nor reports it later, where
// its error would land on whatever the caller does next (a flash, say).
void TestCMyHttp::failedRequestIsNotSentAgainOnItsOwn_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("fault");
    const QString catalogue = QString::fromLatin1(CSampleData::ProgramCataloguePath);
    // This fault is used by two rows: a catalogue and an include file fetched as Bin.
    const int bare = int(CUpdateServer::Fault::Error500WithoutBody);
    QTest::newRow("catalogue, 500 without body") << int(CMyHttp::Xml) << catalogue << bare;
    QTest::newRow("catalogue, 500") << int(CMyHttp::Xml) << catalogue << int(CUpdateServer::Fault::Error500);
    QTest::newRow("catalogue, connection closed") << int(CMyHttp::Xml) << catalogue << int(CUpdateServer::Fault::CloseMidBody);
    QTest::newRow("file, 500 without body") << int(CMyHttp::Bin) << CSampleData::includePath() << bare;
}

void TestCMyHttp::failedRequestIsNotSentAgainOnItsOwn()
{
    QFETCH(int, kind);
    QFETCH(QString, path);
    QFETCH(int, fault);
    m_server->setFault(path, CUpdateServer::Fault(fault));
    QSignalSpy failed(m_http.get(), &CMyHttp::emitHttpError);
    QSignalSpy resent(m_http.get(), &CMyHttp::emitHttpRetryDownload);
    QSignalSpy ticks(m_http.get(), &CMyHttp::emitHttpConnectionRetry);
    QCOMPARE(fetch(kind, path), QString());
    QCOMPARE(ints(failed), QList<int>{500});
    QCOMPARE(m_http->getHttpGetVar(), int(CMyHttp::None));
    const int ticksAtFailure = int(ticks.count());
    // Waits five periods past the ResendAlways count, so any resend or late report would have
    // shown by then.
    runEventLoopFor((CMyHttp::ResendAlways + 5) * Timing::ms(Timing::Interval::HttpWatchdogPeriod));
    QCOMPARE(resent.count(), 0);
    QCOMPARE(failed.count(), 1);
    // No tick comes after the failure, which shows the watchdog stopped with the request.
    QCOMPARE(int(ticks.count()), ticksAtFailure);
    // Only the first request ever reached the server.
    QCOMPARE(m_server->requests().size(), 1);
    QCOMPARE(m_http->getHttpGetVar(), int(CMyHttp::None));
}

// The deadline ends the download: the caller is told once, the client is free, and an answer that would
// come later is never announced.
void TestCMyHttp::eepromDeadlineIs501()
{
    const QString serial = CSampleData::unitIdText();
    // Stalls the read of this unit's EEPROM so that only the deadline can end it.
    m_server->setFault(serial + ".eeprom", CUpdateServer::Fault::StallWithoutData);
    m_http->setPostData(serial, QString());
    QSignalSpy failed(m_http.get(), &CMyHttp::emitHttpError);
    QSignalSpy done(m_http.get(), &CMyHttp::emitHttpReceiveCompleted);
    m_http->setHttpGetVar(CMyHttp::GetEeprom);
    m_http->httpRequest(QString(), SInternetConnection::NoProxy);
    QTRY_VERIFY_WITH_TIMEOUT(!failed.isEmpty(), 10000);
    // The EEPROM deadline is reported with code 501, not with the 500 used for the other failures.
    QCOMPARE(ints(failed), QList<int>{501});
    QCOMPARE(m_http->getHttpGetVar(), int(CMyHttp::None));
    // The server answers what it held back: nobody is listening any more.
    m_server->clearFaults();
    // Waits a whole further EEPROM deadline, during which the held-back answer is free to arrive.
    runEventLoopFor(Timing::ms(Timing::Interval::EepromDeadline));
    QCOMPARE(done.count(), 0);
    QCOMPARE(failed.count(), 1);
}

void TestCMyHttp::redirect_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("accept");
    // Only the catalogue row answers Yes; the other kinds are checked for a declined redirect.
    QTest::newRow("catalogue, answered No") << int(CMyHttp::Xml) << false;
    QTest::newRow("firmware, answered No") << int(CMyHttp::Bin) << false;
    QTest::newRow("self-update file, answered No") << int(CMyHttp::File) << false;
    QTest::newRow("catalogue, answered Yes") << int(CMyHttp::Xml) << true;
}

// A redirect is followed only when the question says Yes; declined, the request ends there and then with an
// error the caller hears, and the client is free for the next one.
void TestCMyHttp::redirect()
{
    QFETCH(int, kind);
    QFETCH(bool, accept);
    // Picks the path the server redirects away from, according to the kind.
    const QString served = kind == CMyHttp::Xml   ? QString::fromLatin1(CSampleData::ProgramCataloguePath)
                           : kind == CMyHttp::Bin ? CSampleData::firmware().first().path
                                                  : QString::fromLatin1(CSampleData::InstallerPath);
    // A File request needs a full URL, as in downloadIntoTheWorkingFolder.
    const QString path = kind == CMyHttp::File ? m_server->baseUrl().toString() + served : served;
    const QString target = m_server->baseUrl().toString() + CSampleData::includePath();
    // The served path redirects to the include file's full URL, so a followed redirect ends at the
    // include file.
    m_server->setFault(served, CUpdateServer::Fault::Redirect, 0, target, 1);
    QList<QUrl> asked;
    // The question receives the target URL; it records it and returns the row's answer.
    m_http->setRedirectQuestion([&](const QUrl& url) {
        asked << url;
        return accept;
    });
    QSignalSpy done(m_http.get(), &CMyHttp::emitHttpReceiveCompleted);
    QSignalSpy failed(m_http.get(), &CMyHttp::emitHttpError);
    QSignalSpy resent(m_http.get(), &CMyHttp::emitHttpRetryDownload);
    m_http->setHttpGetVar(kind);
    m_http->httpRequest(path, SInternetConnection::NoProxy);
    // The question is asked exactly once, for the redirect's target.
    QTRY_COMPARE(asked.size(), 1);
    QCOMPARE(asked.first(), QUrl(target));
    if (accept) {
        QTRY_COMPARE(done.count(), 1);
        QCOMPARE(done.first().first().toString().toLatin1(), fileBytes(m_folder.filePath("data/" + CSampleData::includePath())));
        QCOMPARE(m_server->requests().last().path, CSampleData::includePath());
        return;
    }
    QTRY_COMPARE(failed.count(), 1);
    QCOMPARE(failed.first().at(0).toInt(), 500);
    // A declined redirect is reported as code 500 with OperationCanceledError.
    QCOMPARE(failed.first().at(1).toInt(), int(QNetworkReply::OperationCanceledError));
    QCOMPARE(resent.count(), 0);
    QCOMPARE(done.count(), 0);
    // The target was never fetched: the only request is the redirected one.
    QCOMPARE(m_server->requests().size(), 1);
    QCOMPARE(m_http->getHttpGetVar(), int(CMyHttp::None));
    // The client is free at once: the next request succeeds. Afterward, no late error and no
    // further request follows.
    QVERIFY(fetch(CMyHttp::Xml, CSampleData::ProgramCataloguePath).contains("<current_version>"));
    runEventLoopFor((CMyHttp::ResendAlways + 5) * Timing::ms(Timing::Interval::HttpWatchdogPeriod));
    QCOMPARE(failed.count(), 1);
    QCOMPARE(m_server->requests().size(), 2);
}

// The account digest rides in every request's query and in the login form; whatever the server answers, no
// line of the log, and no error text (the window logs those), shows it.
void TestCMyHttp::noCredentialInTheLog_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("fault");
    QTest::addColumn<bool>("followRedirect");
    const QString catalogue = QString::fromLatin1(CSampleData::ProgramCataloguePath);
    const int none = int(CUpdateServer::Fault::None);
    const int redirect = int(CUpdateServer::Fault::Redirect);
    QTest::newRow("catalogue answered") << int(CMyHttp::Xml) << catalogue << none << false;
    QTest::newRow("catalogue not found") << int(CMyHttp::Xml) << QStringLiteral("firmware/all/missing.xml") << none << false;
    QTest::newRow("firmware not found") << int(CMyHttp::Bin) << QStringLiteral("firmware/x/missing.bin") << none << false;
    QTest::newRow("catalogue, 500") << int(CMyHttp::Xml) << catalogue << int(CUpdateServer::Fault::Error500) << false;
    QTest::newRow("catalogue, connection closed") << int(CMyHttp::Xml) << catalogue << int(CUpdateServer::Fault::CloseMidBody) << false;
    QTest::newRow("redirect followed") << int(CMyHttp::Xml) << catalogue << redirect << true;
    QTest::newRow("redirect declined") << int(CMyHttp::Xml) << catalogue << redirect << false;
    QTest::newRow("login answered") << int(CMyHttp::Login) << QStringLiteral("xml/1.0/httppost") << none << false;
    QTest::newRow("login, 500") << int(CMyHttp::Login) << QStringLiteral("xml/1.0/httppost") << int(CUpdateServer::Fault::Error500) << false;
}

void TestCMyHttp::noCredentialInTheLog()
{
    QFETCH(int, kind);
    QFETCH(QString, path);
    QFETCH(int, fault);
    QFETCH(bool, followRedirect);
    const QString digest = md5Hex(CUpdateServer::AccountPassword);
    m_http->setLogin(QLatin1String(CUpdateServer::AccountEmail), digest);
    m_http->setRedirectQuestion([&](const QUrl&) { return followRedirect; });
    // A server that sends the query back in the address it redirects to.
    const QString target = m_server->baseUrl().toString() + CSampleData::includePath() + "?email=tech%40example.org&password=" + digest;
    // For a login, the fault must sit on the path as the server sees it, with ".xml/" appended, as
    // loginPost shows.
    const QString faultPath = kind == CMyHttp::Login ? QStringLiteral("xml/1.0/httppost.xml/") : path;
    m_server->setFault(faultPath, CUpdateServer::Fault(fault), 0, target, 1);
    QSignalSpy debug(m_http.get(), &CMyHttp::emitDebug);
    QSignalSpy failed(m_http.get(), &CMyHttp::emitHttpError);
    const QString text = fetch(kind, path);
    // The request ended one way or another, rather than running out the 30 s wait.
    QVERIFY(text != QStringLiteral("<nothing>"));
    // Leaves time for anything logged late, such as a watchdog message.
    runEventLoopFor(5 * Timing::ms(Timing::Interval::HttpWatchdogPeriod));
    // Confirms the digest really went out, in the query or in the login body; without it, the log
    // checks below would prove nothing.
    QVERIFY(m_server->requests().last().query.contains(digest) || m_server->requests().last().body.contains(digest.toLatin1()));
    QStringList lines;
    for (const auto& args : debug)
        lines << args.at(0).toString();
    for (const auto& args : failed) {
        // The third argument of an error is its text, which must not be empty.
        QVERIFY(!args.at(2).toString().isEmpty());
        lines << args.at(2).toString();
    }
    QVERIFY(!lines.isEmpty());
    // What went wrong still names the file.
    if (path.contains("missing"))
        QVERIFY2(failed.value(0).value(2).toString().contains(path), qPrintable(failed.value(0).value(2).toString()));
    for (const QString& line : lines) {
        // Checked case-insensitively, so the digest cannot hide in a log line as uppercase hex.
        QVERIFY2(!line.contains(digest, Qt::CaseInsensitive), qPrintable(line));
        QVERIFY2(!line.contains("md5password=" + digest), qPrintable(line));
    }
}

// An answer longer than the request allows is cut off as soon as that shows, whether the server announced its
// length or not: the caller hears of it and the client is free. The caller's limit holds for one request.
void TestCMyHttp::answerSizeLimits_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("fault");
    QTest::addColumn<qint64>("bodySize");
    QTest::addColumn<qint64>("limit"); // the caller's; 0: none
    QTest::addColumn<bool>("passes");
    const int announced = int(CUpdateServer::Fault::HugeBody);
    const int unannounced = int(CUpdateServer::Fault::HugeBodyUnannounced);
    // 2^30 bytes, far above any cap these rows reach.
    const qint64 GiB = qint64(1) << 30;
    QTest::newRow("firmware, over the cap, announced") << int(CMyHttp::Bin) << announced << GiB << qint64(0) << false;
    QTest::newRow("firmware, over the cap, not announced")
        << int(CMyHttp::Bin) << unannounced << CMyHttp::MaxAnswerInMemory + (1 << 20) << qint64(0) << false;
    QTest::newRow("firmware, over the caller's limit, announced") << int(CMyHttp::Bin) << announced << qint64(1 << 20) << qint64(4000) << false;
    QTest::newRow("firmware, over the caller's limit, not announced") << int(CMyHttp::Bin) << unannounced << qint64(1 << 20) << qint64(4000) << false;
    // The limit is inclusive: a 4000-byte body under a 4000-byte limit passes.
    QTest::newRow("firmware, the caller's limit exactly") << int(CMyHttp::Bin) << unannounced << qint64(4000) << qint64(4000) << true;
    QTest::newRow("catalogue, over the caller's limit") << int(CMyHttp::Xml) << announced << qint64(1 << 20) << qint64(4000) << false;
    QTest::newRow("self-update file, over its cap, announced") << int(CMyHttp::File) << announced << GiB << qint64(0) << false;
}

void TestCMyHttp::answerSizeLimits()
{
    QFETCH(int, kind);
    QFETCH(int, fault);
    QFETCH(qint64, bodySize);
    QFETCH(qint64, limit);
    QFETCH(bool, passes);
    const CSampleData::Firmware firmware = CSampleData::firmware().first();
    // The firmware must be longer than 4000 bytes, so that the full fetch at the end really
    // exceeds the earlier limit. That shows the limit covered only one request.
    QVERIFY(firmware.body.size() > 4000);
    const QString served = kind == CMyHttp::Xml   ? QString::fromLatin1(CSampleData::ProgramCataloguePath)
                           : kind == CMyHttp::Bin ? firmware.path
                                                  : QString::fromLatin1(CSampleData::InstallerPath);
    const QString path = kind == CMyHttp::File ? m_server->baseUrl().toString() + served : served;
    // Gives the served path a body of bodySize bytes, announced or not according to the fault.
    m_server->setFault(served, CUpdateServer::Fault(fault), 0, QString(), 1, bodySize);
    // Rows with 0 leave the caller's limit unset, so only the client's own caps apply.
    if (limit > 0)
        m_http->setAnswerSizeLimit(limit);
    QSignalSpy failed(m_http.get(), &CMyHttp::emitHttpError);
    const QString text = fetch(kind, path);
    QVERIFY(text != QStringLiteral("<nothing>"));
    if (passes) {
        QCOMPARE(failed.count(), 0);
        QCOMPARE(qint64(m_http->responseBytes().size()), bodySize);
    } else {
        QCOMPARE(ints(failed), QList<int>{500});
        QCOMPARE(failed.first().at(1).toInt(), int(QNetworkReply::OperationCanceledError));
        QVERIFY2(failed.first().at(2).toString().contains("larger"), qPrintable(failed.first().at(2).toString()));
        // The bytes kept never exceed the limit that applied: the caller's limit if one was set,
        // otherwise MaxAnswerInMemory.
        QVERIFY(m_http->responseBytes().size() <= (limit > 0 ? limit : CMyHttp::MaxAnswerInMemory));
        if (kind == CMyHttp::File)
            QVERIFY(QFileInfo(m_http->downloadFilePath()).size() <= CMyHttp::MaxDownloadToFile);
        QCOMPARE(m_http->getHttpGetVar(), int(CMyHttp::None));
    }
    // The next request, longer than that limit, is free to come whole.
    QCOMPARE(fetch(CMyHttp::Bin, firmware.path), QString());
    QCOMPARE(m_http->responseBytes(), firmware.body);
}

// An answer that keeps coming a byte at a time ends at the request's deadline, and is not sent again.
void TestCMyHttp::trickleEndsAtTheDeadline()
{
    const CSampleData::Firmware firmware = CSampleData::firmware().first();
    const int second = Timing::ms(Timing::Interval::HttpWatchdogPeriod);
    // At one byte per period the body could not finish before the deadline. For example, a 120 s
    // deadline would need a body of more than 240 bytes.
    QVERIFY(firmware.body.size() > 2 * Timing::baseMs(Timing::Interval::HttpRequestDeadline) / 1000);
    // The server sends the body a byte at a time, one watchdog period apart.
    m_server->setFault(firmware.path, CUpdateServer::Fault::Trickle, second, QString(), 1);
    QSignalSpy failed(m_http.get(), &CMyHttp::emitHttpError);
    QSignalSpy done(m_http.get(), &CMyHttp::emitHttpReceiveCompleted);
    QSignalSpy resent(m_http.get(), &CMyHttp::emitHttpRetryDownload);
    m_http->setHttpGetVar(CMyHttp::Bin);
    m_http->httpRequest(firmware.path, SInternetConnection::NoProxy);
    // Waits up to three deadlines of real time for the TimeoutError.
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 3 * Timing::ms(Timing::Interval::HttpRequestDeadline));
    QCOMPARE(failed.first().at(0).toInt(), 500);
    QCOMPARE(failed.first().at(1).toInt(), int(QNetworkReply::TimeoutError));
    QCOMPARE(done.count(), 0);
    // A trickle counts as data flowing, so the watchdog never resends; there is only one request.
    QCOMPARE(resent.count(), 0);
    QCOMPARE(m_server->requests().size(), 1);
    QCOMPARE(m_http->getHttpGetVar(), int(CMyHttp::None));
    // The same file fetched without the fault arrives whole, so the client is free again after the
    // deadline.
    QCOMPARE(fetch(CMyHttp::Bin, firmware.path), QString());
    QCOMPARE(m_http->responseBytes(), firmware.body);
}

// Only a server whose chain ends in a trusted CA is talked to; the errors are logged, never ignored.
void TestCMyHttp::certificates_data()
{
    QTest::addColumn<bool>("trustOurs");
    QTest::addColumn<bool>("otherServer");
    QTest::addColumn<bool>("passes");
    QTest::newRow("our CA trusted") << true << false << true;
    QTest::newRow("no CA trusted") << false << false << false;
    QTest::newRow("a server of another CA") << true << true << false;
}

void TestCMyHttp::certificates()
{
    QFETCH(bool, trustOurs);
    QFETCH(bool, otherServer);
    QFETCH(bool, passes);
    // This server only starts in the row that needs a server of the other authority.
    CUpdateServer other;
    if (otherServer) {
        QVERIFY(other.start({m_folder.filePath("data"), m_other.certificateFile, m_other.keyFile, 0}));
        // Points the client at the other server's base URL, so the catalogue is asked of it.
        m_http->slotSetDomain(other.baseUrl().toString());
    }
    // An empty file name means the client trusts no CA at all.
    m_http->setTrustedCa(trustOurs ? m_ours.caFile : QString());
    QSignalSpy debug(m_http.get(), &CMyHttp::emitDebug);
    QSignalSpy failed(m_http.get(), &CMyHttp::emitHttpError);
    const QString text = fetch(CMyHttp::Xml, CSampleData::ProgramCataloguePath);
    QCOMPARE(text.contains("<current_version>"), passes);
    if (!passes) {
        QCOMPARE(ints(failed), QList<int>{500});
        // The refusal surfaces as SslHandshakeFailedError under code 500.
        QCOMPARE(failed.first().at(1).toInt(), int(QNetworkReply::SslHandshakeFailedError));
        bool logged = false;
        for (const auto& args : debug)
            logged = logged || args.at(0).toString().startsWith("ssl error: ");
        QVERIFY(logged);
        // The handshake failed before any request was made, so the server recorded nothing.
        QVERIFY((otherServer ? other.requests() : m_server->requests()).isEmpty());
    }
}

// With a manual HTTP proxy the request goes to the proxy. The address is a name no one resolves, so only
// the proxy can have answered.
void TestCMyHttp::manualHttpProxyCarriesTheRequest()
{
    // This proxy answers every request itself with the fixed "by the proxy." body.
    TestProxy proxy(true);
    m_http->slotSetDomain("http://update.tarvex.test/");
    m_http->setHttpGetVar(CMyHttp::Xml);
    QSignalSpy done(m_http.get(), &CMyHttp::emitHttpReceiveCompleted);
    // The relative path is joined to the .test domain set just above.
    m_http->httpRequestWithProxy("firmware/all/sample.xml", SInternetConnection::ManualProxy, "127.0.0.1", proxy.port(),
                                 QString(), QString(), false);
    QTRY_COMPARE(done.count(), 1);
    QCOMPARE(done.first().first().toString(), QStringLiteral("by the proxy."));
    // Over plain HTTP the proxy receives the full URL in the request line rather than a CONNECT.
    QCOMPARE(proxy.requestLines.value(0), QByteArray("GET http://update.tarvex.test/firmware/all/sample.xml HTTP/1.1"));
}

// Builds the application object and runs each private slot in turn, wrapped by init and cleanup.
QTEST_MAIN(TestCMyHttp)
#include "testCMyHttp.moc"
