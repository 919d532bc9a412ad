#pragma once

#include <QList>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QString>

// The web session's cookies, kept across runs: the page's login must survive a restart. The jar mirrors the
// web engine's cookie store; it loads its file when made and writes it when it goes. Session cookies are
// never written, and cookies already expired are dropped when the file is read.
class CMyNetworkCookieJar : public QNetworkCookieJar
{
public:
    static constexpr const char* FileName = "TXCookies.txt";
    static constexpr const char* LastPageFileName = "cache/Cookies.txt";

    // `folder`: the working folder; the jar reads "TXCookies.txt" there, or "cache/Cookies.txt" when the
    // first is missing.
    explicit CMyNetworkCookieJar(const QString& folder, QObject* parent = nullptr);
    // Writes "TXCookies.txt".
    ~CMyNetworkCookieJar() override;

    using QNetworkCookieJar::allCookies;
    void insertOrReplace(const QNetworkCookie& cookie);
    void remove(const QNetworkCookie& cookie);

    // Writes the cookies a request to `url` would carry into "cache/Cookies.txt".
    void saveForUrl(const QUrl& url) const;

    // One cookie per line, each as its full Set-Cookie form; session cookies left out. False when the file
    // cannot be written (nothing is then changed).
    static bool write(const QString& path, const QList<QNetworkCookie>& cookies);
    // The persistent, unexpired cookies of a file written so.
    static QList<QNetworkCookie> read(const QString& path);

private:
    QString m_folder;
};
