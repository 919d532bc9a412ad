// The cookie files of the web session: what is kept across runs and what is dropped.
#include "CMyNetworkCookieJar.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Builds a cookie for the test server's host at path "/"; an expiresInSeconds of 0 sets no expiry,
// which makes a session cookie, and a negative value puts the expiry in the past, e.g. -86400 is
// one day ago.
QNetworkCookie cookie(const char* name, const char* value, qint64 expiresInSeconds = 0)
{
    QNetworkCookie c(name, value);
    // This domain matches the host of the URL that lastPageCookies passes to saveForUrl, while
    // example.org does not.
    c.setDomain(QStringLiteral("127.0.0.1"));
    c.setPath(QStringLiteral("/"));
    if (expiresInSeconds != 0)
        c.setExpirationDate(QDateTime::currentDateTime().addSecs(expiresInSeconds));
    return c;
}

QStringList names(const QList<QNetworkCookie>& cookies)
{
    QStringList list;
    for (const QNetworkCookie& c : cookies)
        list << QString::fromLatin1(c.name());
    // Sorting lets the comparisons ignore the order in which the jar returns its cookies.
    list.sort();
    return list;
}

} // namespace

class TestCMyNetworkCookieJar : public QObject
{
    Q_OBJECT

private slots:
    void expiredAndSessionCookiesAreDropped();
    void keptAcrossRunsInTheWorkingFolder();
    void lastPageCookies();
};

void TestCMyNetworkCookieJar::expiredAndSessionCookiesAreDropped()
{
    QTemporaryDir dir;
    QFile file(dir.filePath("TXCookies.txt"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(cookie("yesterday", "1", -86400).toRawForm(QNetworkCookie::Full) + "\n");
    file.write(cookie("session", "2").toRawForm(QNetworkCookie::Full) + "\n");
    // A line that is no cookie sits between valid ones, so reading has to skip it and go on to the
    // next line.
    file.write("this is no cookie\n");
    file.write(cookie("tomorrow", "3", 86400).toRawForm(QNetworkCookie::Full) + "\n");
    file.close();
    CMyNetworkCookieJar jar(dir.path());
    // Of the four lines only the cookie expiring in a day survives: the expired one, the one with
    // no expiry and the junk line are all dropped.
    QCOMPARE(names(jar.allCookies()), QStringList{"tomorrow"});
}

void TestCMyNetworkCookieJar::keptAcrossRunsInTheWorkingFolder()
{
    QTemporaryDir dir;
    {
        CMyNetworkCookieJar jar(dir.path());
        // A fresh folder has no cookie file, so the jar starts empty.
        QVERIFY(jar.allCookies().isEmpty());
        jar.insertOrReplace(cookie("login", "abc", 3600));
        jar.insertOrReplace(cookie("session", "x"));
    } // written when it goes
    const QString path = dir.filePath("TXCookies.txt");
    QVERIFY(QFile::exists(path));
    // The saved file must be readable neither by the group nor by others.
    QCOMPARE(QFile::permissions(path) & (QFile::ReadOther | QFile::ReadGroup), QFile::Permissions());
    CMyNetworkCookieJar again(dir.path());
    // Only the persistent cookie comes back; the session cookie inserted above was not kept.
    QCOMPARE(names(again.allCookies()), QStringList{"login"});
    QCOMPARE(again.allCookies().first().value(), QByteArray("abc"));
}

// After a change, the cookies a request to the last page would carry are in "cache/Cookies.txt"; that file
// is read when the main one is missing.
void TestCMyNetworkCookieJar::lastPageCookies()
{
    QTemporaryDir dir;
    {
        CMyNetworkCookieJar jar(dir.path());
        jar.insertOrReplace(cookie("page", "1", 3600));
        QNetworkCookie other = cookie("elsewhere", "2", 3600);
        other.setDomain(QStringLiteral("example.org"));
        jar.insertOrReplace(other);
        jar.saveForUrl(QUrl(QStringLiteral("https://127.0.0.1:8443/index.html")));
        // Only the cookie whose domain matches the URL's host is written to the cache file.
        QCOMPARE(names(CMyNetworkCookieJar::read(dir.filePath("cache/Cookies.txt"))), QStringList{"page"});
    }
    // With the main file gone, the next jar has to read the cache file instead.
    QVERIFY(QFile::remove(dir.filePath("TXCookies.txt")));
    CMyNetworkCookieJar fromCache(dir.path());
    QCOMPARE(names(fromCache.allCookies()), QStringList{"page"});
}

// Runs the tests under a QCoreApplication, since the jar needs no widgets.
QTEST_GUILESS_MAIN(TestCMyNetworkCookieJar)
#include "testCMyNetworkCookieJar.moc"
