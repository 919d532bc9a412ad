// The reference update server, driven over real HTTPS on 127.0.0.1: what it serves, what it answers, what it
// refuses, how it misbehaves on request, and that TLS trust works the way the client relies on.
#include "CFirmwareDecoder.h"
#include "CLocalCertificates.h"
#include "CSampleData.h"
#include "CUpdateServer.h"
#include "CXmlParser.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

using Fault = CUpdateServer::Fault;

// Text of the bait file placed beside the data folder; refusedPaths fails if any answer contains
// it, so it must be text that no served file holds.
const QByteArray kSecret = "not for the outside world";

// What fetch gathers from one reply. Fields keep their defaults when the event never happened: a
// failed TLS handshake leaves status at 0 and both times at -1, and trust() compares against that
// 0.
struct Answer
{
    bool finished = false;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    int status = 0;
    QByteArray body; // everything that arrived, also from a reply that failed half-way
    QByteArray location;
    // Stays -1 when no headers ever arrived, which is the case for a stalled request or a refused
    // handshake.
    qint64 headersMs = -1; // since the request was made
    // Time of the first readyRead, or -1 if no body byte came; delayedFirstByte needs it to be
    // clearly later than headersMs.
    qint64 firstByteMs = -1;
};

// Gives the lowercase hex digest, the form login() posts as its md5password field.
QByteArray md5Hex(const QByteArray& text)
{
    return QCryptographicHash::hash(text, QCryptographicHash::Md5).toHex();
}

// An unreadable or missing file gives an empty array, so a missing file would equal an empty body;
// pageIsServed therefore requires its expected bytes to be non-empty.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces the default CA list with only the certificates read from caFile, so system CAs are no
// longer trusted for this request; trust() uses the unmodified default configuration to show that
// the server is then rejected.
QSslConfiguration trusting(const QString& caFile)
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setCaCertificates(QSslCertificate::fromPath(caFile));
    return configuration;
}

} // namespace

// One server and one network access manager are shared by most slots: the server starts once in
// initTestCase, and init() resets its faults, its request log and the client's connection cache
// before every slot and data row.
class TestUpdateServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void catalogues();
    void firmwareBodies_data();
    void firmwareBodies();
    void downloadsIgnoreTheLoginQuery();
    void login_data();
    void login();
    void eepromRoundTrip();
    void eepromStoreIsBounded();
    void refusedPaths_data();
    void refusedPaths();
    void pageIsServed_data();
    void pageIsServed();
    void requestsRecordWhatTheClientSent();

    void stallSendsNothingUntilCleared();
    void stopClosesStalledConnections();
    void delayedFirstByte();
    void closeMidBody();
    void faultAnswers_data();
    void faultAnswers();

    void trust_data();
    void trust();
    void certificatesAreKept();

private:
    // Builds a request for path relative to the shared server, or to base when one is given, that
    // trusts only our CA and leaves redirects to the caller.
    QNetworkRequest request(const QString& path, const QUrl& base = QUrl()) const;
    // Waits up to timeoutMs for the reply, collecting its body and timings, then aborts and
    // disposes of it; the reply must not be used afterwards.
    Answer fetch(QNetworkReply* reply, int timeoutMs = 5000);
    // Sends one HTTP/1.1 request over TLS to the shared server and returns the raw answer, status
    // line and headers included.
    QByteArray rawRequest(const QByteArray& requestLine);

    // Holds the certificates, the data folder and the bait file; all of it is removed when the
    // test object goes away.
    QTemporaryDir m_dir;
    QString m_dataFolder;
    CLocalCertificates::Files m_ours;
    CLocalCertificates::Files m_other;
    // Serves the data folder for most slots; stopClosesStalledConnections and trust start servers
    // of their own so that this one keeps running.
    CUpdateServer m_server;
    QNetworkAccessManager m_nam;
};

