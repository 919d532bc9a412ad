// The settings file: what each line sets, what a save writes, and that a save never leaves half a file.
#include "CLoadFile.h"
#include "CRijndael.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/resource.h>

namespace {

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeAll(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

SInternetConnection manualProxy()
{
    SInternetConnection c;
    c.host = "proxy.example.org";
    c.user = "tech";
    c.password = "s3cret!";
    c.port = 3128;
    c.type = SInternetConnection::ManualProxy;
    c.authentication = true;
    c.socks5 = true;
    return c;
}

} // namespace

class TestCLoadFile : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup() { CCipherKeys::setActive(CCipherKeys()); }

    void defaultsWithoutFile();
    void roundTrip_data();
    void roundTrip();
    void writtenLines_data();
    void writtenLines();
    void readLines_data();
    void readLines();
    void passwordBlock_data();
    void passwordBlock();
    void cipherKeysFromTheFile();
    void unknownLinesAreDropped();
    void savedOwnerOnly();
    void failedSaveLeavesTheOldFile();

private:
    CLoadFile* freshSettings();

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<CLoadFile> m_settings;
    QString m_path;
};

void TestCLoadFile::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_settings = std::make_unique<CLoadFile>();
    m_settings->initialise(m_dir->path());
    m_path = m_dir->filePath("configTarvex");
    QCOMPARE(m_settings->fileName(), m_path);
}

CLoadFile* TestCLoadFile::freshSettings()
{
    m_settings = std::make_unique<CLoadFile>();
    m_settings->initialise(m_dir->path());
    m_settings->load();
    return m_settings.get();
}

void TestCLoadFile::defaultsWithoutFile()
{
    m_settings->load();
    QCOMPARE(m_settings->type(), int(SInternetConnection::AutoDetect));
    QCOMPARE(m_settings->port(), 80u);
    QCOMPARE(m_settings->language(), 4u);
    QVERIFY(m_settings->host().isEmpty() && m_settings->email().isEmpty() && !m_settings->socks5());
}

// Every field written and read back, for each proxy type the file names.
void TestCLoadFile::roundTrip_data()
{
    QTest::addColumn<int>("type");
    QTest::newRow("no proxy") << 0;
    QTest::newRow("auto-detect") << 1;
    QTest::newRow("system") << 2;
    QTest::newRow("manual") << 3;
    QTest::newRow("socks5") << 5;
}

void TestCLoadFile::roundTrip()
{
    QFETCH(int, type);
    SInternetConnection c = manualProxy();
    c.type = type;
    m_settings->setInternetConnection(c);
    m_settings->setEmail("tech@example.org");
    m_settings->setChecksum("5f4dcc3b5aa765d61d8327deb882cf99");
    m_settings->setLanguage(3);
    m_settings->setDomain("https://updates.example.org/");
    m_settings->setDevice("virtual");
    m_settings->setTrustedCa("/home/tech/My CA/ca.pem");
    m_settings->setRemoteService("10.0.0.5:7000");
    QVERIFY(m_settings->save());

    CLoadFile* back = freshSettings();
    QCOMPARE(back->internetConnection(), c);
    QCOMPARE(back->email(), QStringLiteral("tech@example.org"));
    QCOMPARE(back->checksum(), QStringLiteral("5f4dcc3b5aa765d61d8327deb882cf99"));
    QCOMPARE(back->language(), 3u);
    QCOMPARE(back->domain(), QStringLiteral("https://updates.example.org/"));
    QVERIFY(back->virtualDevice());
    QCOMPARE(back->trustedCa(), QStringLiteral("/home/tech/My CA/ca.pem")); // our keys keep inner blanks
    QCOMPARE(back->remoteService(), QStringLiteral("10.0.0.5:7000"));
    // Saving again writes the same file.
    const QByteArray first = readAll(m_path);
    QVERIFY(back->save());
    QCOMPARE(readAll(m_path), first);
}

void TestCLoadFile::writtenLines_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QByteArray>("file"); // the password line shown as "[ProxyPassword]:<64>"

    QTest::newRow("defaults") << 1 << "" << "" << QByteArray("[Settings]: Auto-Detect\n[Port]: 80\n[Socks5]: 0\n"
                                                             "[Authentication]: 0\n[Language]: 4\n");
    QTest::newRow("type 4 writes no type") << 4 << "" << "" << QByteArray("[Port]: 80\n[Socks5]: 0\n"
                                                                          "[Authentication]: 0\n[Language]: 4\n");
    QTest::newRow("manual, every line")
        << 3 << "10.1.2.3" << "tech"
        << QByteArray("[Settings]: ManualProxy\n[IP]: 10.1.2.3\n[Port]: 80\n[Socks5]: 0\n[Authentication]: 0\n"
                      "[ProxyUsername]: tech\n[ProxyPassword]:<64>\n[Email]: a@b.c\n[Checksum]: 0123\n[Language]: 4\n");
}

