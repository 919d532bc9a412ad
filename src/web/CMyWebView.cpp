#include "CMyWebView.h"
#include "PageLoadFailure.h"

#include "CJavaScriptBridge.h"
#include "CMyNetworkCookieJar.h"
#include "CMyWebPage.h"
#include "ServerAddress.h"

#include <QAuthenticator>
#include <QFile>
#include <QNetworkProxyFactory>
#include <QStandardPaths>
#include <QWebChannel>
#include <QWebEngineCookieStore>
#include <QWebEngineHistory>
#include <QWebEngineLoadingInfo>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>

namespace {

// Runs in every page before its own scripts: for a page of the update server's origin (%1), the channel to
// the program, then `window.qtObj` and a "qtobjready" event. The page checks for qtObj first and listens for
// the event otherwise.
const char* const kStartScript = R"(
(function () {
    if (location.origin !== '%1') return;
    if (typeof QWebChannel === 'undefined' || !window.qt || !qt.webChannelTransport) return;
    new QWebChannel(qt.webChannelTransport, function (channel) {
        window.qtObj = channel.objects.qtObj;
        window.dispatchEvent(new Event('qtobjready'));
    });
})();
)";

} // namespace

CMyWebView::CMyWebView(const QString& folder, QWidget* parent)
    : QWebEngineView(parent)
    , m_profile(new QWebEngineProfile(QStringLiteral("TarvexUpdater"), this))
{
    // The disk cache is the engine's own, in the cache folder and no larger than 1000000 bytes. Cookies are
    // kept by our jar and given to the engine at start, so the engine stores none of its own.
    m_profile->setCachePath(QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/TarvexUpdater"));
    m_profile->setHttpCacheMaximumSize(1000000);
    m_profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);

    m_page = new CMyWebPage(m_profile, this);
    connect(m_page, &CMyWebPage::emitDebug, this, &CMyWebView::emitDebug);
    connect(m_page, &QWebEnginePage::proxyAuthenticationRequired, this, &CMyWebView::onProxyAuthentication);
    connect(m_page, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo& info) {
        if (info.status() != QWebEngineLoadingInfo::LoadFailedStatus)
            return;
        const PageLoadFailure::Cause cause = PageLoadFailure::classify(int(info.errorDomain()), info.errorCode());
        emit emitDebug(QStringLiteral("page load failed: error %1 in domain %2 (%3)")
                           .arg(info.errorCode())
                           .arg(int(info.errorDomain()))
                           .arg(info.errorString()));
        if (cause != PageLoadFailure::None)
            emit emitPageLoadFailed(int(cause), info.errorCode(), info.errorString());
    });

    m_jar = new CMyNetworkCookieJar(folder, this);
    QWebEngineCookieStore* store = m_profile->cookieStore();
    for (const QNetworkCookie& cookie : m_jar->allCookies())
        store->setCookie(cookie);
    // The jar follows the engine's store; the cookies of the page last loaded go to their file at every change.
    connect(store, &QWebEngineCookieStore::cookieAdded, this, [this](const QNetworkCookie& cookie) {
        m_jar->insertOrReplace(cookie);
        if (m_lastUrl.isValid())
            m_jar->saveForUrl(m_lastUrl);
    });
    connect(store, &QWebEngineCookieStore::cookieRemoved, this, [this](const QNetworkCookie& cookie) {
        m_jar->remove(cookie);
        if (m_lastUrl.isValid())
            m_jar->saveForUrl(m_lastUrl);
    });

    m_bridge = new CJavaScriptBridge(this);
    connect(m_bridge, &CJavaScriptBridge::emitSetLang, this, &CMyWebView::emitSetLang);
    connect(m_bridge, &CJavaScriptBridge::emitSetMD5, this, &CMyWebView::emitSetMD5);
    connect(m_bridge, &CJavaScriptBridge::emitSetOptions, this, &CMyWebView::emitSetOptions);
    connect(m_bridge, &CJavaScriptBridge::emitSetBypassMode, this, &CMyWebView::emitSetBypassMode);
    connect(m_bridge, &CJavaScriptBridge::emitSetSelfUpdate, this, &CMyWebView::emitSetSelfUpdate);
    connect(m_bridge, &CJavaScriptBridge::emitIsJsonIn, this, &CMyWebView::emitIsJsonIn);
    connect(m_bridge, &CJavaScriptBridge::emitSetUnitPower, this, &CMyWebView::emitSetUnitPower);
    connect(m_bridge, &CJavaScriptBridge::emitSetAutomaticFlash, this, &CMyWebView::emitSetAutomaticFlash);
    connect(m_bridge, &CJavaScriptBridge::emitDebug, this, &CMyWebView::emitDebug);
    connect(m_bridge, &CJavaScriptBridge::emitSetDomain, this, &CMyWebView::emitSetDomain);
    m_bridge->setPlatformName(m_page->osText());
    // Whatever reaches the main frame, only the server's own page talks to the program.
    m_bridge->setCallerCheck([this] { return m_page->showsTrustedPage(); });
    connect(m_page, &CMyWebPage::emitOpenOutside, this, [this](const QUrl& url) { m_bridge->openOutside(url.toString()); });

    m_channel = new QWebChannel(this);
    m_channel->registerObject(QStringLiteral("qtObj"), m_bridge);
    m_page->setWebChannel(m_channel, QWebEngineScript::MainWorld);
    installScripts();
    setPage(m_page);
}

