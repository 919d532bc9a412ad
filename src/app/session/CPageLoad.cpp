#include "CPageLoad.h"

#include "CConnectionTest.h"
#include "PageLoadFailure.h"
#include "Timing.h"

#include <QTimer>
#include <QUrl>

CPageLoad::CPageLoad(QObject* parent)
    : QObject(parent)
    , m_look(new QTimer(this))
    , m_probe(new CConnectionTest(this))
{
    // While the server is away, a quiet look every half minute (a request, not a page load: loading the page again
    // would have the engine draw its error page beneath the panel each time); the page is loaded again once the
    // server answers.
    m_probe->setKeepManager(true);
    m_look->setInterval(Timing::ms(Timing::Interval::PageRetry));
    connect(m_look, &QTimer::timeout, this, [this] {
        if (!m_probe->isRunning())
            m_probe->start(QUrl(m_domain), m_trustedCa, m_connection);
    });
    connect(m_probe, &CConnectionTest::finished, this, [this](int outcome, int detail, const QString&) {
        emit log(QStringLiteral("server look: outcome %1 (%2)").arg(outcome).arg(detail));
        if (outcome == CConnectionTest::Reached)
            retry();
    });
}

void CPageLoad::setServer(const QString& domain, const QString& trustedCa)
{
    m_domain = domain;
    m_trustedCa = trustedCa;
}

void CPageLoad::showStartPage()
{
    m_requested = false;
    emit loadLink(QStringLiteral("noconnect/index.html"));
    emit log(QStringLiteral("load: no connect"));
}

void CPageLoad::load(bool fresh)
{
    if (fresh)
        m_loading = false;
    if (m_loading) {
        emit log(QStringLiteral("retry: isLoading is %1").arg(m_domain));
        loadLater(false);
        return;
    }
    emit log(QStringLiteral("loading: %1").arg(m_domain));
    emit loadLink(m_domain);
    m_requested = true;
}

void CPageLoad::loadLater(bool xmlPage)
{
    QTimer::singleShot(Timing::ms(Timing::Interval::PageCheck), this, [this, xmlPage] {
        if (xmlPage && m_loading) {
            emit log(QStringLiteral("retry: isLoading is 1 "));
            loadLater(true);
            return;
        }
        load();
    });
}

void CPageLoad::loadSoonUnlessRequested()
{
    if (m_requested)
        return;
    emit log(QStringLiteral("page is not loaded, will load in 1s "));
    loadLater(true);
}

void CPageLoad::retry()
{
    if (!m_unreachable)
        return;
    emit retrying();
    load(true);
}

void CPageLoad::started()
{
    m_loading = true;
    m_checks = 0;
    emit log(QStringLiteral("load started"));
    QTimer::singleShot(Timing::ms(Timing::Interval::PageCheck), this, &CPageLoad::verify);
}

void CPageLoad::progressed(int percent)
{
    m_progressBefore = m_progress;
    m_reportsBefore = m_reports;
    m_progress = percent;
    ++m_reports;
    m_checks = 0;
    emit log(QStringLiteral("progress %1").arg(percent));
}

void CPageLoad::finished(bool ok)
{
    m_loading = false;
    emit log(QStringLiteral("load finished"));
    if (!ok)
        return;
    m_stalled = 0;
    m_look->stop();
    if (m_unreachable) {
        m_unreachable = false;
        emit unreachableChanged(false, 0, 0);
    }
}

void CPageLoad::failed(int cause, int code, const QString& text)
{
    emit log(QStringLiteral("the server's page could not be loaded: %1 (%2)").arg(text).arg(code));
    m_loading = false;
    m_unreachable = true;
    emit unreachableChanged(true, cause, code);
    if (!m_look->isActive())
        m_look->start();
}

void CPageLoad::verify()
{
    ++m_checks;
    if (!m_loading)
        return;
    if (m_checks > 5 && m_progress <= m_progressBefore && m_reports <= m_reportsBefore) {
        emit log(QStringLiteral("httpProgress %1, httpProgressBk %2, httpProgressCnt %3, httpProgressCntBk %4")
                     .arg(m_progress)
                     .arg(m_progressBefore)
                     .arg(m_reports)
                     .arg(m_reportsBefore));
        m_progressBefore = 0;
        m_loading = false;
        m_checks = 0;
        // A server that takes the connection and never answers would be asked again every few seconds for as long
        // as it stays silent: after two such reloads it is told as not answering in time, and tried again only as
        // an unreachable server is.
        if (++m_stalled > MaxStalledReloads) {
            failed(PageLoadFailure::Timeout, 0, QStringLiteral("no answer while loading"));
            return;
        }
        loadLater(true);
        emit log(QStringLiteral("reload %1").arg(m_domain));
        return;
    }
    if (m_checks > 5)
        m_checks = 0;
    QTimer::singleShot(Timing::ms(Timing::Interval::PageCheck), this, &CPageLoad::verify);
}
