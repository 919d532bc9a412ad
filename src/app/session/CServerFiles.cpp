/*
 * Turns each file asked for into one request for the shared queue, choosing its path, client kind
 * and handlers from the extension and, for ".xml", from the purpose. ".inc" and ".fin" come from
 * the firmware folder, and ".inc" reports its progress. ".bin" announces the firmware. ".eeprom"
 * decides between fetch and post only as it is sent, and passes its answer and upload progress to
 * the configuration. ".xml" serves either the unit's catalogue or the login. m_purpose holds the
 * login's purpose from login() until its answer comes, and requests asked with purpose -1 take
 * that purpose.
 */
#include "CServerFiles.h"

#include "CMyHttp.h"
#include "CServerRequests.h"
#include "CUnitConfiguration.h"
#include "CUnitPresence.h"
#include "CXmlParser.h"
#include "PageEvents.h"

CServerFiles::CServerFiles(CServerRequests* requests, CMyHttp* http, CUnitPresence* presence,
                           CUnitConfiguration* config, CXmlParser* catalogue, QObject* parent)
    : QObject(parent)
    , m_requests(requests)
    , m_http(http)
    , m_presence(presence)
    , m_config(config)
    , m_catalogue(catalogue)
{
    connect(m_config, &CUnitConfiguration::fileWanted, this,
            [this](const QString& unitId) { requestFile(unitId, QStringLiteral(".eeprom")); });
}

void CServerFiles::login(const QString& email, const QString& digest)
{
    m_http->setLogin(email, digest);
    // Set before the request goes, so any file asked with purpose -1 while the login waits is
    // treated as part of the login.
    m_purpose = 3;
    requestFile(QStringLiteral("xml/1.0/httppost"), QStringLiteral(".xml"), 3);
}

void CServerFiles::requestFile(const QString& name, const QString& ext, int purpose)
{
    // Example: after login(), requestFile("X", ".xml") becomes key "file X.xml 3", path "/X.xml",
    // kind Login.
    if (purpose < 0)
        purpose = m_purpose;
    const bool unitFile = ext != QLatin1String(".inc") && ext != QLatin1String(".fin");
    // The login and the program catalogue's name are not unit ids, so they leave the unit shown as
    // it is.
    if (purpose != 3 && name != QLatin1String("tarvex") && unitFile)
        m_presence->setUnitIdText(name);
    CServerRequests::Request request;
    // Each waiting request keeps its own name, extension and purpose, and they go in the order asked.
    request.key = QStringLiteral("file %1%2 %3").arg(name, ext).arg(purpose);
    // Page files sit under "firmware/", login files at the server's root, and unit files under
    // "firmware/all/".
    if (!unitFile)
        request.path = QStringLiteral("firmware/") + name + ext;
    else if (purpose == 3)
        request.path = QStringLiteral("/") + name + ext;
    else
        request.path = QStringLiteral("firmware/all/") + name + ext;

    if (!unitFile) {
        const bool inc = ext == QLatin1String(".inc");
        request.kind = inc ? CMyHttp::Inc : CMyHttp::Fin;
        request.progress = [this, inc](int, qint64 received, qint64 total) {
            // ".fin" and an unknown total report nothing. Example: 512 of 2048 bytes gives 25.
            if (!inc || total <= 0)
                return;
            const int percent = int(received * 100 / total);
            emit includeProgress(percent);
            if (!m_config->requestedByPage())
                emit pageJson(PageEvents::event(PageEvents::IncludeProgress, percent));
        };
    } else if (ext == QLatin1String(".bin")) {
        request.kind = CMyHttp::Bin;
        request.done = [this](int, const QString&) { emit firmwareArrived(); };
    } else if (ext == QLatin1String(".eeprom")) {
        // A fetch or a post, as the record to send is set when the request goes.
        request.onSend = [this](QString&) { return m_http->postData().isEmpty() ? CMyHttp::GetEeprom : CMyHttp::PostEeprom; };
        request.done = [this](int kind, const QString& text) {
            m_purpose = 0;
            m_config->serverAnswered(kind, text);
        };
        request.progress = [this](int kind, qint64 received, qint64 total) {
            if (kind == CMyHttp::PostEeprom && total > 0)
                m_config->postProgress(int(received * 100 / total));
        };
    } else if (ext == QLatin1String(".xml")) {
        request.kind = purpose == 0 ? CMyHttp::Xml : purpose == 2 ? CMyHttp::Program : purpose == 3 ? CMyHttp::Login : CMyHttp::None;
        request.done = [this](int kind, const QString& text) {
            if (kind == CMyHttp::Xml)
                emit catalogueRead(m_catalogue->parse(text, CXmlParser::UnitCatalogue) == -1);
            else if (kind == CMyHttp::Login)
                emit loginAnswered(text);
            // Only the login clears the purpose; a catalogue answer leaves a waiting login's
            // purpose in place.
            if (kind != CMyHttp::Xml)
                m_purpose = 0;
        };
    }
    m_requests->send(std::move(request));
}
