#include "CDeviceManagement.h"
#include "CDeviceThread.h"
#include "CLibUsbBackend.h"
#include "CLoadFile.h"
#include "CSingleInstance.h"
#include "CVirtualTarvex.h"
#include "CVirtualUnitSwitch.h"
#include "CVirtualUsbBus.h"
#include "SharedTypes.h"
#include "TarvexMain.h"
#include "TarvexResources.h"

#include <QApplication>
#include <QScreen>
#include <QThread>

int main(int argc, char* argv[])
{
    // A second copy leaves silently, before it touches the display or the programmer.
    CSingleInstance instance;
    if (!instance.tryAcquire())
        return 0;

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
    if (virtualTarvex)
        unitSwitch = std::make_unique<CVirtualUnitSwitch>(virtualTarvex);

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
    pollerThread.start(QThread::InheritPriority);

    window.broadcastLanguage();

    const int rc = app.exec();

    pollerThread.quit();
    pollerThread.wait();
    return rc;
}
