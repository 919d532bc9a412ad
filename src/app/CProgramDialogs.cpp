#include "CProgramDialogs.h"

#include "CAbout.h"
#include "CHistoryDialog.h"
#include "CInternetConnection.h"
#include "CLogin.h"
#include "CNewVersionInfo.h"
#include "COptionsRouting.h"

CProgramDialogs::CProgramDialogs(QObject* parent)
    : QObject(parent)
    , m_login(std::make_unique<CLogin>())
    , m_proxy(std::make_unique<CInternetConnection>())
    , m_about(std::make_unique<CAbout>())
    , m_newVersion(std::make_unique<CNewVersionInfo>())
{
    m_proxy->setWindowFlags(COptionsRouting::DialogFlags);
    m_about->setWindowFlags(COptionsRouting::DialogFlags);
}

CProgramDialogs::~CProgramDialogs() = default;

void CProgramDialogs::setLanguage(int language)
{
    m_login->slotSetLanguage(language);
    m_proxy->slotSetLanguage(language);
    m_about->slotSetLanguage(language);
    m_newVersion->slotSetLanguage(language);
}

void CProgramDialogs::setProxy(const SInternetConnection& stored)
{
    m_proxy->setHost(stored.host);
    m_proxy->setPort(stored.port);
    m_proxy->setUserName(stored.user);
    m_proxy->setPassword(stored.password);
    m_proxy->setAuthentication(stored.authentication);
    m_proxy->setSocks5(stored.socks5);
    m_proxy->setType(stored.type);
}

SInternetConnection CProgramDialogs::proxyChosen(SInternetConnection connection) const
{
    connection.type = m_proxy->type();
    connection.port = m_proxy->port();
    connection.socks5 = m_proxy->socks5();
    connection.authentication = m_proxy->authentication();
    if (!m_proxy->host().isEmpty())
        connection.host = m_proxy->host();
    if (!m_proxy->userName().isEmpty())
        connection.user = m_proxy->userName();
    if (!m_proxy->password().isEmpty())
        connection.password = m_proxy->password();
    return connection;
}

void CProgramDialogs::showProxy(const QString& server, const QString& trustedCa)
{
    m_proxy->setTestTarget(server, trustedCa);
    m_proxy->show();
    m_proxy->raise();
}

void CProgramDialogs::showAbout(const QRect& over)
{
    m_about->showAt(over);
}

void CProgramDialogs::showHistory(CJournalThread* journal, const QString& workshop, QWidget* parent)
{
    if (!m_history) {
        m_history = new CHistoryDialog(journal, workshop, parent);
        m_history->setAttribute(Qt::WA_DeleteOnClose);
    } else {
        m_history->reload();
    }
    m_history->show();
    m_history->raise();
}

void CProgramDialogs::showVersionNotice(const QString& version, const QString& address, const QString& installed,
                                        bool atStartup, const QRect& over)
{
    const bool newer = CNewVersionInfo::isNewer(version, installed);
    m_newVersion->setDownloadUrl(address);
    m_newVersion->setVersion(version);
    m_newVersion->showVersionInfo(newer);
    // At start-up only a newer version is told.
    if (atStartup && !newer)
        return;
    m_newVersion->move(over.x() + over.width() / 4, over.y() + over.height() / 3);
    m_newVersion->show();
}