void TestUpdateServer::initTestCase()
{
    // Creating the temporary folder can fail, and every later path depends on it.
    QVERIFY(m_dir.isValid());
    CLocalCertificates certificates(m_dir.filePath("certs"));
    // Both authorities are made in the same certs folder; each files() call picks the set that
    // belongs to one authority.
    QVERIFY2(certificates.make(), qPrintable(certificates.errorText()));
    QVERIFY2(certificates.make(CLocalCertificates::Authority::Other), qPrintable(certificates.errorText()));
    m_ours = certificates.files();
    m_other = certificates.files(CLocalCertificates::Authority::Other);

    m_dataFolder = m_dir.filePath("data");
    // The server chooses its own port, so the base URL is only known after start.
    QVERIFY2(m_server.start({m_dataFolder, m_ours.certificateFile, m_ours.keyFile}), qPrintable(m_server.errorText()));
    QVERIFY(m_server.port() != 0);
    // The trailing slash matters: relative paths resolve below it instead of replacing its last
    // segment.
    QCOMPARE(m_server.baseUrl(), QUrl(QString("https://127.0.0.1:%1/").arg(m_server.port())));
    QString error;
    // The sample data is written after start because the catalogue embeds the base URL with its
    // port, which catalogues() checks as baseUrl + InstallerPath.
    QVERIFY2(CSampleData::write(m_dataFolder, m_server.baseUrl(), "4.60", &error), qPrintable(error));

    // Bait for the path checks: a file next to the data folder, and a link inside it that points there.
    QFile secret(m_dir.filePath("secret.txt"));
    QVERIFY(secret.open(QIODevice::WriteOnly));
    secret.write(kSecret);
    secret.close();
    // A symbolic link inside the served tree that points at the bait file; the "link out of the
    // folder" row expects it to be refused even though its path stays inside the tree.
    QVERIFY(QFile::link(secret.fileName(), m_dataFolder + "/firmware/escape.txt"));
}

void TestUpdateServer::init()
{
    // Without this, a fault set with times -1 would carry over into the next row, and
    // requests().size() would not start from zero.
    m_server.clearFaults();
    m_server.clearRequests();
    // A cached connection keeps the TLS settings it was made with, whatever a later request asks for.
    m_nam.clearConnectionCache();
}

QNetworkRequest TestUpdateServer::request(const QString& path, const QUrl& base) const
{
    // A path without a leading slash keeps the base path; an empty path resolves to the base
    // itself, which the server logs as an empty path.
    QNetworkRequest request((base.isEmpty() ? m_server.baseUrl() : base).resolved(QUrl(path)));
    request.setSslConfiguration(trusting(m_ours.caFile));
    // Posts are sent as form data; GETs carry the same header harmlessly.
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
    // Manual redirects let a 302 and its Location reach the test; otherwise the client would try
    // to follow the redirect target that faultAnswers sets.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    return request;
}

Answer TestUpdateServer::fetch(QNetworkReply* reply, int timeoutMs)
{
    Answer answer;
    QElapsedTimer clock;
    clock.start();
    // The connections are tied to this local object, so they die when fetch returns and the
    // lambdas, which capture locals by reference, can never be called afterwards.
    QObject context;
    // Only the first metadata change counts; later ones would move the time forward.
    connect(reply, &QNetworkReply::metaDataChanged, &context, [&] {
        if (answer.headersMs < 0)
            answer.headersMs = clock.elapsed();
    });
    // Reading the body as it arrives keeps bytes that a reply failing half-way would otherwise
    // lose, as closeMidBody needs.
    connect(reply, &QIODevice::readyRead, &context, [&] {
        if (answer.firstByteMs < 0)
            answer.firstByteMs = clock.elapsed();
        answer.body += reply->readAll();
    });
    QEventLoop loop;
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // On timeout the loop ends without the reply finishing, and answer.finished records that.
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    // A reply that has already finished will not emit finished again, so waiting on it would
    // always run to the timeout.
    if (!reply->isFinished())
        loop.exec();
    answer.finished = reply->isFinished();
    // Picks up whatever arrived between the last readyRead and finished.
    answer.body += reply->readAll();
    answer.error = reply->error();
    // With no HTTP status, for example after a refused connection or handshake, the invalid
    // attribute converts to 0.
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.location = reply->rawHeader("Location");
    // Ends a reply that is still running after a timeout; deleteLater waits for control to return
    // to the event loop, so signals already queued do not reach a deleted object.
    reply->abort();
    reply->deleteLater();
    return answer;
}

// One request written by hand, so that the path reaches the server exactly as given: QUrl and the network
// access manager would tidy "../" away before it left.
QByteArray TestUpdateServer::rawRequest(const QByteArray& requestLine)
{
    QSslSocket socket;
    socket.setSslConfiguration(trusting(m_ours.caFile));
    QByteArray answer;
    QEventLoop loop;
    // The request is written only once TLS is up; Connection: close makes the server end the
    // connection after its answer, which also ends the loop for answers without a length.
    connect(&socket, &QSslSocket::encrypted, &loop,
            [&] { socket.write(requestLine + "\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"); });
    // Stops as soon as the whole body has arrived. For example, with the blank line at index 100
    // and Content-Length 50, the loop quits once 154 bytes are in. The search runs on a lowercased
    // copy so any case of the header name matches, and 16 is the length of "content-length: ".
    connect(&socket, &QIODevice::readyRead, &loop, [&] {
        answer += socket.readAll();
        const qsizetype end = answer.indexOf("\r\n\r\n");
        const qsizetype at = answer.toLower().indexOf("content-length: ");
        if (end >= 0 && at >= 0 && answer.size() >= end + 4 + answer.mid(at + 16).split('\r').first().toInt())
            loop.quit();
    });
    // Covers answers without Content-Length, which end only when the server closes.
    connect(&socket, &QAbstractSocket::disconnected, &loop, &QEventLoop::quit);
    // Caps a silent server at three seconds; the caller then sees whatever arrived, possibly
    // nothing.
    QTimer::singleShot(3000, &loop, &QEventLoop::quit);
    socket.connectToHostEncrypted("127.0.0.1", m_server.port());
    loop.exec();
    return answer;
}

