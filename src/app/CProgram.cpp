#include "CProgram.h"

#include "CDeviceManagement.h"
#include "CDeviceThread.h"
#include "CLoadFile.h"
#include "CMyWebView.h"
#include "ProgramWiring.h"
#include "TarvexMain.h"

#include <QFileInfo>
#include <QWebEngineHistory>

CProgram::CProgram(const Options& options)
    : m_device(std::make_unique<CDeviceThread>())
    , m_window(std::make_unique<TarvexMain>(m_device.get(), options.simulated, options.settingsFolder))
{
    // The detection poll and the window meet only through queued connections.
    ProgramWiring::connectPoller(new CDeviceManagement, &m_pollerThread, m_window.get());

    // The page: its view relays between the page's bridge and the window. It keeps its profile beside the
    // settings file.
    if (options.webView) {
        const CLoadFile& settings = *m_window->settings();
        m_view = std::make_unique<CMyWebView>(QFileInfo(settings.fileName()).absolutePath());
        ProgramWiring::connectView(m_view.get(), m_window.get(), settings);
    }

    m_pollerThread.start();

    if (m_view) {
        m_window->broadcastLanguage();
        m_view->history()->clear();
    }
}

CProgram::~CProgram()
{
    // Until its thread has stopped, the poll may still be talking to the window.
    m_pollerThread.quit();
    m_pollerThread.wait();
    // The view sits in the window's page area: it goes before the window does.
    m_view.reset();
    m_window.reset();
    m_device.reset();
}