void TestCLoadFile::writtenLines()
{
    QFETCH(int, type);
    QFETCH(QString, host);
    QFETCH(QString, user);
    QFETCH(QByteArray, file);
    SInternetConnection c;
    c.type = type;
    c.host = host;
    c.user = user;
    if (!user.isEmpty()) {
        c.password = "pw";
        m_settings->setEmail("a@b.c");
        m_settings->setChecksum("0123");
    }
    m_settings->setInternetConnection(c);
    QVERIFY(m_settings->save());
    QByteArray written = readAll(m_path);
    // No blank after the colon of the password line: 64 lower-case hex digits follow at once.
    const qsizetype at = written.indexOf("[ProxyPassword]:");
    if (at >= 0) {
        const QByteArray digits = written.mid(at + 16, 64);
        QCOMPARE(written.at(at + 16 + 64), '\n');
        QCOMPARE(digits, digits.toLower());
        QVERIFY(QByteArray::fromHex(digits).toHex() == digits);
        written.replace(at + 16, 64, "<64>");
    }
    QCOMPARE(written, file);
}

void TestCLoadFile::readLines_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("type");
    QTest::addColumn<uint>("port");
    QTest::addColumn<QString>("user");
    QTest::addColumn<uint>("language");

    QTest::newRow("only the language") << QByteArray("[Language]: 2\n") << 1 << 80u << "" << 2u;
    QTest::newRow("type line without a name keeps the type") << QByteArray("[Settings]: Direct\n") << 1 << 80u << "" << 4u;
    QTest::newRow("a user name loses its blank") << QByteArray("[ProxyUsername]: John Smith\n") << 1 << 80u
                                                 << "JohnSmith" << 4u;
    QTest::newRow("a number that is none gives 0") << QByteArray("[Port]: eighty\n[Language]: x\n") << 1 << 0u << ""
                                                   << 0u;
    QTest::newRow("the key anywhere; the rest is the value") << QByteArray("#[Port]: 8080\n[Language]:3#\n") << 1 << 0u
                                                             << "" << 0u;
    QTest::newRow("the first key of the list decides") << QByteArray("[Language]: 3 [IP]: x\n") << 1 << 80u << ""
                                                       << 4u;
    QTest::newRow("socks5 type, blank lines, CR LF") << QByteArray("\n[Settings]: Socks5Proxy\r\n\r\n[Port]: 1080\r\n")
                                                     << 5 << 1080u << "" << 4u;
    QTest::newRow("unknown lines are ignored") << QByteArray("hello\n[Colour]: red\n[Port]: 81\n") << 1 << 81u << ""
                                               << 4u;
}

void TestCLoadFile::readLines()
{
    QFETCH(QByteArray, file);
    QFETCH(int, type);
    QFETCH(uint, port);
    QFETCH(QString, user);
    QFETCH(uint, language);
    writeAll(m_path, file);
    m_settings->load();
    QCOMPARE(m_settings->type(), type);
    QCOMPARE(m_settings->port(), port);
    QCOMPARE(m_settings->userName(), user);
    QCOMPARE(m_settings->language(), language);
}

// The password is one raw 32-byte block: Latin-1 bytes, zero-filled, at most 32 of them.
void TestCLoadFile::passwordBlock_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("readBack");
    QTest::newRow("short") << "pw" << "pw";
    QTest::newRow("31 bytes") << QString(31, 'x') << QString(31, 'x');
    QTest::newRow("exactly 32 bytes, no terminating zero") << QString(32, 'y') << QString(32, 'y');
    QTest::newRow("longer keeps its first 32") << QString(32, 'z') + "tail" << QString(32, 'z');
    QTest::newRow("blank inside survives") << "a b" << "a b";
}