// Both catalogues read with the program's own parser, and the files they list are the sample's.
void TestUpdateServer::catalogues()
{
    const Answer program = fetch(m_nam.get(request(CSampleData::ProgramCataloguePath)));
    QCOMPARE(program.status, 200);
    CXmlParser parser;
    // parse returns an enum, compared as int so that QCOMPARE sees matching types.
    QCOMPARE(parser.parse(QString::fromUtf8(program.body), CXmlParser::ProgramRelease), int(CXmlParser::Read));
    QCOMPARE(parser.currentVersion(), QString("4.60"));
    // The installer URL must carry the running server's port, which is why the sample data was
    // written after start().
    QCOMPARE(parser.currentUri(), m_server.baseUrl().toString() + CSampleData::InstallerPath);

    const Answer unit = fetch(m_nam.get(request(CSampleData::unitCataloguePath())));
    QCOMPARE(unit.status, 200);
    QCOMPARE(parser.parse(QString::fromUtf8(unit.body), CXmlParser::UnitCatalogue), int(CXmlParser::Read));
    QCOMPARE(parser.serial(), CSampleData::unitIdText());
    const QList<CSampleData::Firmware> firmware = CSampleData::firmware();
    // Also checks order: the catalogue lists files in the same order as CSampleData::firmware().
    QCOMPARE(parser.fileCount(), firmware.size());
    for (int i = 0; i < firmware.size(); ++i) {
        QCOMPARE(parser.files()[i].release, firmware[i].release);
        QCOMPARE(parser.files()[i].version, firmware[i].version);
        QCOMPARE(parser.files()[i].md5, firmware[i].md5);
        // The catalogue's size must equal the sample body's length in bytes.
        QCOMPARE(parser.files()[i].size, int(firmware[i].body.size()));
        QVERIFY(!parser.files()[i].protocolText.isEmpty());
    }
}

// Each row gives the catalogue entry to fetch, a mark that must follow both a space and a '+'
// somewhere in the body, and how many records the decoder must find.
void TestUpdateServer::firmwareBodies_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QByteArray>("mark");
    QTest::addColumn<int>("records");

    QTest::newRow("' |' lines") << 0 << QByteArray("|") << 300;
    QTest::newRow("' /' lines") << 1 << QByteArray("/") << 1000;
}

// A body downloaded from the server passes the decoder's check against the digest its catalogue lists,
// and holds well-formed records, one after the other.
void TestUpdateServer::firmwareBodies()
{
    QFETCH(int, index);
    QFETCH(QByteArray, mark);
    QFETCH(int, records);

    CXmlParser parser;
    const Answer catalogue = fetch(m_nam.get(request(CSampleData::unitCataloguePath())));
    parser.parse(QString::fromUtf8(catalogue.body), CXmlParser::UnitCatalogue);
    // The catalogue's digest both names the file to download and is what the decoder checks the
    // body against.
    const QString md5 = parser.files()[index].md5;

    // Bodies are served at firmware/<unit id>/<digest>.bin.
    const Answer body = fetch(m_nam.get(request(QString("firmware/%1/%2.bin").arg(CSampleData::unitIdText(), md5))));
    QCOMPARE(body.status, 200);
    QVERIFY(body.body.contains(" " + mark) && body.body.contains("+" + mark));
    const CFirmwareDecoder::Result result = CFirmwareDecoder::decode(body.body, md5);
    QVERIFY2(result.error == CFirmwareDecoder::None, qPrintable(result.message));
    QCOMPARE(result.recordCount, records);
    // Record r carries its address in bytes 1 and 2, high byte first, equal to r * 16 wrapped to
    // 16 bits: record 3 gives 0x00 0x30. With at most 1000 records the largest address is 15984,
    // so nothing wraps here.
    for (int r = 0; r < records; ++r) {
        const QByteArray record = result.records.mid(r * CFirmwareDecoder::RecordSize, CFirmwareDecoder::RecordSize);
        quint8 sum = 0;
        // Casting after each addition sums modulo 256, so a record is well formed when its bytes
        // add up to a multiple of 256.
        for (const char c : record)
            sum = quint8(sum + quint8(c));
        QCOMPARE(sum, quint8(0));
        QCOMPARE(quint8(record[0]), quint8(0x10));
        QCOMPARE((quint8(record[1]) << 8) | quint8(record[2]), (r * 16) & 0xFFFF);
    }
}

