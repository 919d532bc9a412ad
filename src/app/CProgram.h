#pragma once

#include <QString>
#include <QThread>

#include <memory>

class CDeviceThread;
class CMyWebView;
class TarvexMain;

// The program's parts, built and joined as the program ships them: the device thread, the main window, the
// detection poll on a thread of its own and, when asked for, the page's web view in the window. The program,
// its tests and its benchmarks all assemble it here, so that what is tested is what ships. Once built, the poll
// runs; showing the window is the caller's business.
class CProgram
{
public:
    struct Options
    {
        QString settingsFolder;  // where the settings file lives; the working folder when empty
        bool simulated = false;  // the virtual programmer is the one installed (the window's title says so)
        bool webView = true;     // the page's view in the window's page area
    };

    explicit CProgram(const Options& options);
    // The poll stops first, then the view and the window go; the device thread goes last, once nothing can
    // give it work.
    ~CProgram();
    CProgram(const CProgram&) = delete;
    CProgram& operator=(const CProgram&) = delete;

    TarvexMain& window() const { return *m_window; }
    // Null when built without one.
    CMyWebView* webView() const { return m_view.get(); }
    CDeviceThread& deviceThread() const { return *m_device; }

private:
    std::unique_ptr<CDeviceThread> m_device; // device work that waits runs here, never on the window's thread
    std::unique_ptr<TarvexMain> m_window;
    QThread m_pollerThread; // the poll lives and is deleted there
    std::unique_ptr<CMyWebView> m_view;
};
