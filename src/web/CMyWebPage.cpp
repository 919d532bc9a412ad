/*
 * Sets the profile's user agent from the system name and the service number, and rebuilds it
 * whenever the number changes. Main-frame navigation is allowed only for typed loads or the update
 * server's https origin. A redirect elsewhere is refused, and any other foreign address is
 * signalled out for the desktop browser. Certificate errors are settled by checking the chain
 * against the CA list loaded by setTrustedCa for the URL's host.
 */
#include "CMyWebPage.h"

#include "CMyHttp.h"
#include "CertificateCheck.h"
#include "ServerAddress.h"

#include <QSysInfo>
#include <QWebEngineCertificateError>
#include <QWebEngineProfile>

CMyWebPage::CMyWebPage(QWebEngineProfile* profile, QObject* parent)
    : QWebEnginePage(profile, parent)
    , m_osText(systemName())
{
    // The agent is set on the profile, so every page sharing that profile sends it.
    profile->setHttpUserAgent(userAgent());
    connect(this, &QWebEnginePage::certificateError, this, &CMyWebPage::onCertificateError);
}

QString CMyWebPage::windowsName(int major, int minor, bool workstation)
{
    struct Row
    {
        int major;
        int minor; // -1: any
        const char* workstation;
        const char* server;
    };
    // The first matching row wins: (6, 1, true) gives "Windows 7", and (6, 1, false) gives
    // "Windows Server 2008 R2".
    static const Row rows[] = {
        {3, -1, "Windows NT 3.51", "Windows NT 3.51"},
        {4, 0, "Windows 95/NT 4.0", "Windows 95/NT 4.0"},
        {4, 10, "Windows 98", "Windows 98"},
        {4, 90, "Windows ME", "Windows ME"},
        {5, 0, "Windows 2000", "Windows 2000"},
        {5, 1, "Windows XP", "Windows XP"},
        {5, 2, "Windows 2003", "Windows 2003"},
        {6, 0, "Windows Vista", "Windows Server 2008"},
        {6, 1, "Windows 7", "Windows Server 2008 R2"},
        {6, 2, "Windows 8", "Windows Server 2012"},
        {6, 3, "Windows 8.1", "Windows Server 2012 R2"},
        {10, 0, "Windows 10.0", "Windows Server 2016"},
        {7, -1, "Windows", "Windows"},
        {8, -1, "Windows", "Windows"},
        {9, -1, "Windows", "Windows"},
    };
    // A major version such as 11 or 2 gives "Windows" without the table. A pair inside the range
    // with no row, such as (10, 5) or (5, 3), finds no match and falls through to the empty
    // result.
    if (major < 3 || major > 10)
        return QStringLiteral("Windows");
    for (const Row& row : rows) {
        // A row whose minor is -1 accepts any minor: (3, 51) gives "Windows NT 3.51".
        if (row.major == major && (row.minor < 0 || row.minor == minor))
            return QString::fromLatin1(workstation ? row.workstation : row.server);
    }
    return QString();
}

QString CMyWebPage::systemName()
{
    return QSysInfo::prettyProductName();
}

void CMyWebPage::setServiceNumber(const QString& serviceNumber)
{
    m_serviceNumber = serviceNumber;
    profile()->setHttpUserAgent(userAgent());
}

QString CMyWebPage::userAgent() const
{
    return CMyHttp::userAgentFor(m_osText, m_serviceNumber);
}

void CMyWebPage::setTrustedCa(const QString& pemFile)
{
    // An empty path clears the list instead of reading a file.
    m_trusted = pemFile.isEmpty() ? QList<QSslCertificate>() : QSslCertificate::fromPath(pemFile);
}

bool CMyWebPage::isTrustedOrigin(const QUrl& url) const
{
    // The server address itself must be https. With an http server address no URL counts as
    // trusted, so every main-frame load that is not typed leaves the view.
    return ServerAddress::isHttps(m_server.toString()) && ServerAddress::sameOrigin(url, m_server);
}

bool CMyWebPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame)
{
    // Frames inside the server's page are that page's business; a load the program asks for is its own.
    if (!isMainFrame || type == NavigationTypeTyped || isTrustedOrigin(url))
        return true;
    if (type == NavigationTypeRedirect) {
        emit emitDebug(QStringLiteral("redirect to %1 refused: not the update server's page").arg(ServerAddress::forLog(url)));
        return false;
    }
    emit emitDebug(QStringLiteral("%1 is not the update server's page: opened in the browser").arg(ServerAddress::forLog(url)));
    emit emitOpenOutside(url);
    return false;
}

void CMyWebPage::onCertificateError(const QWebEngineCertificateError& error)
{
    // The engine shows only the server's own certificate; the chain is checked against the trusted CA alone
    // (a chain ending in one of the system's CAs never comes here: the engine accepts it) and accepted only
    // when it verifies for this host. Nothing else is let through.
    QWebEngineCertificateError e = error;
    // An error the engine marks as not overridable is rejected without the chain being checked.
    const bool accepted = e.isOverridable() &&
                          CertificateCheck::chainEndsInTrustedCa(e.certificateChain(), m_trusted, e.url().host());
    emit emitDebug(QStringLiteral("certificate of %1: %2%3")
                       .arg(e.url().host(), e.description(), accepted ? QStringLiteral(" (trusted CA)") : QString()));
    if (accepted)
        e.acceptCertificate();
    else
        e.rejectCertificate();
}
