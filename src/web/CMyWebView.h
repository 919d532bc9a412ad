#pragma once

#include "SExeFrontEndInfo.h"
#include "SJsonData.h"

#include <QList>
#include <QNetworkCookie>
#include <QNetworkProxy>
#include <QSet>
#include <QUrl>
#include <QWebEngineView>

class CJavaScriptBridge;
class CMyNetworkCookieJar;
class CMyWebPage;
class QAuthenticator;
class QWebChannel;
class QWebEngineProfile;

// The embedded browser that shows the update server's page. It publishes the bridge as "qtObj" (QWebChannel,
// with `window.qtObj` set and a "qtobjready" event fired once the channel is up) to the update server's own
// pages only: those of the server address's origin. A page of any other origin gets no qtObj and its calls
// are ignored. It keeps the web session's cookies across runs, and relays between the bridge and the main
// window.
class CMyWebView : public QWebEngineView
{
    Q_OBJECT

public:
    // `folder`: the working folder, where the cookie files live.
    explicit CMyWebView(const QString& folder, QWidget* parent = nullptr);
    ~CMyWebView() override;

    CJavaScriptBridge* bridge() const { return m_bridge; }
    CMyWebPage* webPage() const { return m_page; }
    CMyNetworkCookieJar* cookieJar() const { return m_jar; }
    QWebEngineProfile* webProfile() const { return m_profile; }
    QUrl lastUrl() const { return m_lastUrl; }

    // The update server's address (ending in '/'): relative links load against it, and its origin is the
    // only one whose pages get the bridge.
    void setBaseUrl(const QString& base);
    void setTrustedCa(const QString& pemFile);
    // Given to a proxy that asks who we are.
    void setProxyCredentials(const QString& user, const QString& password);

    // Whether the engine may reach the server through a proxy: Qt's application proxy (`applicationProxy`), the
    // system's settings (`systemConfiguration`, where the engine also reads the proxy variables of the
    // environment) or a proxy named on the engine's command line (`engineFlags`, QTWEBENGINE_CHROMIUM_FLAGS).
    static bool mayUseProxy(QNetworkProxy::ProxyType applicationProxy, bool systemConfiguration,
                            const QString& engineFlags);

signals:
    // The bridge's requests, relayed to the main window.
    void emitSetLang(int language);
    void emitSetMD5(const QString& md5, bool startFlash, const QString& version);
    void emitSetOptions(const QString& options);
    void emitSetBypassMode(int mode);
    void emitSetSelfUpdate(int on);
    void emitIsJsonIn(SJsonData data);
    void emitSetUnitPower(int on);
    void emitSetAutomaticFlash(int on);
    void emitDebug(const QString& text);
    void emitSetDomain(const QString& domain);
    // The server's page could not be loaded: `cause` is a PageLoadFailure::Cause, `code` the engine's error
    // number (or the HTTP status), `text` the engine's own words for it.
    void emitPageLoadFailed(int cause, int code, const QString& text);
    // The web session for the HTTP client: its cookies and this system's name.
    void emitLoadCookies(QList<QNetworkCookie> cookies, const QString& osText);

public slots:
    // The main window's answers, passed to the bridge.
    void slotIsStatus(int status);
    void slotIsProtocol(int protocol);
    void slotIsMd5(const QString& md5);
    void slotIsOptions(const QString& options);
    void slotIsLang(int language);
    void slotIsBootEnable(int on);
    void slotIsUsbPlugged(int plugged);
    void slotIsBadVersion(int bad);
    void slotIsFirmwareVersion(const QString& version);
    void slotIsBypassMode(int mode);
    void slotIsSelfUpdate(int on);
    void slotIsUnitPower(int on);
    void slotIsAutomaticFlash(int on);
    void slotIsJsonOut(SJsonData data);
    void slotIsDataConfigStatus(int status);
    void slotExeFrontEndInfo(const SExeFrontEndInfo* info);
    // The view's own.
    void slotLoadLink(const QString& link);
    void slotOpenUrl(const QString& url);
    void slotSetTarvexServiceNumber(const QString& serviceNumber);
    void slotRequestLoadCookies();
    void slotSetWebInspector(int on);

private:
    // The start script, for pages of the server's origin only.
    void installScripts();
    void onProxyAuthentication(const QUrl& url, QAuthenticator* authenticator, const QString& proxyHost);

    QWebEngineProfile* m_profile;
    CMyWebPage* m_page;
    CMyNetworkCookieJar* m_jar;
    CJavaScriptBridge* m_bridge;
    QWebChannel* m_channel;
    QUrl m_base;
    QUrl m_lastUrl;
    QString m_proxyUser;
    QString m_proxyPassword;
    // Proxies given the credentials above: asked again, they refused them and get no answer.
    QSet<QString> m_proxiesAnswered;
};