// The client adds the account to some downloads; the answer must be the file all the same, byte for byte.
void TestUpdateServer::downloadsIgnoreTheLoginQuery()
{
    // The installer is read straight from the data folder and checked against the sample, so both
    // downloads below are compared with known bytes.
    const QByteArray installer = readFile(m_dataFolder + "/" + CSampleData::InstallerPath);
    QCOMPARE(installer, CSampleData::installer());
    const Answer plain = fetch(m_nam.get(request(CSampleData::InstallerPath)));
    const Answer withQuery =
        fetch(m_nam.get(request(QString(CSampleData::InstallerPath) + "?email=tech%40example.org&password=tarvex")));
    QCOMPARE(plain.status, 200);
    QCOMPARE(withQuery.status, 200);
    QCOMPARE(plain.body, installer);
    QCOMPARE(withQuery.body, installer);
    // The log keeps path and query apart: the path has no query, and the query stays
    // percent-encoded as it was sent.
    QCOMPARE(m_server.requests().last().path, QString(CSampleData::InstallerPath));
    QCOMPARE(m_server.requests().last().query, QString("email=tech%40example.org&password=tarvex"));
}

void TestUpdateServer::login_data()
{
    QTest::addColumn<QByteArray>("email");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<QByteArray>("start");
    QTest::addColumn<QByteArray>("holds");

    // Both successful rows use the server's own password; they differ only in whether the at sign
    // of the email is percent-encoded, so the server must accept both forms.
    const QByteArray right = CUpdateServer::AccountPassword;
    const QByteArray loggedIn = "<httppost errors=\"0\"/>\n";
    QTest::newRow("right, encoded") << QByteArray("tech%40example.org") << right << loggedIn << loggedIn;
    QTest::newRow("right, as typed") << QByteArray(CUpdateServer::AccountEmail) << right << loggedIn << loggedIn;
    // An unknown account gives one error, reported under email.
    QTest::newRow("unknown account") << QByteArray("nobody%40example.org") << right
                                     << QByteArray("<httppost errors=\"1\"><email><error>")
                                     << QByteArray("Unknown account");
    // A known account with the wrong password gives errors="2" and still opens with the email
    // element, so the password error must appear somewhere later in the body.
    QTest::newRow("wrong password") << QByteArray("tech%40example.org") << QByteArray("tarvex2")
                                    << QByteArray("<httppost errors=\"2\"><email><error>")
                                    << QByteArray("<password><error>Wrong password</error></password>");
}

void TestUpdateServer::login()
{
    QFETCH(QByteArray, email);
    QFETCH(QByteArray, password);
    QFETCH(QByteArray, start);
    QFETCH(QByteArray, holds);

    // Built like the client's form: a leading space, the password sent only as its hex digest, and
    // a trailing newline.
    const QByteArray body = " action=login&email=" + email + "&md5password=" + md5Hex(password) + "\n";
    const Answer answer = fetch(m_nam.post(request("xml/1.0/httppost.xml/"), body));
    QCOMPARE(answer.status, 200);
    // The body is printed on failure, since either check can fail.
    QVERIFY2(answer.body.startsWith(start) && answer.body.contains(holds), answer.body.constData());
}

void TestUpdateServer::eepromRoundTrip()
{
    const QString serial = CSampleData::unitIdText();
    // A serial with nothing stored answers 200 with an empty body, not 404.
    const Answer before = fetch(m_nam.get(request(serial + ".eeprom")));
    QCOMPARE(before.status, 200);
    QCOMPARE(before.body, QByteArray());

    // The posted text ends in a newline; the GETs below return it without one, so the server
    // stores the text without that newline.
    const Answer stored = fetch(m_nam.post(request(serial + ".eeprom"), QByteArray("3f0c:A9 77\n")));
    QCOMPARE(stored.status, 200);
    QCOMPARE(stored.body, QByteArray("OK"));
    QCOMPARE(fetch(m_nam.get(request(serial + ".eeprom"))).body, QByteArray("3f0c:A9 77"));
    // The upper-case form of the serial finds the same record.
    QCOMPARE(fetch(m_nam.get(request(serial.toUpper() + ".eeprom"))).body, QByteArray("3f0c:A9 77"));
    QCOMPARE(fetch(m_nam.get(request("0123.eeprom"))).body, QByteArray());

    // A non-hex digit, or 33 digits, is refused with 404 for both storing and reading.
    for (const QString& bad : {QString("12g4"), QString(33, '1')}) {
        QCOMPARE(fetch(m_nam.post(request(bad + ".eeprom"), QByteArray("x\n"))).status, 404);
        QCOMPARE(fetch(m_nam.get(request(bad + ".eeprom"))).status, 404);
    }
    // The store seen directly holds what the GETs returned.
    QCOMPARE(m_server.storedEeprom(serial), QByteArray("3f0c:A9 77"));
}

