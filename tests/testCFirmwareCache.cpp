// The firmware cache: files kept under their digest for their owner alone, given back only while they still
// hash to their name (a damaged one is deleted), never kept or looked for under a name that is not a digest, and
// the least recently used going first once the bound is passed. Then the firmware fetch that uses it, against
// the reference server on 127.0.0.1: a file the cache holds is asked of nobody, a damaged copy is downloaded
// again, a later request still wins, and the session flashes the unit alike wherever the file came from.
#include "CDeviceThread.h"
#include "CFirmwareCache.h"
#include "CFirmwareDecoder.h"
#include "CFirmwareFetch.h"
#include "CFlashControl.h"
#include "CLocalCertificates.h"
#include "CMyHttp.h"
#include "CSampleData.h"
#include "CServerRequests.h"
#include "CSession.h"
#include "CUnitPresence.h"
#include "CUpdateServer.h"
#include "PageEvents.h"
#include "SampleServer.h"
#include "STarvexUpdaterInfo.h"
#include "TestSupport.h"
#include "Timing.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

CSampleData::Firmware sample(quint32 seed, char mark = '|', int records = 40)
{
    return CSampleData::makeFirmware(QStringLiteral("R%1").arg(seed), QStringLiteral("2.%1").arg(seed % 90 + 10), records,
                                     mark, false, seed);
}

// The permission bits of a path, as the system keeps them.
int mode(const QString& path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

bool setLastUse(const QString& path, const QDateTime& when)
{
    QFile f(path);
    return f.open(QIODevice::ReadWrite) && f.setFileTime(when, QFileDevice::FileModificationTime);
}

// A report of the detection poll: the programmer answers, with or without a unit.
STarvexUpdaterInfo report(bool unit)
{
    STarvexUpdaterInfo info;
    info.infoByte = 4;
    info.firmwareText = QStringLiteral("3.05");
    info.serialText = QStringLiteral("0a1b045ce107d28d");
    info.unitStatusBit0 = unit;
    info.unitConnected = unit;
    info.infoResult = 8;
    return info;
}

// What the page heard of one flash, and what the unit and the server saw.
struct SessionFlash
{
    QStringList page;
    QByteArray flashed;
    int downloads = -1;
};

} // namespace

class TestCFirmwareCache : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    // The cache alone.
    void keepsAndGivesBack_data();
    void keepsAndGivesBack();
    void damagedFileIsDeleted_data();
    void damagedFileIsDeleted();
    void leastRecentlyUsedGoFirst();
    void fileAtTheBound_data();
    void fileAtTheBound();
    void digestThatIsNoDigestNamesNothing_data();
    void digestThatIsNoDigestNamesNothing();

    // The fetch with a cache.
    void fetchTakesTheCachedFileOrDownloadsIt_data();
    void fetchTakesTheCachedFileOrDownloadsIt();
    void laterRequestWins_data();
    void laterRequestWins();
    void onlyCheckedDownloadsAreKept_data();
    void onlyCheckedDownloadsAreKept();
    void sessionFlashesAlikeWhereverTheFileComesFrom();

private:
    QString cacheFolder() const { return m_work->filePath(QStringLiteral("cache")); }
    QString servedPath(const CSampleData::Firmware& f) const
    {
        return QStringLiteral("firmware/%1/%2.bin").arg(CSampleData::unitIdText(), f.md5);
    }
    int requestsFor(const QString& path) const;
    void flashThroughSession(const QString& road, SessionFlash* outcome);

    QTemporaryDir m_folder;
    CLocalCertificates::Files m_ours;
    std::unique_ptr<QTemporaryDir> m_work;
    std::unique_ptr<ScaledTime> m_time;
    std::unique_ptr<CUpdateServer> m_server;
    std::unique_ptr<CMyHttp> m_http;
    std::unique_ptr<CServerRequests> m_requests;
};

void TestCFirmwareCache::initTestCase()
{
    CLocalCertificates certificates(m_folder.filePath("certs"));
    QVERIFY2(certificates.make(CLocalCertificates::Authority::Ours), qPrintable(certificates.errorText()));
    m_ours = certificates.files(CLocalCertificates::Authority::Ours);
}