void TestCLoadFile::passwordBlock()
{
    QFETCH(QString, password);
    QFETCH(QString, readBack);
    const QByteArray key = CCipherKeys::active().textKey();
    const QString hex = CLoadFile::encodePassword(password, key);
    QCOMPARE(hex.size(), 64);
    QCOMPARE(hex, hex.toLower());
    // One block of Rijndael with a 32-byte block and the 20-byte key, nothing else.
    CRijndael cipher;
    QVERIFY(cipher.initialise(key, 32));
    QByteArray block = password.toLatin1().left(32);
    block.append(QByteArray(32 - block.size(), '\0'));
    QCOMPARE(hex, QString::fromLatin1(cipher.encryptBlock(block).toHex()));
    QCOMPARE(CLoadFile::decodePassword(hex, key), readBack);

    SInternetConnection c;
    c.password = password;
    m_settings->setInternetConnection(c);
    QVERIFY(m_settings->save());
    QCOMPARE(freshSettings()->password(), readBack);
    QVERIFY(!readAll(m_path).contains(password.toLatin1().left(8))); // never in the clear
}

// A key the user sets is kept in the file and installed for every cipher; the built-in keys never reach it.
void TestCLoadFile::cipherKeysFromTheFile()
{
    SInternetConnection c;
    c.password = "proxy-pw";
    m_settings->setInternetConnection(c);
    QVERIFY(m_settings->save());
    const CCipherKeys builtIn;
    const QByteArray file = readAll(m_path);
    QVERIFY(!file.contains("Key]:"));
    QVERIFY(!file.contains(builtIn.textKey().toHex()));

    CCipherKeys mine;
    QVERIFY(mine.setTextKey(QByteArray(20, '\x5a')));
    m_settings->setCipherKeys(mine);
    QVERIFY(m_settings->save());
    QVERIFY(readAll(m_path).contains("[TextKey]: " + QByteArray(20, '\x5a').toHex() + "\n"));
    CCipherKeys::setActive(builtIn);
    CLoadFile* back = freshSettings();
    QCOMPARE(back->password(), QStringLiteral("proxy-pw")); // deciphered with the key the file names
    QCOMPARE(CCipherKeys::active().textKey(), QByteArray(20, '\x5a'));
    QCOMPARE(CCipherKeys::active().aesKey(), builtIn.aesKey());

    // A key of the wrong length is refused with a log line; the built-in key stays.
    writeAll(m_path, "[WordKey]: 0102\n");
    CLoadFile bad;
    bad.initialise(m_dir->path());
    QSignalSpy debug(&bad, &CLoadFile::emitDebug);
    bad.load();
    QCOMPARE(debug.count(), 1);
    QCOMPARE(CCipherKeys::active(), builtIn);
}

void TestCLoadFile::unknownLinesAreDropped()
{
    writeAll(m_path, "[Colour]: red\n[Domain]:  https://u.example/ \n[Device]: virtual\n[Language]: 1\n");
    m_settings->load();
    QVERIFY(m_settings->save());
    const QByteArray file = readAll(m_path);
    QVERIFY(!file.contains("Colour"));
    QVERIFY(file.contains("[Domain]: https://u.example/\n"));
    QVERIFY(file.contains("[Device]: virtual\n"));
    QVERIFY(file.contains("[Language]: 1\n"));
}

void TestCLoadFile::savedOwnerOnly()
{
    writeAll(m_path, "[Language]: 1\n");
    QFile::setPermissions(m_path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther | QFile::ReadGroup);
    QVERIFY(m_settings->save());
    QCOMPARE(QFile::permissions(m_path) & ~(QFile::ReadUser | QFile::WriteUser),
             QFile::ReadOwner | QFile::WriteOwner);
}

// A save that cannot be finished (here the file size limit, as a full disk would) leaves the old file whole
// and says so in the log.
void TestCLoadFile::failedSaveLeavesTheOldFile()
{
    const QByteArray old = "[Settings]: NoProxy\n[Port]: 80\n[Socks5]: 0\n[Authentication]: 0\n[Language]: 2\n";
    writeAll(m_path, old);
    m_settings->load();
    m_settings->setEmail(QString(200, 'e') + "@example.org");

    QSignalSpy debug(m_settings.get(), &CLoadFile::emitDebug);
    rlimit previous{};
    getrlimit(RLIMIT_FSIZE, &previous);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = previous;
    small.rlim_cur = 64;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("settings not saved to .*configTarvex: only 64 of"));
    const bool saved = m_settings->save();
    setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);

    QVERIFY(!saved);
    QCOMPARE(readAll(m_path), old);
    QCOMPARE(debug.count(), 1);
    QVERIFY(debug.at(0).at(0).toString().contains("could not save"));
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), QStringList{"configTarvex"}); // no leftovers
}

QTEST_GUILESS_MAIN(TestCLoadFile)
#include "testCLoadFile.moc"