// Posts cannot fill the server: a record above the size limit is refused and not kept, and past the number of
// records kept the oldest goes first.
void TestUpdateServer::eepromStoreIsBounded()
{
    // Three bytes over the limit: refused with 413, and the record stays empty.
    const QByteArray tooLarge(CUpdateServer::MaxEepromBytes + 3, 'a');
    QCOMPARE(fetch(m_nam.post(request("0abc.eeprom"), tooLarge)).status, 413);
    QCOMPARE(m_server.storedEeprom("0abc"), QByteArray());
    // A body of MaxEepromBytes plus a trailing newline is accepted and stored as exactly
    // MaxEepromBytes bytes.
    const QByteArray largest(CUpdateServer::MaxEepromBytes, 'b');
    QCOMPARE(fetch(m_nam.post(request("0abc.eeprom"), largest + '\n')).status, 200);
    QCOMPARE(m_server.storedEeprom("0abc"), largest);

    const int extra = 3;
    // Filled directly, with serials in hex counting up from 1000, MaxEepromRecords + 3 of them in
    // all.
    for (int i = 0; i < CUpdateServer::MaxEepromRecords + extra; ++i)
        m_server.setStoredEeprom(QString::number(0x1000 + i, 16), QByteArray::number(i));
    // Only the three oldest are gone: the records for serials 1000, 1001 and 1002 read empty, and
    // every later one keeps its number.
    for (int i = 0; i < CUpdateServer::MaxEepromRecords + extra; ++i)
        QCOMPARE(m_server.storedEeprom(QString::number(0x1000 + i, 16)), i < extra ? QByteArray() : QByteArray::number(i));
    // 0abc was stored before all of these, so it was evicted as well.
    QCOMPARE(m_server.storedEeprom("0abc"), QByteArray());
}

void TestUpdateServer::refusedPaths_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<int>("status");

    // Shows that a hand-written request does reach served files, so the 404s in the other rows
    // come from refusals, not from a malformed request.
    QTest::newRow("a file, for comparison") << QByteArray("/firmware/all/tarvex.xml") << 200;
    QTest::newRow("../") << QByteArray("/../secret.txt") << 404;
    QTest::newRow("%2e%2e/") << QByteArray("/%2e%2e/secret.txt") << 404;
    QTest::newRow("climbing from below") << QByteArray("/firmware/../../secret.txt") << 404;
    QTest::newRow("encoded slashes") << QByteArray("/firmware%2f..%2f..%2fsecret.txt") << 404;
    // "//" would start an authority; an encoded slash makes the decoded path an absolute one.
    QTest::newRow("absolute path") << "/%2f" + QDir(m_dir.path()).filePath("secret.txt").toUtf8().mid(1) << 404;
    QTest::newRow("link out of the folder") << QByteArray("/firmware/escape.txt") << 404;
    // A folder is not a file, so it is refused even though it lies inside the data folder.
    QTest::newRow("a folder") << QByteArray("/firmware") << 404;
    // The decoded NUL must not cut the name short at tarvex.xml, which the first row shows is
    // servable.
    QTest::newRow("encoded NUL") << QByteArray("/firmware/all/tarvex.xml%00.txt") << 404;
}

// Only files below the data folder are served, whatever the path tries.
void TestUpdateServer::refusedPaths()
{
    QFETCH(QByteArray, target);
    QFETCH(int, status);

    // Raw, so "../" and encoded forms reach the server exactly as written.
    const QByteArray answer = rawRequest("GET " + target + " HTTP/1.1");
    QVERIFY2(answer.startsWith("HTTP/1.1 " + QByteArray::number(status) + " "), answer.left(80).constData());
    // Even a refusal's body must not carry the bait file's text.
    QVERIFY(!answer.contains(kSecret));
}

