#pragma once

class CDeviceManagement;
class CLoadFile;
class CMyWebView;
class QThread;
class TarvexMain;

// How the program's parts are joined. CProgram builds the parts and joins them with these, for the program
// itself, its tests and its benchmarks alike: what is tested is what ships.
namespace ProgramWiring {

// The detection poll, moved to `thread` (started by the caller), and the window: they meet only through queued
// connections. The poll is deleted when the thread finishes.
void connectPoller(CDeviceManagement* poller, QThread* thread, TarvexMain* window);

// The page's view and the window: the view relays between the page's bridge and the window, loads what the
// window asks for and reports its loads; it trusts the settings' CA and speaks to the proxy with the settings'
// credentials (again whenever the proxy dialog changes them). The view goes into the window's page area.
void connectView(CMyWebView* view, TarvexMain* window, const CLoadFile& settings);

} // namespace ProgramWiring
