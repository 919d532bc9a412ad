#include "CLibUsbBackend.h"
#include "CLoadFile.h"
#include "CProgram.h"
#include "CSingleInstance.h"
#include "CVirtualTarvex.h"
#include "CVirtualUnitSwitch.h"
#include "CVirtualUsbBus.h"
#include "GraphicsChoice.h"
#include "SampleConfiguration.h"
#include "SharedTypes.h"
#include "TarvexMain.h"
#include "TarvexResources.h"

#include <QApplication>
#include <QLoggingCategory>
#include <QScreen>

#include <cstdio>
#include <unistd.h>


int main(int argc, char* argv[])
{
    // A second copy leaves silently, before it touches the display or the programmer.
    CSingleInstance instance;
    if (!instance.tryAcquire())
        return 0;

    // The web engine will not start as root with its sandbox on, and its own line saying so is hidden below.
    if (geteuid() == 0 && !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX")) {
        std::fputs("tarvex-manager: the web engine does not run as root with its sandbox on. Run the program as your "
                   "own user: the udev rule gives you the programmer (see tarvex-manager(1)). To run it as root "
                   "anyway, at your own risk, set QTWEBENGINE_DISABLE_SANDBOX=1.\n",
                   stderr);
        return 1;
    }

    // The web engine checks the update server's certificate itself before our page accepts the server's own CA
    // (the settings' trusted CA), and printed "No matching issuer" and "handshake failed" at every start with
    // such a server; the page's check decides, so the engine's error lines stay off the terminal. Flags the
    // user sets are theirs. Qt's own start-up report of the engine's graphics set-up goes too.
    if (!qEnvironmentVariableIsSet("QTWEBENGINE_CHROMIUM_FLAGS"))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--log-level=3");
    QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.info=false"));

    // Without a graphics processor the window is drawn in software rather than through emulated OpenGL, and no
    // OpenGL context is made at all. Otherwise the web engine shares its graphics contexts with the widgets; it
    // must be told before the application exists.
    GraphicsChoice::apply();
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

    // The device thread, the window, the detection poll on its own thread and the page's view.
    CProgram::Options parts;
    parts.simulated = simulated;
    CProgram program(parts);
    TarvexMain& window = program.window();
    // Maximised; without a window manager to do it, the window takes the screen's free area itself.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        window.setGeometry(screen->availableGeometry());
    window.showMaximized();

    return app.exec();
}
