#pragma once

#include <QSslCertificate>
#include <QString>
#include <QUrl>
#include <QWebEnginePage>

class QWebEngineProfile;

// The page of the embedded view: it carries the program's user agent and accepts a server certificate only
// when its chain ends in a trusted CA (the system's, or the one the settings name). Its main frame shows only
// the update server's own pages: a link or a script that leads elsewhere opens in the desktop browser, and a
// redirect elsewhere (https to http included) is refused. The program's own loads are its own choice.
class CMyWebPage : public QWebEnginePage
{
    Q_OBJECT

public:
    CMyWebPage(QWebEngineProfile* profile, QObject* parent = nullptr);

    // The name a Windows version goes by (major, minor, a workstation or not); empty for a combination
    // that has none.
    static QString windowsName(int major, int minor, bool workstation);
    // This system's name, as the user agent and the server's statistics show it.
    static QString systemName();

    QString osText() const { return m_osText; }
    QString serviceNumber() const { return m_serviceNumber; }
    void setServiceNumber(const QString& serviceNumber);
    QString userAgent() const;

    void setTrustedCa(const QString& pemFile);

    // The update server's address: its origin (scheme, host, port) is the only one trusted.
    void setTrustedOrigin(const QUrl& server) { m_server = server; }
    // Whether `url` comes from the update server's origin; the document now shown when empty.
    bool isTrustedOrigin(const QUrl& url) const;
    bool showsTrustedPage() const { return isTrustedOrigin(url()); }

signals:
    void emitDebug(const QString& text);
    // An address the page led to that is not the update server's: for the desktop browser.
    void emitOpenOutside(const QUrl& url);

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;

private:
    void onCertificateError(const QWebEngineCertificateError& error);

    QString m_osText;
    QString m_serviceNumber;
    QList<QSslCertificate> m_trusted;
    QUrl m_server;
};
