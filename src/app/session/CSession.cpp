#include "CSession.h"

#include "CFirmwareCache.h"
#include "CFirmwareFetch.h"
#include "CFlashControl.h"
#include "CFlashJournal.h"
#include "CJournalRecorder.h"
#include "CJournalThread.h"
#include "CFlashSession.h"
#include "CLoadFile.h"
#include "CMyHttp.h"
#include "CPageLoad.h"
#include "CProgramUpdate.h"
#include "CServerFiles.h"
#include "CServerRequests.h"
#include "CUnitConfiguration.h"
#include "CUnitLink.h"
#include "CUnitPresence.h"
#include "ServerAddress.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

CSession::CSession(CDeviceThread* device, const QString& settingsFolder, QObject* parent)
    : QObject(parent)
    , m_settings(std::make_unique<CLoadFile>())
{
    m_settings->initialise(settingsFolder);
    m_firstRun = !QFileInfo::exists(m_settings->fileName());
    m_settings->load();
    connect(m_settings.get(), &CLoadFile::emitDebug, this, &CSession::log);
    m_domain = QString::fromLatin1(DefaultDomain);
    if (ServerAddress::isHttps(m_settings->domain()))
        m_domain = m_settings->domain();
    else if (!m_settings->domain().isEmpty())
        m_refusedDomain = m_settings->domain();
    m_connection = m_settings->internetConnection();

    m_http = new CMyHttp(this);
    m_http->setTrustedCa(m_settings->trustedCa());
    m_http->setWorkingFolder(workingFolder());
    m_http->slotSetDomain(m_domain);
    m_http->slotChangingInternetConnectionType(m_connection);
    connect(m_http, &CMyHttp::emitDebug, this, &CSession::log);
    // The server's requests, one at a time, each with what is done with its answer.
    m_requests = new CServerRequests(m_http, this);
    m_requests->setConnection(m_connection);
    connect(m_http, &CMyHttp::emitHttpReceiveCompleted, m_requests, &CServerRequests::answered);
    connect(m_http, &CMyHttp::emitHttpUpdateDataProgress, m_requests, &CServerRequests::progressed);
    connect(m_http, &CMyHttp::emitHttpError, m_requests, &CServerRequests::failedWith);
    connect(m_requests, &CServerRequests::log, this, &CSession::log);
    // The server's page: loaded, watched, and looked after while the server is away.
    m_page = new CPageLoad(this);
    m_page->setServer(m_domain, m_settings->trustedCa());
    m_page->setConnection(m_connection);
    connect(m_page, &CPageLoad::log, this, &CSession::log);

    // The programmer and the unit; the flash (the engine on the device thread, its outcome once, failed flashes
    // kept by unit) and its firmware (asked for, checked, decoded).
    m_unit = new CUnitLink(device, this);
    connect(m_unit, &CUnitLink::log, this, &CSession::log);
    m_flash = new CFlashSession(device, workingFolder(), this);
    connect(m_flash, &CFlashSession::log, this, &CSession::log);
    m_fetch = new CFirmwareFetch(m_requests, m_http, this);
    connect(m_fetch, &CFirmwareFetch::log, this, &CSession::log);
    m_cache = std::make_unique<CFirmwareCache>(QDir(workingFolder()).filePath(QStringLiteral("firmware-cache")));
    m_fetch->setCache(m_cache.get());
    // The unit's configuration record for the page, carried to and from the remote service.
    m_config = new CUnitConfiguration(device, m_http, this);
    connect(m_config, &CUnitConfiguration::log, this, &CSession::log);
    m_presence = new CUnitPresence(m_unit, m_http, m_config, &m_catalogue, this);
    connect(m_presence, &CUnitPresence::log, this, &CSession::log);
    connect(m_requests, &CServerRequests::failed, m_presence, &CUnitPresence::setLastHttpError);
    m_control = new CFlashControl(m_flash, m_fetch, m_unit, m_presence, m_config, this);
    m_control->setDomain(m_domain);
    connect(m_control, &CFlashControl::log, this, &CSession::log);
    connect(m_control, &CFlashControl::abortRequested, m_flash, &CFlashSession::abort);
    connect(m_config, &CUnitConfiguration::flashData, m_control, &CFlashControl::setFlashData);
    m_files = new CServerFiles(m_requests, m_http, m_presence, m_config, &m_catalogue, this);
    connect(m_files, &CServerFiles::firmwareArrived, m_control, &CFlashControl::firmwareArrived);
    // The program's own update.
    m_update = new CProgramUpdate(m_requests, m_http, m_catalogue, QDir(workingFolder()).filePath(QStringLiteral("updates")),
                                  this);
    connect(m_update, &CProgramUpdate::log, this, &CSession::log);

    // The journal of jobs: in the working folder, or in the database the settings name. One that cannot be opened
    // is told, and every job goes on without it.
    // It works on a thread of its own: a database that does not answer holds that thread, not the window.
    m_journal = new CJournalThread(this);
    connect(m_journal, &CJournalThread::problem, this,
            [this](const QString& text) { emit log(QStringLiteral("journal: %1").arg(text)); });
    // The writes still queued when the program quits are done first, for a short while at most.
    if (QCoreApplication* app = QCoreApplication::instance()) {
        connect(app, &QCoreApplication::aboutToQuit, this, [this] {
            QString lost;
            if (!m_journal->finish(CJournalThread::FinishWaitMs, &lost))
                emit log(QStringLiteral("journal: %1").arg(lost));
        });
    }
    m_journalWanted = !CFlashJournal::turnedOff(m_settings->journal());
    if (m_journalWanted)
        m_journal->open(workingFolder(), m_settings->journal());
    m_recorder = new CJournalRecorder(m_journal, m_flash, m_fetch, m_config, m_presence, m_unit, this);
}

CSession::~CSession()
{
    // Nothing records a job while the journal finishes (see CJournalThread::finish()).
    delete m_recorder;
    m_recorder = nullptr;
    m_journal->finish();
}

QString CSession::workingFolder() const
{
    return QFileInfo(m_settings->fileName()).absolutePath();
}

bool CSession::setDomain(const QString& domain)
{
    if (!ServerAddress::isHttps(domain)) {
        emit log(QStringLiteral("server address %1 refused: not an https address").arg(ServerAddress::forLog(QUrl(domain))));
        return false;
    }
    m_domain = domain;
    m_http->slotSetDomain(domain);
    m_page->setServer(m_domain, m_settings->trustedCa());
    m_control->setDomain(domain);
    return true;
}

void CSession::setConnection(const SInternetConnection& connection, bool save)
{
    m_connection = connection;
    if (save) {
        m_settings->setInternetConnection(m_connection);
        m_settings->save();
    }
    m_requests->setConnection(m_connection);
    m_http->slotChangingInternetConnectionType(m_connection);
    m_page->setConnection(m_connection);
}

QStringList CSession::secrets() const
{
    QStringList secrets{m_settings->password(), m_settings->checksum(), m_connection.password,
                        QUrl(m_settings->journal()).password()};
    const CCipherKeys keys = m_settings->cipherKeys();
    for (const QByteArray& key : {keys.textKey(), keys.aesKey(), keys.aesIv(), keys.wordKey()}) {
        if (!key.isEmpty())
            secrets << QString::fromLatin1(key.toHex()) << QString::fromLatin1(key);
    }
    return secrets;
}

void CSession::setCookies(const QList<QNetworkCookie>& cookies, const QString& osName)
{
    m_http->setCookies(cookies);
    m_http->setOsName(osName);
}