CMyWebView::~CMyWebView()
{
    // The page goes before the profile it uses.
    setPage(nullptr);
    delete m_page;
    m_page = nullptr;
}

void CMyWebView::setBaseUrl(const QString& base)
{
    m_base = QUrl(base);
    m_page->setTrustedOrigin(m_base);
    installScripts();
}

void CMyWebView::installScripts()
{
    const QString name = QStringLiteral("tarvex-qtobj");
    for (const QWebEngineScript& old : m_page->scripts().find(name))
        m_page->scripts().remove(old);
    // No origin trusted (no https server address): no page gets the channel.
    QString origin = ServerAddress::isHttps(m_base.toString()) ? ServerAddress::origin(m_base) : QString();
    origin.remove(QLatin1Char('\'')).remove(QLatin1Char('\\'));
    QFile channelJs(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    channelJs.open(QIODevice::ReadOnly);
    QWebEngineScript script;
    script.setName(name);
    script.setSourceCode(QString::fromUtf8(channelJs.readAll()) + QString::fromLatin1(kStartScript).arg(origin));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    m_page->scripts().insert(script);
}

void CMyWebView::setTrustedCa(const QString& pemFile)
{
    m_page->setTrustedCa(pemFile);
}

void CMyWebView::setProxyCredentials(const QString& user, const QString& password)
{
    m_proxyUser = user;
    m_proxyPassword = password;
    // Credentials given now are tried again, even where they were refused before.
    m_proxiesAnswered.clear();
}

void CMyWebView::onProxyAuthentication(const QUrl&, QAuthenticator* authenticator, const QString& proxyHost)
{
    // The request is cancelled cleanly (the proxy's 407 page) when there is nothing to answer with, and when
    // the proxy asks again after it was given the credentials, which means it refused them: the engine would
    // otherwise take the same answer 32 times over and then give the whole profile up, so that not even the
    // right credentials given later would load a page.
    if (m_proxyUser.isEmpty()) {
        *authenticator = QAuthenticator();
        return;
    }
    if (m_proxiesAnswered.contains(proxyHost)) {
        emit emitDebug(QStringLiteral("proxy %1 refused the credentials of %2").arg(proxyHost, m_proxyUser));
        *authenticator = QAuthenticator();
        return;
    }
    m_proxiesAnswered.insert(proxyHost);
    authenticator->setUser(m_proxyUser);
    authenticator->setPassword(m_proxyPassword);
}

void CMyWebView::slotLoadLink(const QString& link)
{
    const QUrl url = m_base.isValid() && !m_base.isEmpty() ? m_base.resolved(QUrl(link)) : QUrl(link);
    m_lastUrl = url;
    // A page that cannot be loaded is told by the window's own panel, laid over the view: the engine's error
    // page beneath it is drawn for nobody (a whole page's work at every failed load, while the server is
    // away). Through a proxy it stays, for there it is the only word of the proxy's own refusal: a 407 comes
    // as that page's HTTP status, and without the page as a broken tunnel.
    m_page->settings()->setAttribute(QWebEngineSettings::ErrorPageEnabled,
                                     mayUseProxy(QNetworkProxy::applicationProxy().type(),
                                                 QNetworkProxyFactory::usesSystemConfiguration(),
                                                 qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS")));
    load(url);
}

bool CMyWebView::mayUseProxy(QNetworkProxy::ProxyType applicationProxy, bool systemConfiguration,
                             const QString& engineFlags)
{
    if (systemConfiguration)
        return true;
    if (engineFlags.contains(QLatin1String("--proxy-server")) || engineFlags.contains(QLatin1String("--proxy-pac-url")))
        return true;
    // The engine goes direct for these two.
    return applicationProxy != QNetworkProxy::NoProxy && applicationProxy != QNetworkProxy::DefaultProxy;
}

void CMyWebView::slotOpenUrl(const QString& url)
{
    m_bridge->openOutside(url);
}

void CMyWebView::slotSetTarvexServiceNumber(const QString& serviceNumber)
{
    m_page->setServiceNumber(serviceNumber);
    m_bridge->setProgrammerSerial(serviceNumber);
}

void CMyWebView::slotRequestLoadCookies()
{
    m_page->history()->clear();
    emit emitLoadCookies(m_jar->allCookies(), m_page->osText());
}

void CMyWebView::slotSetWebInspector(int on)
{
    emit emitDebug(QStringLiteral("web inspector %1: open it with QTWEBENGINE_REMOTE_DEBUGGING").arg(on ? 1 : 0));
}

void CMyWebView::slotIsStatus(int status)
{
    m_bridge->slotIsStatus(status);
}

void CMyWebView::slotIsProtocol(int protocol)
{
    m_bridge->slotIsProtocol(protocol);
}

void CMyWebView::slotIsMd5(const QString& md5)
{
    m_bridge->slotIsMd5(md5);
}

void CMyWebView::slotIsOptions(const QString& options)
{
    m_bridge->slotIsOptions(options);
}

void CMyWebView::slotIsLang(int language)
{
    m_bridge->slotIsLang(language);
}

void CMyWebView::slotIsBootEnable(int on)
{
    m_bridge->slotIsBootEnable(on);
}

void CMyWebView::slotIsUsbPlugged(int plugged)
{
    m_bridge->slotIsUsbPlugged(plugged);
}

void CMyWebView::slotIsBadVersion(int bad)
{
    m_bridge->slotIsBadVersion(bad);
}

void CMyWebView::slotIsFirmwareVersion(const QString& version)
{
    m_bridge->slotIsFirmwareVersion(version);
}

void CMyWebView::slotIsBypassMode(int mode)
{
    m_bridge->slotIsBypassMode(mode);
}

void CMyWebView::slotIsSelfUpdate(int on)
{
    m_bridge->slotIsSelfUpdate(on);
}

void CMyWebView::slotIsUnitPower(int on)
{
    m_bridge->slotIsUnitPower(on);
}

void CMyWebView::slotIsAutomaticFlash(int on)
{
    m_bridge->slotIsAutomaticFlash(on);
}

void CMyWebView::slotIsJsonOut(SJsonData data)
{
    m_bridge->slotIsJsonOut(data);
}

void CMyWebView::slotIsDataConfigStatus(int status)
{
    m_bridge->slotIsDataConfigStatus(status);
}

void CMyWebView::slotExeFrontEndInfo(const SExeFrontEndInfo* info)
{
    m_bridge->slotExeFrontEndInfo(info);
}
