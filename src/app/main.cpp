#include "CDeviceManagement.h"
#include "CDeviceThread.h"
#include "CLibUsbBackend.h"
#include "CLoadFile.h"
#include "CMyWebView.h"
#include "CSingleInstance.h"
#include "CVirtualTarvex.h"
#include "CVirtualUnitSwitch.h"
#include "CVirtualUsbBus.h"
#include "SampleConfiguration.h"
#include "SharedTypes.h"
#include "TarvexMain.h"
#include "TarvexResources.h"

#include <QApplication>
#include <QLoggingCategory>
#include <QFileInfo>
#include <QScreen>
#include <QWebEngineHistory>
#include <QThread>


int main(int argc, char* argv[])
{
    // A second copy leaves silently, before it touches the display or the programmer.
    CSingleInstance instance;
    if (!instance.tryAcquire())
        return 0;

    // The web engine checks the update server's certificate itself before our page accepts the server's own CA
    // (the settings' trusted CA), and printed "No matching issuer" and "handshake failed" at every start with
    // such a server; the page's check decides, so the engine's error lines stay off the terminal. Flags the
    // user sets are theirs. Qt's own start-up report of the engine's graphics set-up goes too.
    if (!qEnvironmentVariableIsSet("QTWEBENGINE_CHROMIUM_FLAGS"))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--log-level=3");
    QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.info=false"));

    // The web engine shares its graphics contexts with the widgets; it must be told before the application exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Ovelia"));
    QApplication::setApplicationName(QStringLiteral("tarvex-manager"));
    QApplication::setApplicationVersion(QStringLiteral("4.51"));
    initTarvexResources();

    registerSharedTypes();

    // The settings pick the device backend and install the cipher keys before anything uses them.
    CLoadFile settings;
    settings.initialise();
    settings.load();
    const bool simulated = settings.virtualDevice();
    std::shared_ptr<CVirtualTarvex> virtualTarvex;
    if (simulated)
        CUsbBackend::install(CVirtualUsbBus::withSampleProgrammer(&virtualTarvex));
    else
        CUsbBackend::install(std::make_shared<CLibUsbBackend>());
    // The virtual unit can be pulled out and plugged in again with SIGUSR1 and SIGUSR2.
    std::unique_ptr<CVirtualUnitSwitch> unitSwitch;
    if (virtualTarvex) {
        virtualTarvex->setMemory(sampleConfigurationMemory());
        unitSwitch = std::make_unique<CVirtualUnitSwitch>(virtualTarvex);
    }

    // Device work that waits runs here, never on the window's thread.
    CDeviceThread deviceThread;

    TarvexMain window(&deviceThread, simulated);
    // Maximised; without a window manager to do it, the window takes the screen's free area itself.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        window.setGeometry(screen->availableGeometry());
    window.showMaximized();

    // The detection poll runs on a thread of its own; the two sides meet only through these queued
    // connections.
    auto* poller = new CDeviceManagement;
    QThread pollerThread;
    poller->moveToThread(&pollerThread);
    QObject::connect(&pollerThread, &QThread::started, poller, &CDeviceManagement::run);
    QObject::connect(&pollerThread, &QThread::finished, poller, &QObject::deleteLater);
    QObject::connect(poller, &CDeviceManagement::emitFluInfo, &window, &TarvexMain::slotFluInfo);
    QObject::connect(poller, &CDeviceManagement::emitUsbError, &window, &TarvexMain::slotUsbError);
    QObject::connect(&window, &TarvexMain::emitSetTimer1, poller, &CDeviceManagement::slotSetTimer1);
    QObject::connect(&window, &TarvexMain::emitSetIsFlashing, poller, &CDeviceManagement::slotSetIsFlashing);
    QObject::connect(&window, &TarvexMain::emitUpdateStatus, poller, &CDeviceManagement::slotUpdateStatus);

    // The page: its view relays between the page's bridge and the window.
    CMyWebView view(QFileInfo(settings.fileName()).absolutePath());
    view.setTrustedCa(settings.trustedCa());
    view.setBaseUrl(window.domain());
    // The page's proxy credentials: those of the settings, and again whenever the proxy dialog changes them.
    const auto proxyCredentials = [&view](const SInternetConnection& proxy) {
        view.setProxyCredentials(proxy.authentication ? proxy.user : QString(),
                                 proxy.authentication ? proxy.password : QString());
    };
    proxyCredentials(settings.internetConnection());
    QObject::connect(&window, &TarvexMain::emitChangingInternetConnectionType, &view, proxyCredentials);
    QObject::connect(&view, &CMyWebView::emitSetLang, &window, &TarvexMain::slotSetLang);
    QObject::connect(&view, &CMyWebView::emitSetMD5, &window, &TarvexMain::slotSetMD5);
    QObject::connect(&view, &CMyWebView::emitSetBypassMode, &window, &TarvexMain::slotSetBypassMode);
    QObject::connect(&view, &CMyWebView::emitSetUnitPower, &window, &TarvexMain::slotSetUnitPower);
    QObject::connect(&view, &CMyWebView::emitIsJsonIn, &window, &TarvexMain::slotIsJsonIn);
    QObject::connect(&view, &CMyWebView::emitSetOptions, &window, &TarvexMain::slotSetOptions);
    QObject::connect(&view, &CMyWebView::emitSetSelfUpdate, &window, &TarvexMain::slotSetSelfUpdate);
    QObject::connect(&view, &CMyWebView::emitSetAutomaticFlash, &window, &TarvexMain::slotJsonAutomaticFlash);
    QObject::connect(&view, &CMyWebView::emitLoadCookies, &window, &TarvexMain::slotLoadCookies);
    QObject::connect(&view, &CMyWebView::emitDebug, &window, &TarvexMain::slotDebug);
    QObject::connect(&view, &CMyWebView::emitSetDomain, &window, &TarvexMain::slotSetDomain);
    QObject::connect(&view, &CMyWebView::loadStarted, &window, &TarvexMain::slotLoadStarted);
    QObject::connect(&view, &CMyWebView::loadFinished, &window, &TarvexMain::slotLoadFinished);
    QObject::connect(&view, &CMyWebView::emitPageLoadFailed, &window, &TarvexMain::slotPageLoadFailed);
    QObject::connect(&view, &CMyWebView::loadProgress, &window, &TarvexMain::slotLoadProgress);
    QObject::connect(&window, &TarvexMain::emitIsStatus, &view, &CMyWebView::slotIsStatus);
    QObject::connect(&window, &TarvexMain::emitIsProtocol, &view, &CMyWebView::slotIsProtocol);
    QObject::connect(&window, &TarvexMain::emitIsMd5, &view, &CMyWebView::slotIsMd5);
    QObject::connect(&window, &TarvexMain::emitIsOptions, &view, &CMyWebView::slotIsOptions);
    QObject::connect(&window, &TarvexMain::emitSetLanguage, &view, &CMyWebView::slotIsLang);
    QObject::connect(&window, &TarvexMain::emitIsBootEnable, &view, &CMyWebView::slotIsBootEnable);
    QObject::connect(&window, &TarvexMain::emitIsUsbPlugged, &view, &CMyWebView::slotIsUsbPlugged);
    QObject::connect(&window, &TarvexMain::emitIsBadVersion, &view, &CMyWebView::slotIsBadVersion);
    QObject::connect(&window, &TarvexMain::emitIsFirmwareVersion, &view, &CMyWebView::slotIsFirmwareVersion);
    QObject::connect(&window, &TarvexMain::emitIsBypassMode, &view, &CMyWebView::slotIsBypassMode);
    QObject::connect(&window, &TarvexMain::emitIsSelfUpdate, &view, &CMyWebView::slotIsSelfUpdate);
    QObject::connect(&window, &TarvexMain::emitIsUnitPower, &view, &CMyWebView::slotIsUnitPower);
    QObject::connect(&window, &TarvexMain::emitIsAutomaticFlash, &view, &CMyWebView::slotIsAutomaticFlash);
    QObject::connect(&window, &TarvexMain::emitIsJsonOut, &view, &CMyWebView::slotIsJsonOut);
    QObject::connect(&window, &TarvexMain::emitIsDataConfigStatus, &view, &CMyWebView::slotIsDataConfigStatus);
    QObject::connect(&window, &TarvexMain::emitLoadLink, &view, &CMyWebView::slotLoadLink);
    QObject::connect(&window, &TarvexMain::emitOpenUrl, &view, &CMyWebView::slotOpenUrl);
    QObject::connect(&window, &TarvexMain::emitSetTarvexServiceNumber, &view, &CMyWebView::slotSetTarvexServiceNumber);
    QObject::connect(&window, &TarvexMain::emitRequestLoadCookies, &view, &CMyWebView::slotRequestLoadCookies);
    QObject::connect(&window, &TarvexMain::emitSetWebInspector, &view, &CMyWebView::slotSetWebInspector);
    QObject::connect(&window, &TarvexMain::emitExeFrontEndInfo, &view, &CMyWebView::slotExeFrontEndInfo);
    QObject::connect(&window, &TarvexMain::emitSetDomain, &view, [&view](const QString& domain) { view.setBaseUrl(domain); });
    window.placeWebView(&view);

    pollerThread.start(QThread::InheritPriority);

    window.broadcastLanguage();
    view.history()->clear();

    const int rc = app.exec();

    pollerThread.quit();
    pollerThread.wait();
    return rc;
}
