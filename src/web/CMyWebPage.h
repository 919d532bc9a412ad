#pragma once

#include <QSslCertificate>
#include <QString>
#include <QWebEnginePage>

class QWebEngineProfile;

// The page of the embedded view: it carries the program's user agent and accepts a server certificate only
// when its chain ends in a trusted CA (the system's, or the one the settings name).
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

signals:
    void emitDebug(const QString& text);

private:
    void onCertificateError(const QWebEngineCertificateError& error);

    QString m_osText;
    QString m_serviceNumber;
    QList<QSslCertificate> m_trusted;
};
