// The server's requests, one at a time through the HTTP client against the reference server on 127.0.0.1: each
// carries its own completion, waiting requests go in the order asked, and a failure reaches only its request.
// Then the firmware fetch built on them: the latest file asked for is the one held, and a file that fails its
// check or its download leaves nothing to flash.
#include "CFirmwareDecoder.h"
#include "CFirmwareFetch.h"
#include "CLocalCertificates.h"
#include "CMyHttp.h"
#include "CSampleData.h"
#include "CServerRequests.h"
#include "CUpdateServer.h"
#include "SampleServer.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

class TestCServerRequests : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void oneAtATimeInTheOrderAsked();
    void failureReachesOnlyItsRequest();
    void completionMaySendTheNext();
    void latestFirmwareAskedForIsHeld_data();
    void latestFirmwareAskedForIsHeld();
    void firmwareThatFailsLeavesNothing_data();
    void firmwareThatFailsLeavesNothing();

private:
    CServerRequests::Request request(const QString& label, const QString& path, int kind = CMyHttp::Xml);

    QTemporaryDir m_folder;
    CLocalCertificates::Files m_ours;
    std::unique_ptr<ScaledTime> m_time;
    std::unique_ptr<CUpdateServer> m_server;
    std::unique_ptr<CMyHttp> m_http;
    std::unique_ptr<CServerRequests> m_requests;
    QStringList m_heard; // "label: answer size" or "label failed code", in order
};

void TestCServerRequests::initTestCase()
{
    CLocalCertificates certificates(m_folder.filePath("certs"));
    QVERIFY2(certificates.make(CLocalCertificates::Authority::Ours), qPrintable(certificates.errorText()));
    m_ours = certificates.files(CLocalCertificates::Authority::Ours);
}

void TestCServerRequests::init()
{
    m_time = std::make_unique<ScaledTime>(0.05);
    m_server = std::make_unique<CUpdateServer>();
    QString error;
    QVERIFY2(SampleServer::start(*m_server, m_folder.path(), m_ours, &error), qPrintable(error));
    m_http = SampleServer::client(*m_server, m_folder.path(), m_ours.caFile);
    SInternetConnection direct;
    direct.type = SInternetConnection::NoProxy;
    m_requests = std::make_unique<CServerRequests>(m_http.get());
    m_requests->setConnection(direct);
    connect(m_http.get(), &CMyHttp::emitHttpReceiveCompleted, m_requests.get(), &CServerRequests::answered);
    connect(m_http.get(), &CMyHttp::emitHttpError, m_requests.get(), &CServerRequests::failedWith);
    connect(m_http.get(), &CMyHttp::emitHttpUpdateDataProgress, m_requests.get(), &CServerRequests::progressed);
    m_heard.clear();
}

void TestCServerRequests::cleanup()
{
    m_requests.reset();
    m_http.reset();
    m_server.reset();
    m_time.reset();
}

CServerRequests::Request TestCServerRequests::request(const QString& label, const QString& path, int kind)
{
    CServerRequests::Request r;
    r.kind = kind;
    r.path = path;
    r.done = [this, label](int, const QString& text) { m_heard << QStringLiteral("%1: %2").arg(label).arg(text.size() > 0); };
    r.failed = [this, label](int, int code, int, const QString&) { m_heard << QStringLiteral("%1 failed %2").arg(label).arg(code); };
    return r;
}

// Asked while the client answers: they wait and go in the order asked; the later of two with one key takes the
// earlier's place, and one dropped as it goes (no kind) leaves the next to go.
void TestCServerRequests::oneAtATimeInTheOrderAsked()
{
    const QString catalogue = QString::fromLatin1(CSampleData::ProgramCataloguePath);
    m_requests->send(request("first", catalogue));
    QVERIFY(m_requests->busy());
    CServerRequests::Request stale = request("stale", catalogue);
    stale.key = QStringLiteral("k");
    m_requests->send(stale);
    CServerRequests::Request dropped = request("dropped", catalogue);
    dropped.onSend = [](QString&) { return int(CMyHttp::None); };
    m_requests->send(dropped);
    m_requests->send(request("third", catalogue));
    CServerRequests::Request latest = request("latest", catalogue);
    latest.key = QStringLiteral("k");
    m_requests->send(latest);
    QVERIFY(m_requests->waiting(QStringLiteral("k")));
    QTRY_COMPARE(m_heard.size(), 3);
    QCOMPARE(m_heard, (QStringList{"first: 1", "latest: 1", "third: 1"}));
    QCOMPARE(m_server->requests().size(), 3);
    QVERIFY(!m_requests->busy());
}

// A request that fails: its own handler hears it, after the general signal; the one that waits still goes.
void TestCServerRequests::failureReachesOnlyItsRequest()
{
    const QString catalogue = QString::fromLatin1(CSampleData::ProgramCataloguePath);
    m_server->setFault(catalogue, CUpdateServer::Fault::Error500, 0, QString(), 1);
    QSignalSpy failed(m_requests.get(), &CServerRequests::failed);
    m_requests->send(request("broken", catalogue));
    m_requests->send(request("next", catalogue));
    QTRY_COMPARE(m_heard.size(), 2);
    QCOMPARE(m_heard, (QStringList{"broken failed 500", "next: 1"}));
    QCOMPARE(failed.count(), 1);
}