void TestUpdateServer::pageIsServed_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QString>("resource"); // what the body must be, byte for byte
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("dataFile"); // written to the data folder under the same name first; empty: none

    const QByteArray html = "text/html; charset=utf-8";
    // "/" must answer with the bytes of the built-in index page.
    QTest::newRow("/") << QByteArray("/") << ":/page/index.html" << html << QByteArray();
    QTest::newRow("index.html") << QByteArray("/index.html") << ":/page/index.html" << html << QByteArray();
    QTest::newRow("noconnect/index.html") << QByteArray("/noconnect/index.html") << ":/page/noconnect/index.html"
                                          << html << QByteArray();
    QTest::newRow("app.js") << QByteArray("/app.js") << ":/page/app.js" << QByteArray("application/javascript")
                            << QByteArray();
    QTest::newRow("app.css") << QByteArray("/app.css") << ":/page/app.css" << QByteArray("text/css") << QByteArray();
    // The resource is empty because the body must equal the file written to the data folder, which
    // takes precedence over the built-in app.css.
    QTest::newRow("the data folder's file comes first") << QByteArray("/app.css") << QString()
                                                        << QByteArray("text/css") << QByteArray("body { margin: 0; }\n");
}

// The page the program shows comes with the server, each file with the type a browser needs to use it.
void TestUpdateServer::pageIsServed()
{
    QFETCH(QByteArray, target);
    QFETCH(QString, resource);
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, dataFile);

    // The target starts with a slash, so it can be appended to the folder path as it is.
    const QString dataPath = m_dataFolder + QString::fromUtf8(target);
    if (!dataFile.isEmpty()) {
        QFile file(dataPath);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(dataFile) == dataFile.size());
    }
    const QByteArray answer = rawRequest("GET " + target + " HTTP/1.1");
    // Removed before any check, so a failing check below cannot leave the file to affect later
    // rows.
    if (!dataFile.isEmpty())
        QVERIFY(QFile::remove(dataPath));

    const qsizetype end = answer.indexOf("\r\n\r\n");
    QVERIFY2(answer.startsWith("HTTP/1.1 200 ") && end > 0, answer.left(80).constData());
    // The head keeps the CRLF of its last line, so every header, the last included, is framed by
    // CRLF on both sides; lowercasing lets the header name match in any case.
    const QByteArray head = answer.left(end + 2).toLower();
    QVERIFY2(head.contains("\r\ncontent-type: " + contentType + "\r\n"), head.constData());
    const QByteArray expected = dataFile.isEmpty() ? readFile(resource) : dataFile;
    QVERIFY(!expected.isEmpty());
    // Everything after the blank line must equal the expected bytes exactly.
    QCOMPARE(answer.mid(end + 4), expected);
    // Also checks that the HTML resource itself is a full page and not an empty or wrong file.
    if (contentType == "text/html; charset=utf-8")
        QVERIFY(expected.startsWith("<!DOCTYPE html>"));
}

