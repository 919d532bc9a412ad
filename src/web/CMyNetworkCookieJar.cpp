/*
 * Loads the saved persistent cookies from the working folder when the jar is made, and writes the
 * jar's cookies back to the main file when it is destroyed. saveForUrl writes only the cookies a
 * request to one URL would carry into the cache copy. write and read share one format, one full
 * Set-Cookie line per cookie, so either file can seed a later jar.
 */
#include "CMyNetworkCookieJar.h"

#include "PrivateFile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

CMyNetworkCookieJar::CMyNetworkCookieJar(const QString& folder, QObject* parent)
    : QNetworkCookieJar(parent)
    , m_folder(folder)
{
    const QDir dir(folder);
    const QString main = dir.filePath(QLatin1String(FileName));
    // When neither file exists, read returns an empty list and the jar starts empty.
    setAllCookies(read(QFile::exists(main) ? main : dir.filePath(QLatin1String(LastPageFileName))));
}

CMyNetworkCookieJar::~CMyNetworkCookieJar()
{
    write(QDir(m_folder).filePath(QLatin1String(FileName)), allCookies());
}

void CMyNetworkCookieJar::insertOrReplace(const QNetworkCookie& cookie)
{
    insertCookie(cookie);
}

void CMyNetworkCookieJar::remove(const QNetworkCookie& cookie)
{
    deleteCookie(cookie);
}

void CMyNetworkCookieJar::saveForUrl(const QUrl& url) const
{
    const QString path = QDir(m_folder).filePath(QLatin1String(LastPageFileName));
    // The "cache" subfolder may not exist yet, and the write would fail without it.
    QDir().mkpath(QFileInfo(path).absolutePath());
    write(path, cookiesForUrl(url));
}

bool CMyNetworkCookieJar::write(const QString& path, const QList<QNetworkCookie>& cookies)
{
    QByteArray text;
    for (const QNetworkCookie& cookie : cookies) {
        if (!cookie.isSessionCookie())
            text += cookie.toRawForm(QNetworkCookie::Full) + '\n';
    }
    // The cookies are a login: the file is the owner's only, and a failed write leaves the old one whole.
    return PrivateFile::write(path, text);
}

QList<QNetworkCookie> CMyNetworkCookieJar::read(const QString& path)
{
    QFile file(path);
    QList<QNetworkCookie> kept;
    if (!file.open(QIODevice::ReadOnly))
        return kept;
    const QDateTime now = QDateTime::currentDateTime();
    while (!file.atEnd()) {
        // The trailing newline is trimmed before parsing, and one line may yield several cookies.
        for (const QNetworkCookie& cookie : QNetworkCookie::parseCookies(file.readLine().trimmed())) {
            // Uses >= against the time of reading, so a cookie expiring at exactly that moment is
            // kept.
            if (!cookie.isSessionCookie() && cookie.expirationDate() >= now)
                kept << cookie;
        }
    }
    return kept;
}