void TestCFirmwareCache::init()
{
    m_work = std::make_unique<QTemporaryDir>();
    QVERIFY(m_work->isValid());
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
}

void TestCFirmwareCache::cleanup()
{
    m_requests.reset();
    m_http.reset();
    m_server.reset();
    m_time.reset();
    m_work.reset();
}

int TestCFirmwareCache::requestsFor(const QString& path) const
{
    int n = 0;
    for (const CUpdateServer::Seen& seen : m_server->requests())
        n += seen.path == path ? 1 : 0;
    return n;
}

// ---- The cache alone ------------------------------------------------------------------------------------------

void TestCFirmwareCache::keepsAndGivesBack_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("md5");
    const CSampleData::Firmware crLf = sample(1, '|');
    const CSampleData::Firmware lf = sample(2, '/');
    const QByteArray plain("bytes that are no firmware, hashed whole");
    // The served forms' digests cover the records as the decoder reads them, not the bytes as served.
    QTest::newRow("served with CR LF line ends") << crLf.body << crLf.md5;
    QTest::newRow("served with LF line ends") << lf.body << lf.md5;
    QTest::newRow("digest in capitals") << crLf.body << crLf.md5.toUpper();
    QTest::newRow("bytes whose own digest names them")
        << plain << QString::fromLatin1(QCryptographicHash::hash(plain, QCryptographicHash::Md5).toHex());
}

