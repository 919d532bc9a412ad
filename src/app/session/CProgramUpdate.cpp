#include "CProgramUpdate.h"

#include "CInstallerHandOver.h"
#include "CMyHttp.h"
#include "CServerRequests.h"
#include "CXmlParser.h"
#include "ServerAddress.h"

#include <QUrl>

CProgramUpdate::CProgramUpdate(CServerRequests* requests, CMyHttp* http, CXmlParser& catalogue,
                               const QString& updatesFolder, QObject* parent)
    : QObject(parent)
    , m_requests(requests)
    , m_http(http)
    , m_catalogue(catalogue)
    , m_installer(new CInstallerHandOver(updatesFolder, this))
{
}

void CProgramUpdate::setLanguage(int language)
{
    m_language = language;
}

void CProgramUpdate::checkAtStartup()
{
    m_atStartup = true;
    if (!m_catalogue.currentVersion().isEmpty()) {
        m_atStartup = false;
        emit releaseKnown(true);
        return;
    }
    requestCatalogue();
}

void CProgramUpdate::check()
{
    requestCatalogue();
}

void CProgramUpdate::requestCatalogue()
{
    // The program's catalogue, even while a login waits for its answer.
    CServerRequests::Request request;
    request.key = QStringLiteral("file tarvex.xml 0");
    request.kind = CMyHttp::Xml;
    request.path = QStringLiteral("firmware/all/tarvex.xml");
    request.done = [this](int, const QString& text) {
        if (m_catalogue.parse(text, CXmlParser::ProgramRelease) == 0) {
            const bool atStartup = m_atStartup;
            m_atStartup = false;
            emit releaseKnown(atStartup);
            emit releaseRead();
        }
        emit catalogueAnswered();
    };
    m_requests->send(std::move(request));
}

QString CProgramUpdate::downloadAddress()
{
    const QString address = m_catalogue.currentExeOnlyUri();
    if (address.isEmpty()) {
        emit log(QStringLiteral("software download: the catalogue names no program to download"));
        return QString();
    }
    // A program comes over verified TLS only.
    if (!ServerAddress::isHttps(address)) {
        emit log(QStringLiteral("software download refused: %1 is not an https address").arg(ServerAddress::forLog(QUrl(address))));
        return QString();
    }
    if (m_installer->isBusy())
        return QString();
    return address;
}

void CProgramUpdate::download()
{
    if (downloadAddress().isEmpty())
        return;
    // The client answers one request at a time; the download waits for the one under way, and then takes what
    // the catalogue names by then.
    CServerRequests::Request request;
    request.key = QStringLiteral("program download");
    request.onSend = [this](QString& path) {
        path = downloadAddress();
        if (path.isEmpty())
            return int(CMyHttp::None);
        m_sha256 = m_catalogue.currentExeOnlySha256().trimmed().toLower();
        emit log(QStringLiteral("software download: %1").arg(ServerAddress::forLog(QUrl(path))));
        return int(CMyHttp::File);
    };
    request.done = [this](int, const QString&) {
        // Never run: once it is what the catalogue, fetched over verified TLS, names, the package goes to the
        // system's installer (CInstallerHandOver says what happened, or why not and what to do).
        m_installer->setLanguage(m_language);
        if (!m_installer->start(m_http->downloadFilePath(), m_sha256, QUrl(m_catalogue.currentExeOnlyUri())))
            emit log(QStringLiteral("software update: the previous update is still being handed over"));
    };
    m_requests->send(std::move(request));
}
