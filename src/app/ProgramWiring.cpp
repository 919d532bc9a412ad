#include "ProgramWiring.h"

#include "CDeviceManagement.h"
#include "CLoadFile.h"
#include "CMyWebView.h"
#include "TarvexMain.h"

#include <QThread>

namespace ProgramWiring {

void connectPoller(CDeviceManagement* poller, QThread* thread, TarvexMain* window)
{
    // Named, so that the poll's own cost can be told apart from the outside (bench/idle.sh).
    thread->setObjectName(QStringLiteral("poll"));
    poller->moveToThread(thread);
    QObject::connect(thread, &QThread::started, poller, &CDeviceManagement::run);
    QObject::connect(thread, &QThread::finished, poller, &QObject::deleteLater);
    QObject::connect(poller, &CDeviceManagement::emitFluInfo, window, &TarvexMain::slotFluInfo);
    QObject::connect(poller, &CDeviceManagement::emitUsbError, window, &TarvexMain::slotUsbError);
    QObject::connect(window, &TarvexMain::emitSetTimer1, poller, &CDeviceManagement::slotSetTimer1);
    QObject::connect(window, &TarvexMain::emitSetIsFlashing, poller, &CDeviceManagement::slotSetIsFlashing);
    QObject::connect(window, &TarvexMain::emitUpdateStatus, poller, &CDeviceManagement::slotUpdateStatus);
}

void connectView(CMyWebView* view, TarvexMain* window, const CLoadFile& settings)
{
    view->setTrustedCa(settings.trustedCa());
    view->setBaseUrl(window->domain());
    const auto proxyCredentials = [view](const SInternetConnection& proxy) {
        view->setProxyCredentials(proxy.authentication ? proxy.user : QString(),
                                  proxy.authentication ? proxy.password : QString());
    };
    proxyCredentials(settings.internetConnection());
    QObject::connect(window, &TarvexMain::emitChangingInternetConnectionType, view, proxyCredentials);

    // The page's requests.
    QObject::connect(view, &CMyWebView::emitSetLang, window, &TarvexMain::slotSetLang);
    QObject::connect(view, &CMyWebView::emitSetMD5, window, &TarvexMain::slotSetMD5);
    QObject::connect(view, &CMyWebView::emitSetBypassMode, window, &TarvexMain::slotSetBypassMode);
    QObject::connect(view, &CMyWebView::emitSetUnitPower, window, &TarvexMain::slotSetUnitPower);
    QObject::connect(view, &CMyWebView::emitIsJsonIn, window, &TarvexMain::slotIsJsonIn);
    QObject::connect(view, &CMyWebView::emitSetOptions, window, &TarvexMain::slotSetOptions);
    QObject::connect(view, &CMyWebView::emitSetSelfUpdate, window, &TarvexMain::slotSetSelfUpdate);
    QObject::connect(view, &CMyWebView::emitSetAutomaticFlash, window, &TarvexMain::slotJsonAutomaticFlash);
    QObject::connect(view, &CMyWebView::emitLoadCookies, window, &TarvexMain::slotLoadCookies);
    QObject::connect(view, &CMyWebView::emitDebug, window, &TarvexMain::slotDebug);
    QObject::connect(view, &CMyWebView::emitSetDomain, window, &TarvexMain::slotSetDomain);
    // The view's loads.
    QObject::connect(view, &CMyWebView::loadStarted, window, &TarvexMain::slotLoadStarted);
    QObject::connect(view, &CMyWebView::loadFinished, window, &TarvexMain::slotLoadFinished);
    QObject::connect(view, &CMyWebView::emitPageLoadFailed, window, &TarvexMain::slotPageLoadFailed);
    QObject::connect(view, &CMyWebView::loadProgress, window, &TarvexMain::slotLoadProgress);
    // The window's answers and orders.
    QObject::connect(window, &TarvexMain::emitIsStatus, view, &CMyWebView::slotIsStatus);
    QObject::connect(window, &TarvexMain::emitIsProtocol, view, &CMyWebView::slotIsProtocol);
    QObject::connect(window, &TarvexMain::emitIsMd5, view, &CMyWebView::slotIsMd5);
    QObject::connect(window, &TarvexMain::emitIsOptions, view, &CMyWebView::slotIsOptions);
    QObject::connect(window, &TarvexMain::emitSetLanguage, view, &CMyWebView::slotIsLang);
    QObject::connect(window, &TarvexMain::emitIsBootEnable, view, &CMyWebView::slotIsBootEnable);
    QObject::connect(window, &TarvexMain::emitIsUsbPlugged, view, &CMyWebView::slotIsUsbPlugged);
    QObject::connect(window, &TarvexMain::emitIsBadVersion, view, &CMyWebView::slotIsBadVersion);
    QObject::connect(window, &TarvexMain::emitIsFirmwareVersion, view, &CMyWebView::slotIsFirmwareVersion);
    QObject::connect(window, &TarvexMain::emitIsBypassMode, view, &CMyWebView::slotIsBypassMode);
    QObject::connect(window, &TarvexMain::emitIsSelfUpdate, view, &CMyWebView::slotIsSelfUpdate);
    QObject::connect(window, &TarvexMain::emitIsUnitPower, view, &CMyWebView::slotIsUnitPower);
    QObject::connect(window, &TarvexMain::emitIsAutomaticFlash, view, &CMyWebView::slotIsAutomaticFlash);
    QObject::connect(window, &TarvexMain::emitIsJsonOut, view, &CMyWebView::slotIsJsonOut);
    QObject::connect(window, &TarvexMain::emitIsDataConfigStatus, view, &CMyWebView::slotIsDataConfigStatus);
    QObject::connect(window, &TarvexMain::emitLoadLink, view, &CMyWebView::slotLoadLink);
    QObject::connect(window, &TarvexMain::emitOpenUrl, view, &CMyWebView::slotOpenUrl);
    QObject::connect(window, &TarvexMain::emitSetTarvexServiceNumber, view, &CMyWebView::slotSetTarvexServiceNumber);
    QObject::connect(window, &TarvexMain::emitRequestLoadCookies, view, &CMyWebView::slotRequestLoadCookies);
    QObject::connect(window, &TarvexMain::emitSetWebInspector, view, &CMyWebView::slotSetWebInspector);
    QObject::connect(window, &TarvexMain::emitExeFrontEndInfo, view, &CMyWebView::slotExeFrontEndInfo);
    QObject::connect(window, &TarvexMain::emitSetDomain, view, [view](const QString& domain) { view->setBaseUrl(domain); });
    window->placeWebView(view);
}

} // namespace ProgramWiring