// Headers and body are kept as the client sent them, in the order the requests came.
void TestUpdateServer::requestsRecordWhatTheClientSent()
{
    // An empty path resolves to the base URL, which the server logs as an empty path.
    QNetworkRequest post = request("");
    post.setHeader(QNetworkRequest::UserAgentHeader, "Ovelia Tarvex Manager/4.51 (Linux) en");
    post.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
    post.setRawHeader("Cookie", "session=abc123");
    const QByteArray body = " action=firmware_program_post&serial=011202003fa9d769&address=0x00&data=1.08\n";
    // The form post is answered with a bare "OK".
    const Answer programmed = fetch(m_nam.post(post, body));
    QCOMPARE(programmed.status, 200);
    QCOMPARE(programmed.body, QByteArray("OK"));
    // Only its entry in the log matters; the answer is not checked.
    fetch(m_nam.get(request(CSampleData::ProgramCataloguePath)));

    const QList<CUpdateServer::Seen> seen = m_server.requests();
    // Exactly two, because init() emptied the log.
    QCOMPARE(seen.size(), 2);
    QCOMPARE(seen[0].method, QByteArray("POST"));
    QCOMPARE(seen[0].path, QString());
    QCOMPARE(seen[0].body, body);
    // header() finds a name whatever its case: "user-agent" matches the header the client sent.
    QCOMPARE(seen[0].header("user-agent"), QByteArray("Ovelia Tarvex Manager/4.51 (Linux) en"));
    QCOMPARE(seen[0].header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
    QCOMPARE(seen[0].header("Cookie"), QByteArray("session=abc123"));
    QCOMPARE(seen[1].method, QByteArray("GET"));
    QCOMPARE(seen[1].path, QString(CSampleData::ProgramCataloguePath));
}

// A stalled request gets nothing at all, not even headers, and its answer once the fault is cleared.
void TestUpdateServer::stallSendsNothingUntilCleared()
{
    m_server.setFault(CSampleData::ProgramCataloguePath, Fault::StallWithoutData);
    QNetworkReply* reply = m_nam.get(request(CSampleData::ProgramCataloguePath));
    // The spies are attached before the event loop runs again, so no signal of this reply can be
    // missed.
    QSignalSpy headers(reply, &QNetworkReply::metaDataChanged);
    QSignalSpy finished(reply, &QNetworkReply::finished);
    // Waits until the server holds the request, so the silence that follows is the fault and not a
    // slow connection.
    QTRY_COMPARE(m_server.requests().size(), 1);
    QVERIFY(!finished.wait(300));
    QCOMPARE(headers.count(), 0);
    QCOMPARE(reply->bytesAvailable(), 0);

    // Clearing the fault releases the held request: the same reply then completes normally.
    m_server.clearFaults();
    const Answer answer = fetch(reply);
    QCOMPARE(answer.status, 200);
    QCOMPARE(answer.body, readFile(m_dataFolder + "/" + CSampleData::ProgramCataloguePath));
}

void TestUpdateServer::stopClosesStalledConnections()
{
    // A server of its own, so stopping it leaves the shared one running.
    CUpdateServer server;
    QVERIFY(server.start({m_dataFolder, m_ours.certificateFile, m_ours.keyFile}));
    const QUrl base = server.baseUrl();
    // An empty path applies the fault to every path.
    server.setFault(QString(), Fault::StallWithoutData);
    QNetworkReply* reply = m_nam.get(request(CSampleData::ProgramCataloguePath, base));
    QTRY_COMPARE(server.requests().size(), 1);

    // Stopped while the request is still held.
    server.stop();
    QVERIFY(!server.isListening());
    // The client sees the connection close; it may try once more before it reports, and find the port shut.
    const Answer answer = fetch(reply);
    QVERIFY(answer.finished);
    QVERIFY(answer.error == QNetworkReply::RemoteHostClosedError ||
            answer.error == QNetworkReply::ConnectionRefusedError);
    QCOMPARE(answer.body, QByteArray());
    // With nothing listening any more, a fresh request to the same base is refused outright.
    QCOMPARE(fetch(m_nam.get(request(CSampleData::ProgramCataloguePath, base))).error,
             QNetworkReply::ConnectionRefusedError);
}

void TestUpdateServer::delayedFirstByte()
{
    const int delayMs = 400;
    m_server.setFault(CSampleData::ProgramCataloguePath, Fault::DelayFirstByte, delayMs);
    const Answer answer = fetch(m_nam.get(request(CSampleData::ProgramCataloguePath)));
    QCOMPARE(answer.status, 200);
    QCOMPARE(answer.body, readFile(m_dataFolder + "/" + CSampleData::ProgramCataloguePath));
    // Timers may fire a little early; well before the delay would mean the body was not held back.
    QVERIFY2(answer.firstByteMs >= delayMs - 40, qPrintable(QString::number(answer.firstByteMs)));
    // The headers must come at once and only the body be held: with firstByteMs at 410, headersMs
    // must be below 210.
    QVERIFY2(answer.headersMs >= 0 && answer.headersMs < answer.firstByteMs - delayMs / 2,
             qPrintable(QString("headers %1 ms").arg(answer.headersMs)));
}

// The client is promised the whole body, gets its first half, then the connection ends.
void TestUpdateServer::closeMidBody()
{
    const CSampleData::Firmware firmware = CSampleData::firmware().first();
    m_server.setFault(firmware.path, Fault::CloseMidBody);
    const Answer answer = fetch(m_nam.get(request(firmware.path)));
    // Content-Length promised the whole body, so an early close is an error rather than a short
    // success.
    QCOMPARE(answer.error, QNetworkReply::RemoteHostClosedError);
    // Integer division rounds down: a 301-byte body yields its first 150 bytes.
    QCOMPARE(answer.body, firmware.body.left(firmware.body.size() / 2));
}

void TestUpdateServer::faultAnswers_data()
{
    // Each row sets one fault and fetches the catalogue once per listed status; times -1 keeps the
    // fault on every request, and n limits it to the first n requests that match.
    QTest::addColumn<QString>("faultPath");
    QTest::addColumn<int>("fault");
    QTest::addColumn<int>("times");
    QTest::addColumn<QList<int>>("statuses");

    const QString path = CSampleData::ProgramCataloguePath;
    QTest::newRow("500 on every request") << path << int(Fault::Error500) << -1 << QList<int>{500, 500, 500};
    QTest::newRow("500 twice") << path << int(Fault::Error500) << 2 << QList<int>{500, 500, 200};
    // With an empty path and times 1, the first request is faulted whatever its path.
    QTest::newRow("500 on any path") << QString() << int(Fault::Error500) << 1 << QList<int>{500, 200, 200};
    // A fault on another path leaves the catalogue untouched.
    QTest::newRow("another path") << QString("firmware/all/other.xml") << int(Fault::Error500) << -1
                                  << QList<int>{200, 200, 200};
    QTest::newRow("redirect once") << path << int(Fault::Redirect) << 1 << QList<int>{302, 200, 200};
}

void TestUpdateServer::faultAnswers()
{
    QFETCH(QString, faultPath);
    QFETCH(int, fault);
    QFETCH(int, times);
    QFETCH(QList<int>, statuses);

    // Used only as the Location value; manual redirects mean the client never connects to it.
    const QString target = "https://127.0.0.1:1/moved/tarvex.xml";
    // The delay is 0 because neither fault used here waits.
    m_server.setFault(faultPath, Fault(fault), 0, target, times);
    for (const int status : statuses) {
        const Answer answer = fetch(m_nam.get(request(CSampleData::ProgramCataloguePath)));
        QCOMPARE(answer.status, status);
        // Only the 302 carries a Location; every other answer must have none.
        QCOMPARE(answer.location, status == 302 ? target.toUtf8() : QByteArray());
    }
}

void TestUpdateServer::trust_data()
{
    // Whether to connect to a server whose certificate comes from the other authority, whether the
    // client trusts our CA, and whether the handshake must succeed.
    QTest::addColumn<bool>("otherServer");
    QTest::addColumn<bool>("trustOurCa");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("our CA, our server") << false << true << true;
    // The plain default configuration lacks our CA, so our server's certificate must be rejected.
    QTest::newRow("system CAs only") << false << false << false;
    // Trusting only our CA must reject a certificate issued by a different authority.
    QTest::newRow("our CA, server of another CA") << true << true << false;
}

void TestUpdateServer::trust()
{
    QFETCH(bool, otherServer);
    QFETCH(bool, trustOurCa);
    QFETCH(bool, accepted);

    // Started only in its row and stopped when the slot returns.
    CUpdateServer other;
    if (otherServer)
        QVERIFY2(other.start({m_dataFolder, m_other.certificateFile, m_other.keyFile}), qPrintable(other.errorText()));
    QNetworkRequest get = request(CSampleData::ProgramCataloguePath, otherServer ? other.baseUrl() : QUrl());
    if (!trustOurCa)
        get.setSslConfiguration(QSslConfiguration::defaultConfiguration());
    const Answer answer = fetch(m_nam.get(get));
    QCOMPARE(answer.error, accepted ? QNetworkReply::NoError : QNetworkReply::SslHandshakeFailedError);
    // No HTTP answer exists after a failed handshake, so the status reads 0.
    QCOMPARE(answer.status, accepted ? 200 : 0);
}

// A second run keeps what the first made, so that a client told to trust the CA keeps trusting it; a
// missing server certificate is made anew from the same CA. Keys stay private to their owner.
void TestUpdateServer::certificatesAreKept()
{
    // Works on a copy, so regenerating certificates cannot disturb the ones the shared server is
    // using.
    QTemporaryDir copy;
    for (const QString& name : QDir(m_dir.filePath("certs")).entryList(QDir::Files))
        QVERIFY(QFile::copy(m_dir.filePath("certs/" + name), copy.filePath(name)));
    CLocalCertificates certificates(copy.path());
    const CLocalCertificates::Files files = certificates.files();
    const QByteArray ca = readFile(files.caFile);
    const QByteArray server = readFile(files.certificateFile);

    // A second make() over complete files must leave the CA and the server certificate unchanged,
    // byte for byte.
    QVERIFY(certificates.make());
    QCOMPARE(readFile(files.caFile), ca);
    QCOMPARE(readFile(files.certificateFile), server);

    // Only the server certificate is removed; the CA and its key stay, so make() must issue a new
    // certificate from the same CA.
    QVERIFY(QFile::remove(files.certificateFile));
    QVERIFY2(certificates.make(), qPrintable(certificates.errorText()));
    QCOMPARE(readFile(files.caFile), ca);
    const QByteArray renewed = readFile(files.certificateFile);
    QVERIFY(!renewed.isEmpty() && renewed != server);
    QProcess verify;
    // The openssl command-line tool exits with 0 only when the certificate chains to the given CA;
    // it must be on the PATH.
    verify.start("openssl", {"verify", "-CAfile", files.caFile, files.certificateFile});
    QVERIFY(verify.waitForFinished(10000));
    QCOMPARE(verify.exitCode(), 0);

    // Every group and other bit: a key file may grant nothing beyond its owner.
    const QFile::Permissions others =
        QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    // Covers the copy's keys and the other authority's keys from initTestCase.
    for (const QString& key : {files.caKeyFile, files.keyFile, m_other.caKeyFile, m_other.keyFile}) {
        QVERIFY(QFile::permissions(key).testFlag(QFile::ReadOwner));
        QVERIFY2(!(QFile::permissions(key) & others), qPrintable(key));
    }
}

// No GUI is needed, but the network classes need the event loop of the core application this
// creates.
QTEST_GUILESS_MAIN(TestUpdateServer)
#include "testUpdateServer.moc"