void TestCFirmwareCache::keepsAndGivesBack()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, md5);
    const QString name = md5.toLower();
    const QString other = sample(3).md5;
    CFirmwareCache cache(cacheFolder());
    bool corrupt = true;
    QVERIFY(!cache.take(md5, &corrupt));
    QVERIFY(!corrupt);
    QVERIFY(!cache.contains(md5));
    QVERIFY(!QFileInfo::exists(cacheFolder())); // made when first needed

    QString error;
    QVERIFY2(cache.store(md5, body, QStringLiteral("2.10"), &error), qPrintable(error));
    QVERIFY(cache.contains(md5) && cache.contains(name) && cache.contains(md5.toUpper()));
    QVERIFY(!cache.contains(other));
    QCOMPARE(cache.size(), qint64(body.size()));
    // For the owner alone, under the digest in lower case.
    QCOMPARE(mode(cacheFolder()), 0700);
    const QStringList files = QDir(cacheFolder()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    QCOMPARE(files.size(), 2);
    QVERIFY2(files.contains(name + ".bin"), qPrintable(files.join(' ')));
    for (const QString& file : files)
        QCOMPARE(mode(QDir(cacheFolder()).filePath(file)), 0600);

    // A later run finds it; the name asked for may be in either case.
    CFirmwareCache later(cacheFolder());
    std::optional<CFirmwareCache::Hit> hit = later.take(md5.toUpper(), &corrupt);
    QVERIFY(hit);
    QVERIFY(!corrupt);
    QCOMPARE(hit->body, body);
    QCOMPARE(hit->version, QStringLiteral("2.10"));
    QVERIFY(!later.take(other, &corrupt));
    QVERIFY(!corrupt);

    // Kept again with another label: one file still, the new label.
    QVERIFY2(later.store(name, body, QStringLiteral("2.11"), &error), qPrintable(error));
    QCOMPARE(later.size(), qint64(body.size()));
    hit = later.take(name);
    QVERIFY(hit);
    QCOMPARE(hit->version, QStringLiteral("2.11"));
    QCOMPARE(QDir(cacheFolder()).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

void TestCFirmwareCache::damagedFileIsDeleted_data()
{
    QTest::addColumn<QString>("damage");
    QTest::newRow("a record's digit changed") << "digit";
    QTest::newRow("cut short") << "short";
    QTest::newRow("another file's body") << "other";
    QTest::newRow("emptied") << "empty";
    QTest::newRow("label gone") << "label";
    QTest::newRow("a link to a good copy") << "link";
}

// Whatever went wrong with a file, it is not given back but deleted, label and all; the file beside it stays.
void TestCFirmwareCache::damagedFileIsDeleted()
{
    QFETCH(QString, damage);
    const CSampleData::Firmware f = sample(4);
    const CSampleData::Firmware neighbour = sample(5);
    CFirmwareCache cache(cacheFolder());
    QVERIFY(cache.store(f.md5, f.body, f.version));
    QVERIFY(cache.store(neighbour.md5, neighbour.body, neighbour.version));
    const QString body = QDir(cacheFolder()).filePath(f.md5 + ".bin");
    QByteArray bytes = f.body;
    if (damage == "digit") {
        const int at = bytes.indexOf(':', bytes.size() / 2) + 5;
        bytes[at] = bytes[at] == '0' ? '1' : '0';
    } else if (damage == "short") {
        bytes.truncate(bytes.size() / 2);
    } else if (damage == "other") {
        bytes = neighbour.body;
    } else if (damage == "empty") {
        bytes.clear();
    }
    if (damage == "label") {
        QVERIFY(QFile::remove(QDir(cacheFolder()).filePath(f.md5 + ".version")));
    } else if (damage == "link") {
        const QString copy = m_work->filePath("copy.bin");
        QVERIFY(writeFile(copy, f.body));
        QVERIFY(QFile::remove(body));
        QVERIFY(QFile::link(copy, body));
    } else {
        QVERIFY(writeFile(body, bytes));
    }

    bool corrupt = false;
    QVERIFY(!cache.take(f.md5, &corrupt));
    QVERIFY(corrupt);
    QVERIFY(!cache.contains(f.md5));
    QCOMPARE(QDir(cacheFolder()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name),
             (QStringList{neighbour.md5 + ".bin", neighbour.md5 + ".version"}));
    QCOMPARE(cache.size(), qint64(neighbour.body.size()));
    QVERIFY(!cache.take(f.md5, &corrupt));
    QVERIFY(!corrupt); // gone now: a plain miss
    QVERIFY(cache.take(neighbour.md5));
    // Kept again, it is whole again.
    QVERIFY(cache.store(f.md5, f.body, f.version));
    QVERIFY(cache.take(f.md5));
}

// Files of one size, three fit: the one used longest ago goes first, and taking a file counts as using it.
void TestCFirmwareCache::leastRecentlyUsedGoFirst()
{
    QList<CSampleData::Firmware> f;
    for (quint32 seed = 10; seed < 15; ++seed)
        f << sample(seed);
    const qint64 one = f[0].body.size();
    CFirmwareCache cache(cacheFolder(), 3 * one + one / 2);
    for (int i = 0; i < 3; ++i)
        QVERIFY(cache.store(f[i].md5, f[i].body, f[i].version));
    QCOMPARE(cache.size(), 3 * one);
    // Last used three, two and one hours ago, in the order kept.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < 3; ++i)
        QVERIFY(setLastUse(QDir(cacheFolder()).filePath(f[i].md5 + ".bin"), now.addSecs(-3600 * (3 - i))));

    QVERIFY(cache.take(f[0].md5)); // the oldest, used now
    QVERIFY(cache.store(f[3].md5, f[3].body, f[3].version));
    QVERIFY(cache.contains(f[0].md5));
    QVERIFY(!cache.contains(f[1].md5));
    QVERIFY(cache.contains(f[2].md5));
    QVERIFY(cache.contains(f[3].md5));
    QVERIFY(!QFileInfo::exists(QDir(cacheFolder()).filePath(f[1].md5 + ".version")));
    QCOMPARE(cache.size(), 3 * one);

    QVERIFY(cache.store(f[4].md5, f[4].body, f[4].version));
    QVERIFY(!cache.contains(f[2].md5));
    for (int i : {0, 3, 4})
        QVERIFY(cache.take(f[i].md5));
    QCOMPARE(cache.size(), 3 * one);
}

void TestCFirmwareCache::fileAtTheBound_data()
{
    QTest::addColumn<int>("over"); // bytes the file is larger than the bound
    QTest::newRow("one byte over the bound") << 1;
    QTest::newRow("exactly the bound") << 0;
}

// A file larger than the bound is not kept, and nothing is evicted for it; one exactly the bound is kept alone.
void TestCFirmwareCache::fileAtTheBound()
{
    QFETCH(int, over);
    const CSampleData::Firmware small1 = sample(20, '|', 2);
    const CSampleData::Firmware small2 = sample(21, '|', 2);
    const CSampleData::Firmware big = sample(22, '|', 40);
    CFirmwareCache cache(cacheFolder(), big.body.size() - over);
    QVERIFY(cache.store(small1.md5, small1.body, small1.version));
    QVERIFY(cache.store(small2.md5, small2.body, small2.version));

    QString error;
    const bool kept = cache.store(big.md5, big.body, big.version, &error);
    QCOMPARE(kept, over == 0);
    QCOMPARE(cache.contains(big.md5), kept);
    QCOMPARE(cache.contains(small1.md5), !kept);
    QCOMPARE(cache.contains(small2.md5), !kept);
    QCOMPARE(cache.size(), kept ? big.body.size() : small1.body.size() + small2.body.size());
    if (!kept)
        QVERIFY2(error.contains(QString::number(cache.bound())), qPrintable(error));
    QCOMPARE(QDir(cacheFolder()).entryList(QDir::Files | QDir::Hidden).size(), kept ? 2 : 4);
}

void TestCFirmwareCache::digestThatIsNoDigestNamesNothing_data()
{
    QTest::addColumn<QString>("md5");
    const QString digest = sample(30).md5;
    QTest::newRow("empty") << QString();
    QTest::newRow("31 digits") << digest.left(31);
    QTest::newRow("33 digits") << digest + QLatin1Char('0');
    QTest::newRow("a path out of the folder") << QStringLiteral("../") + digest.left(29);
    QTest::newRow("a path into a folder") << digest.left(15) + QLatin1Char('/') + digest.left(16);
    QTest::newRow("a glob") << digest.left(31) + QLatin1Char('*');
    QTest::newRow("a blank") << digest.left(31) + QLatin1Char(' ');
    QTest::newRow("full-width digits") << QString(32, QChar(0xff11));
}

// Not stored, not looked for, not deleted: a file in the folder under such a name is neither given back nor
// counted, and stays.
void TestCFirmwareCache::digestThatIsNoDigestNamesNothing()
{
    QFETCH(QString, md5);
    const CSampleData::Firmware f = sample(30);
    CFirmwareCache cache(cacheFolder());
    QString error;
    QVERIFY(!cache.store(md5, f.body, f.version, &error));
    QVERIFY(!error.isEmpty());
    QVERIFY(!QFileInfo::exists(cacheFolder()));
    QVERIFY(!QFileInfo::exists(m_work->filePath(f.md5.left(29) + ".bin")));

    QVERIFY(QDir().mkpath(cacheFolder()));
    const QString planted = QDir(cacheFolder()).filePath(md5 + ".bin");
    const bool plantable = !md5.contains(QLatin1Char('/'));
    if (plantable) {
        QVERIFY(writeFile(planted, f.body));
        QVERIFY(writeFile(QDir(cacheFolder()).filePath(md5 + ".version"), f.version.toUtf8()));
    }
    bool corrupt = true;
    QVERIFY(!cache.take(md5, &corrupt));
    QVERIFY(!corrupt);
    QVERIFY(!cache.contains(md5));
    QCOMPARE(cache.size(), qint64(0));
    QCOMPARE(QFileInfo::exists(planted), plantable);
}

// ---- The fetch with a cache -----------------------------------------------------------------------------------

void TestCFirmwareCache::fetchTakesTheCachedFileOrDownloadsIt_data()
{
    QTest::addColumn<QString>("cached"); // "no", "whole", "damaged"
    QTest::addColumn<int>("downloads");
    QTest::newRow("not cached: downloaded") << "no" << 1;
    QTest::newRow("cached: asked of nobody") << "whole" << 0;
    QTest::newRow("cached copy damaged: deleted and downloaded") << "damaged" << 1;
}

// However the file comes, it is told the same way: from the event loop, once, under the version asked with, with
// the same records; afterwards the cache holds it whole.
void TestCFirmwareCache::fetchTakesTheCachedFileOrDownloadsIt()
{
    QFETCH(QString, cached);
    QFETCH(int, downloads);
    const CSampleData::Firmware file = CSampleData::firmware().first();
    CFirmwareCache cache(cacheFolder());
    if (cached != "no")
        QVERIFY(cache.store(file.md5, file.body, file.version));
    if (cached == "damaged")
        QVERIFY(writeFile(QDir(cacheFolder()).filePath(file.md5 + ".bin"), file.body.left(file.body.size() - 10)));
    CFirmwareFetch fetch(m_requests.get(), m_http.get());
    fetch.setCache(&cache);
    QSignalSpy ready(&fetch, &CFirmwareFetch::readyToFlash);
    QSignalSpy rejected(&fetch, &CFirmwareFetch::rejected);
    QSignalSpy failed(&fetch, &CFirmwareFetch::downloadFailed);
    QStringList log;
    connect(&fetch, &CFirmwareFetch::log, this, [&log](const QString& line) { log << line; });

    fetch.fetch(CSampleData::unitIdText(), file.md5, file.version, m_server->baseUrl().toString());
    QVERIFY(ready.isEmpty());
    QVERIFY(fetch.requested());
    QVERIFY(!fetch.ready());
    QCOMPARE(fetch.md5(), file.md5);
    QTRY_COMPARE(ready.count(), 1);
    QCOMPARE(ready.first().first().toString(), file.version);
    QVERIFY(fetch.ready());
    QVERIFY(!fetch.requested());
    QCOMPARE(fetch.records(), CFirmwareDecoder::decode(file.body, file.md5).records);
    QCOMPARE(fetch.recordCount(), quint32(file.recordCount));
    QCOMPARE(requestsFor(servedPath(file)), downloads);
    QCOMPARE(m_server->requests().size(), downloads);
    QCOMPARE(!log.filter("failed its check").isEmpty(), cached == "damaged");

    runEventLoopFor(3 * Timing::ms(Timing::Interval::RequestRetry));
    QCOMPARE(ready.count(), 1);
    QVERIFY(rejected.isEmpty() && failed.isEmpty());
    QVERIFY(!m_requests->busy());
    const std::optional<CFirmwareCache::Hit> hit = cache.take(file.md5);
    QVERIFY(hit);
    QCOMPARE(hit->body, file.body);
    QCOMPARE(hit->version, file.version);
}

void TestCFirmwareCache::laterRequestWins_data()
{
    // `first`: cached, a download under way (the server holds it), or a download waiting for the client.
    // `second`: cached, downloaded, or given whole.
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::newRow("cached, then cached") << "cached" << "cached";
    QTest::newRow("cached, then downloaded") << "cached" << "download";
    QTest::newRow("cached, then given whole") << "cached" << "given";
    QTest::newRow("download under way, then cached") << "under way" << "cached";
    QTest::newRow("download waiting, then cached") << "waiting" << "cached";
    QTest::newRow("download under way, then given whole") << "under way" << "given";
}

// The file asked for last is the one held and told, once; one asked for earlier is dropped wherever it was (a
// download waiting is never sent, one under way is not checked when it arrives).
void TestCFirmwareCache::laterRequestWins()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    const QList<CSampleData::Firmware> files = CSampleData::firmware();
    QVERIFY(files.size() >= 2);
    const CSampleData::Firmware& a = files[0];
    const CSampleData::Firmware& b = files[1];
    const QString unit = CSampleData::unitIdText();
    const QString catalogue = QString::fromLatin1(CSampleData::ProgramCataloguePath);
    CFirmwareCache cache(cacheFolder());
    if (first == "cached")
        QVERIFY(cache.store(a.md5, a.body, a.version));
    if (second == "cached")
        QVERIFY(cache.store(b.md5, b.body, b.version));
    CFirmwareFetch fetch(m_requests.get(), m_http.get());
    fetch.setCache(&cache);
    QSignalSpy ready(&fetch, &CFirmwareFetch::readyToFlash);
    QSignalSpy rejected(&fetch, &CFirmwareFetch::rejected);
    QSignalSpy failed(&fetch, &CFirmwareFetch::downloadFailed);

    if (first == "under way") {
        m_server->setFault(servedPath(a), CUpdateServer::Fault::StallWithoutData);
    } else if (first == "waiting") {
        m_server->setFault(catalogue, CUpdateServer::Fault::StallWithoutData);
        CServerRequests::Request busy;
        busy.kind = CMyHttp::Xml;
        busy.path = catalogue;
        m_requests->send(busy);
    }
    fetch.fetch(unit, a.md5, a.version, QString());
    if (first != "cached")
        QTRY_COMPARE(m_server->requests().size(), 1);
    if (second == "given")
        fetch.load(QString::fromLatin1(b.body), b.md5, b.version);
    else
        fetch.fetch(unit, b.md5, b.version, QString());
    QTRY_COMPARE(ready.count(), 1);
    m_server->clearFaults();
    QTRY_VERIFY(!m_requests->busy());
    runEventLoopFor(3 * Timing::ms(Timing::Interval::RequestRetry));
    QVERIFY(!m_requests->busy());

    QCOMPARE(ready.count(), 1);
    QCOMPARE(ready.first().first().toString(), b.version);
    QVERIFY(rejected.isEmpty() && failed.isEmpty());
    QVERIFY(fetch.ready());
    QCOMPARE(fetch.md5(), b.md5);
    QCOMPARE(fetch.records(), CFirmwareDecoder::decode(b.body, b.md5).records);
    QCOMPARE(requestsFor(servedPath(a)), first == "under way" ? 1 : 0);
    QCOMPARE(requestsFor(servedPath(b)), second == "download" ? 1 : 0);
}

void TestCFirmwareCache::onlyCheckedDownloadsAreKept_data()
{
    QTest::addColumn<QString>("road");
    QTest::addColumn<bool>("ready");
    QTest::addColumn<QString>("logged"); // a line of the fetch's log, or empty
    QTest::newRow("download that fails its check") << "damaged on the server" << false << QString();
    QTest::newRow("file given whole") << "given" << true << QString();
    QTest::newRow("cache that cannot be written: the fetch stands") << "blocked" << true << "not kept in the cache";
}

void TestCFirmwareCache::onlyCheckedDownloadsAreKept()
{
    QFETCH(QString, road);
    QFETCH(bool, ready);
    QFETCH(QString, logged);
    const CSampleData::Firmware file = CSampleData::firmware().first();
    if (road == "damaged on the server") {
        QByteArray other = file.body;
        other[other.size() / 2] = other[other.size() / 2] == 'A' ? 'B' : 'A';
        QVERIFY(writeFile(m_folder.filePath("data/") + servedPath(file), other));
    } else if (road == "blocked") {
        QVERIFY(writeFile(cacheFolder(), "a file where the folder would be"));
    }
    CFirmwareCache cache(cacheFolder());
    CFirmwareFetch fetch(m_requests.get(), m_http.get());
    fetch.setCache(&cache);
    QSignalSpy told(&fetch, &CFirmwareFetch::readyToFlash);
    QSignalSpy rejected(&fetch, &CFirmwareFetch::rejected);
    QStringList log;
    connect(&fetch, &CFirmwareFetch::log, this, [&log](const QString& line) { log << line; });

    if (road == "given")
        fetch.load(QString::fromLatin1(file.body), file.md5, file.version);
    else
        fetch.fetch(CSampleData::unitIdText(), file.md5, file.version, QString());
    QTRY_COMPARE(told.count() + rejected.count(), 1);
    QCOMPARE(fetch.ready(), ready);
    QCOMPARE(told.count(), ready ? 1 : 0);
    QVERIFY(!cache.contains(file.md5));
    QCOMPARE(cache.size(), qint64(0));
    if (!logged.isEmpty())
        QVERIFY2(!log.filter(logged).isEmpty(), qPrintable(log.join('\n')));
    if (road == "blocked")
        QVERIFY(QFileInfo(cacheFolder()).isFile());
}

void TestCFirmwareCache::flashThroughSession(const QString& road, SessionFlash* outcome)
{
    const CSampleData::Firmware file = CSampleData::firmware().first();
    VirtualProgrammer vp;
    CDeviceThread device;
    QTemporaryDir work;
    QVERIFY(writeFile(QDir(work.path()).filePath(QStringLiteral("configTarvex")),
                      QStringLiteral("[Settings]: NoProxy\n[Language]: 1\n[Domain]: %1\n[TrustedCa]: %2\n")
                          .arg(m_server->baseUrl().toString(), m_ours.caFile)
                          .toUtf8()));
    CSession session(&device, work.path());
    CFirmwareCache* cache = session.cache();
    QVERIFY(cache);
    QCOMPARE(cache->folder(), QDir(work.path()).filePath(QStringLiteral("firmware-cache")));
    if (road != "downloaded")
        QVERIFY(cache->store(file.md5, file.body, file.version));
    if (road == "damaged")
        QVERIFY(writeFile(QDir(cache->folder()).filePath(file.md5 + ".bin"), file.body.left(file.body.size() / 2)));

    QSignalSpy identified(session.presence(), &CUnitPresence::identified);
    session.presence()->report(report(false));
    session.presence()->report(report(true));
    QTRY_COMPARE(identified.count(), 1);
    QCOMPARE(session.presence()->unitIdText(), CSampleData::unitIdText());

    QStringList page;
    connect(session.control(), &CFlashControl::pageJson, this, [&page](const SJsonData& data) {
        page << (data.event == PageEvents::Error ? QStringLiteral("error %1").arg(data.errorCode)
                                                 : QStringLiteral("event %1 %2").arg(data.event).arg(data.progress));
    });
    connect(session.control(), &CFlashControl::status, this, [&page](int s) { page << QStringLiteral("status %1").arg(s); });
    connect(session.control(), &CFlashControl::firmwareReady, this,
            [&page](const QString& version) { page << QStringLiteral("ready %1").arg(version); });
    QSignalSpy ended(session.control(), &CFlashControl::flashEnded);
    m_server->clearRequests();

    session.control()->setMd5(file.md5, true, file.version);
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 30000);
    runEventLoopFor(3 * Timing::ms(Timing::Interval::FinishAfterNotice));
    QCOMPARE(ended.count(), 1);
    QCOMPARE(ended.first().first().toBool(), true);
    outcome->page = page;
    outcome->flashed = vp.tarvex().flashedRecords();
    outcome->downloads = requestsFor(servedPath(file));
    const std::optional<CFirmwareCache::Hit> kept = cache->take(file.md5);
    QVERIFY(kept);
    QCOMPARE(kept->body, file.body);
}