// A completion that sends the next request at once: the client is not set free under it, and it is answered.
void TestCServerRequests::completionMaySendTheNext()
{
    const QString catalogue = QString::fromLatin1(CSampleData::ProgramCataloguePath);
    CServerRequests::Request first = request("first", catalogue);
    first.done = [this, catalogue](int, const QString&) {
        m_heard << QStringLiteral("first");
        m_requests->send(request("second", catalogue, CMyHttp::Inc));
    };
    m_requests->send(first);
    QTRY_COMPARE(m_heard.size(), 2);
    QCOMPARE(m_heard, (QStringList{"first", "second: 1"}));
    QCOMPARE(m_http->getHttpGetVar(), int(CMyHttp::None));
}

void TestCServerRequests::latestFirmwareAskedForIsHeld_data()
{
    QTest::addColumn<bool>("firstUnderWay");
    // The second request comes while the client answers something else (the first waits and is replaced), or
    // while the first file is on its way (it arrives and is dropped).
    QTest::newRow("first still waiting") << false;
    QTest::newRow("first under way") << true;
}

void TestCServerRequests::latestFirmwareAskedForIsHeld()
{
    QFETCH(bool, firstUnderWay);
    const QList<CSampleData::Firmware> files = CSampleData::firmware();
    QVERIFY(files.size() >= 2);
    CFirmwareFetch fetch(m_requests.get(), m_http.get());
    QSignalSpy ready(&fetch, &CFirmwareFetch::readyToFlash);
    const QString unit = CSampleData::unitIdText();
    const QString firstPath = QStringLiteral("firmware/%1/%2.bin").arg(unit, files[0].md5);
    if (firstUnderWay)
        m_server->setFault(firstPath, CUpdateServer::Fault::DelayFirstByte, 300, QString(), 1);
    else
        m_requests->send(request("catalogue", QString::fromLatin1(CSampleData::ProgramCataloguePath)));
    fetch.fetch(unit, files[0].md5, files[0].version, QString());
    if (firstUnderWay)
        QTRY_COMPARE(m_server->requests().size(), 1);
    fetch.fetch(unit, files[1].md5, files[1].version, QString());
    QTRY_COMPARE(ready.count(), 1);
    runEventLoopFor(500);
    QCOMPARE(ready.count(), 1);
    QCOMPARE(ready.first().first().toString(), files[1].version);
    QCOMPARE(fetch.md5(), files[1].md5);
    QCOMPARE(fetch.records(), CFirmwareDecoder::decode(files[1].body, files[1].md5).records);
    int firstAsked = 0;
    for (const CUpdateServer::Seen& seen : m_server->requests())
        firstAsked += seen.path.startsWith(firstPath) ? 1 : 0;
    QCOMPARE(firstAsked, firstUnderWay ? 1 : 0);
}

void TestCServerRequests::firmwareThatFailsLeavesNothing_data()
{
    QTest::addColumn<bool>("download");
    QTest::newRow("download fails") << true;
    QTest::newRow("check fails") << false;
}

void TestCServerRequests::firmwareThatFailsLeavesNothing()
{
    QFETCH(bool, download);
    const CSampleData::Firmware file = CSampleData::firmware().first();
    const QString unit = CSampleData::unitIdText();
    const QString path = QStringLiteral("firmware/%1/%2.bin").arg(unit, file.md5);
    CFirmwareFetch fetch(m_requests.get(), m_http.get());
    QSignalSpy rejected(&fetch, &CFirmwareFetch::rejected);
    QSignalSpy failed(&fetch, &CFirmwareFetch::downloadFailed);
    if (download) {
        m_server->setFault(path, CUpdateServer::Fault::Error500, 0, QString(), 1);
    } else {
        QByteArray other = file.body;
        other[other.size() / 2] = other[other.size() / 2] == 'A' ? 'B' : 'A';
        QFile served(m_folder.filePath("data/") + path);
        QVERIFY(served.open(QIODevice::WriteOnly | QIODevice::Truncate));
        served.write(other);
    }
    fetch.fetch(unit, file.md5, file.version, QString());
    QVERIFY(fetch.requested());
    QTRY_COMPARE(rejected.count() + failed.count(), 1);
    QCOMPARE(failed.count(), download ? 1 : 0);
    QVERIFY(!fetch.ready());
    QVERIFY(!fetch.requested());
    QVERIFY(fetch.records().isEmpty());
    QCOMPARE(fetch.checkFailed(), !download);
    if (!download)
        QCOMPARE(rejected.first().first().toInt(), int(CFirmwareDecoder::DigestMismatch));
}

QTEST_GUILESS_MAIN(TestCServerRequests)
#include "testCServerRequests.moc"