// The page hears the same, and the unit takes the same records, whether the file was downloaded, taken from the
// cache, or downloaded again after its cached copy failed its check.
void TestCFirmwareCache::sessionFlashesAlikeWhereverTheFileComesFrom()
{
    const CSampleData::Firmware file = CSampleData::firmware().first();
    SessionFlash downloaded;
    flashThroughSession(QStringLiteral("downloaded"), &downloaded);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(downloaded.downloads, 1);
    QCOMPARE(downloaded.flashed, CFirmwareDecoder::decode(file.body, file.md5).records);
    QVERIFY2(downloaded.page.contains(QStringLiteral("ready %1").arg(file.version)), qPrintable(downloaded.page.join('\n')));
    QCOMPARE(downloaded.page.filter(QRegularExpression("^status")), (QStringList{"status 1", "status 3"}));
    QVERIFY(downloaded.page.filter(QRegularExpression("^error")).isEmpty());

    for (const QString& road : {QStringLiteral("cached"), QStringLiteral("damaged")}) {
        SessionFlash other;
        flashThroughSession(road, &other);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(other.page, downloaded.page);
        QCOMPARE(other.flashed, downloaded.flashed);
        QCOMPARE(other.downloads, road == QLatin1String("cached") ? 0 : 1);
    }
}

QTEST_GUILESS_MAIN(TestCFirmwareCache)
#include "testCFirmwareCache.moc"
