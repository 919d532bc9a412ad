#pragma once

#include "CFirmwareFetch.h"
#include "CFlashControl.h"
#include "CFlashSession.h"
#include "CLanguage.h"
#include "CMainMenu.h"
#include "COptionsRouting.h"
#include "CPageLoad.h"
#include "CUnitConfiguration.h"
#include "CProgramUpdate.h"
#include "CServerFiles.h"
#include "CServerRequests.h"
#include "CSession.h"
#include "CUnitLink.h"
#include "CUnitPresence.h"
#include "CXmlParser.h"
#include "PageEvents.h"
#include "SExeFrontEndInfo.h"
#include "SInternetConnection.h"
#include "SJsonData.h"
#include "STarvexUpdaterInfo.h"

#include <QByteArray>
#include <QList>
#include <QNetworkCookie>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

class CAbout;
class CConnectionTest;
class CDeviceThread;
class CFlashingUnit;
class CInstallerHandOver;
class CInternetConnection;
class CLoadFile;
class CLogin;
class CMyHttp;
class CNewVersionInfo;
class COptions;

class CRemoteStarterOptions;
class CJournalBanner;
class CMessageLine;
class CNoticeBanner;
class CProgramDialogs;
class CServerUnreachable;
class CStatusStrip;
class CWebMerrow;
class QAction;
class QFrame;
class QLabel;
class QMenu;
class QMenuBar;
class QPushButton;
class QTimer;

namespace Ui {
class TarvexMainDlg;
}

// The one main window: a status strip (programmer, unit, its identity, the selected firmware, the
// connection mode), a short message and a progress bar above the page area, the Flash, Options, Switch-mode
// and Quit buttons below it, the menus, and a hidden log panel. It turns the detection thread's reports into
// these displays and into events for the page, switches the programmer's relays, keeps the page loaded, and
// owns the HTTP client, the settings, the message table and the dialogs for the whole run.
class TarvexMain : public QWidget
{
    Q_OBJECT

public:
    static constexpr const char* ProgramVersion = "4.51";
    static constexpr const char* DefaultDomain = CSession::DefaultDomain;
    static constexpr const char* MakerSite = "https://www.ovelia.example/";
    static constexpr int ModeBit = CUnitLink::ModeBit;
    static constexpr int PowerBit = CUnitLink::PowerBit;
    static constexpr int MaxStalledReloads = CPageLoad::MaxStalledReloads;

    // `device`: where device work that waits runs. `settingsFolder`: where the settings file lives (the
    // working folder when empty). `simulatedProgrammer` only changes the title.
    TarvexMain(CDeviceThread* device, bool simulatedProgrammer, const QString& settingsFolder = QString(),
               QWidget* parent = nullptr);
    ~TarvexMain() override;

    // Sends the language to every dialog and the page once more (start-up, after the page exists).
    void broadcastLanguage() { emit emitSetLanguage(m_languageIndex); }
    // Puts the web view into the page area, in place of what waited there.
    void placeWebView(QWidget* view);

    // What the window shows and holds, for the flash session and for tests.
    int language() const { return m_languageIndex; }
    // The work the window shows.
    CSession* session() const { return m_session; }
    bool programmerFound() const { return unitLink()->hasProgrammer(); }
    bool unitPresent() const { return m_session->presence()->unitPresent(); }
    bool unitIdentified() const { return m_session->presence()->unitIdentified(); }
    QString unitIdText() const { return m_session->presence()->unitIdText(); }
    QString unitFirmwareVersion() const { return unitLink()->identity().firmwareVersion; }
    bool rsMode() const { return unitLink()->remoteStarterMode(); }
    bool unitPower() const { return unitLink()->unitPower(); }
    bool modeSwitchPending() const { return unitLink()->modeSwitchPending(); }
    bool flashing() const { return m_session->control()->flashing(); }
    // A flash holds the programmer: relays, mode switches and identity reads wait.
    void setFlashing(bool on) { m_session->control()->setFlashing(on); }
    // The programmer and the unit, as the session knows them.
    CUnitLink* unitLink() const { return m_session->unit(); }
    bool bottomPanelHidden() const;
    bool logPanelShown() const;
    // Writes the log panel's text to `path` (owner-only), with every secret the program knows taken out.
    bool saveLog(const QString& path, QString* error = nullptr) const;
    QString domain() const { return m_session->domain(); }
    CMyHttp* http() const { return m_session->http(); }
    CServerUnreachable* serverUnreachable() const { return m_serverUnreachable; }
    CLoadFile* settings() const { return &m_session->settings(); }
    CXmlParser& catalogue() { return m_session->catalogue(); }
    QMenuBar* menuBar() const { return m_menuBar; }

    // The firmware held for the next flash, and the engine of the current or last flash.
    QString firmwareMd5() const { return m_session->fetch()->md5(); }
    bool firmwareReady() const { return m_session->fetch()->ready(); }
    bool downloadRequested() const { return m_session->fetch()->requested(); }
    quint32 recordCount() const { return m_session->fetch()->recordCount(); }
    QByteArray firmwareBuffer() const { return m_session->fetch()->records(); }
    QString selectedVersion() const { return m_session->control()->selectedVersion(); }
    CFlashingUnit* flashEngine() const { return flashSession()->engine(); }
    CFlashSession* flashSession() const { return m_session->flash(); }
    CWebMerrow* webMerrow() const { return m_session->config()->carrier(); }
    COptions* optionsDialog() const { return m_options->bypassDialog(); }
    CRemoteStarterOptions* remoteStarterDialog() const { return m_options->remoteStarterDialog(); }
    bool optionsForPage() const { return m_options->forPage(); }
    // The units whose last flash failed, and the failure the window shows now (until acknowledged).
    const CFlashFailures& flashFailures() const { return flashSession()->failures(); }
    std::optional<SFlashFailure> failureShown() const { return m_failureShown; }

    // Hands the checked program update to the system's installer.
    CInstallerHandOver* installerHandOver() const { return m_session->update()->installer(); }

    // Asks the update server for a file: the request kind follows the extension (and, for ".xml", the
    // purpose of the request); while the HTTP client is busy the request waits its turn.
    void requestFile(const QString& name, const QString& ext) { m_session->files()->requestFile(name, ext); }

    // The relay request: the state on one bit, with the mask bit set, on the device thread. Refused while a flash
    // runs. `done` hears the transfer's result, or negative.
    void setRelay(int state, int bit, std::function<void(int)> done = {});
    void setShortMessage(const QString& text);
    void setHiddenBottomPannel(bool hide);

signals:
    // To the detection thread.
    void emitSetTimer1(bool on);
    void emitSetIsFlashing(bool on);
    void emitUpdateStatus(int kind, int value);
    // To the page and its web view.
    void emitIsStatus(int status);
    void emitIsProtocol(int protocol);
    void emitIsMd5(const QString& md5);
    void emitIsOptions(const QString& options);
    void emitSetLanguage(int language);
    void emitIsBootEnable(int on);
    void emitIsUsbPlugged(int plugged);
    void emitIsBadVersion(int bad);
    void emitIsFirmwareVersion(const QString& version);
    void emitIsBypassMode(int mode);
    void emitIsSelfUpdate(int on);
    void emitIsUnitPower(int on);
    void emitIsAutomaticFlash(int on);
    void emitIsJsonOut(SJsonData data);
    void emitIsDataConfigStatus(int status);
    void emitIsLang(int language);
    void emitLoadLink(const QString& link);
    void emitOpenUrl(const QString& url);
    void emitSetTarvexServiceNumber(const QString& serial);
    void emitRequestLoadCookies();
    void emitSetWebInspector(int on);
    void emitExeFrontEndInfo(const SExeFrontEndInfo* info);
    // To the HTTP client, the login dialog and the flash session.
    void emitHttpGotXml();
    void emitChangingInternetConnectionType(SInternetConnection connection);
    void emitSetDomain(const QString& domain);
    void emitLoadLogin(const QString& email, const QString& checksum);
    void emitLoginValidate(const QString& answer);
    void emitAbortFlashing();
    // To the remote data-exchange client: read the unit's configuration record, or write one into the unit.
    void emitGetDataConfig();
    void emitSetDataConfig(const QString& record);
    // To the remote-starter options dialog: opened for the unit, which has an antenna or GPS model or not.
    void emitOpenRemoteStarterOptions(bool antennaOrGps);

public slots:
    void slotFluInfo(STarvexUpdaterInfo info);
    void slotUsbError(int code) { m_session->presence()->usbError(code); }
    void slotSwitchMode() { if (!flashing()) unitLink()->switchMode(); }
    void slotSpecialUnit();
    void slotDatalinkPower() { unitLink()->datalinkPower(); }
    void slotSetUnitPower(int power) { unitLink()->setUnitPower(power != 0); }
    void slotSetBypassMode(int mode) { if ((mode != 0) != rsMode()) slotSwitchMode(); } // only a change switches
    void slotGetBypassMode() { emit emitIsBypassMode(unitLink()->remoteStarterMode() ? 1 : 0); }
    void slotInitRelay() { unitLink()->askMode(); }
    void slotStartupProcess();
    void slotSetDomain(const QString& domain);
    void slotLoadXmlPage() { m_session->page()->load(); }
    void slotLoadNewDomain() { m_session->page()->load(); }
    void slotVerifyLoadPage() { m_session->page()->verify(); }
    void slotLoadStarted();
    void slotLoadProgress(int progress);
    void slotLoadFinished(bool ok);
    // The server's page could not be loaded (a PageLoadFailure cause): the page area says why and how to go on,
    // and the page is tried again every half minute and on Retry.
    void slotPageLoadFailed(int cause, int code, const QString& text) { m_session->page()->failed(cause, code, text); }
    void slotDebug(const QString& text);
    void slotIsDataConfigStatus(int status);
    void slotSetMonitoringTimer(bool on) { emit emitSetTimer1(on); }
    void slotSendUnitCurrentVersion() { emit emitIsFirmwareVersion(unitFirmwareVersion()); }
    void slotIsJsonOut(SJsonData data) { emit emitIsJsonOut(data); }
    // A request record from the page (unit configuration: request 10).
    void slotIsJsonIn(SJsonData record);
    // The unit's configuration record, read for the page.
    void slotIsDataConfig(const QString& text) { m_session->config()->recordRead(text); }

    // The unit's options: read for the page or for a dialog, and written from the page.
    void slotGetOptions() { m_options->readForPage(); }
    void slotRequestOptionFinished() { m_options->readFinished(); }
    void slotSetOptions(const QString& text) { m_options->writeFromPage(text); }
    void slotSaveOptionsFinished() { m_options->saveFinished(); }
    void slotOptionGuiClose() { emit emitSetTimer1(true); }
    void slotGetRsLastSaved();
    void slotRequestLastSaved() { m_options->lastSavedForPage(); }
    // Small requests of the page.
    void slotJavaBridgeRequest(int request) { if (request == 1) m_session->presence()->forgetIdentified(); }
    void slotGetFirmwareVersion() { emit emitIsFirmwareVersion(selectedVersion()); }
    void slotSetSelfUpdate(int on);

    // Languages.
    void slotEnglishLangSelect() { applyLanguage(1); }
    void slotFrenchLangSelect() { applyLanguage(2); }
    void slotRussianLangSelect() { applyLanguage(3); }
    void slotChineseLangSelect() { applyLanguage(4); }
    void slotSetLang(int language) { applyLanguage(language); }
    void slotGetLang() { emit emitIsLang(m_languageIndex); }

    // Menus and the small commands.
    void slotAbout();
    void slotRuru() { emit emitOpenUrl(QString::fromLatin1(MakerSite)); }
    void slotQuit() { close(); }
    void slotInternetConnectionSettings();
    void slotInternetConnectionClose();
    void slotOptionGuiOpen() { m_options->openForUser(unitPresent()); }

    // The program's own version check: automatic at start-up, or from the menu.
    void slotCheckSoftwareOnStartUp();
    void slotCheckNewSoftwareVersion() { m_session->update()->check(); }
    // Downloads the program the catalogue offers; it is started only if its SHA-256 digest is the catalogue's.
    void slotDownloadSoftwareOnly();

    // The web session's cookies and this system's name, for the HTTP client.
    void slotLoadCookies(QList<QNetworkCookie> cookies, const QString& osText)
    {
        m_session->setCookies(cookies, osText);
    }

    // Login.
    void slotLoginRequest(const QString& email, const QString& digest) { m_session->files()->login(email, digest); }
    void slotSaveLogin(const QString& email, const QString& digest);
    void slotLoginFailed(int) {}

    // Firmware from the page: which file, whether to flash it at once, and its version text.
    void slotSetMD5(const QString& md5, bool start, const QString& version)
    {
        m_session->control()->setMd5(md5, start, version);
    }
    // Starts the flash that waits for its firmware once the file is checked (or ends it when none is coming).
    void slotIsReadyToFlash() { m_session->control()->readyToFlash(); }

    // The flash session.
    void slotFlash() { m_session->control()->flash(); }
    void slotFlashError(int) { m_session->control()->failed(); }
    void slotSendMsgToServer(int notice) { m_session->control()->notice(notice); }
    void slotProcessData(uint done, uint total) { m_session->control()->progress(done, total); }
    void slotFinishedFlashing() { m_session->control()->finished(); }
    void slotUnplugUnitWarning();
    void slotUnplugUnitToggle();
    // A configuration to flash, as the remote data-exchange service sends it.
    void slotSetFlashData(const QString& text) { m_session->control()->setFlashData(text); }
    void slotMathThreadState(int state) { m_session->config()->stateChanged(state); }
    // The programmer's own updater mode: enter it, or leave it.
    void slotUpdateTarvexFirmware() { runProgrammerUpdater(true); }
    void slotCancelTarvexFirmware() { runProgrammerUpdater(false); }

    // The HTTP client's answers.
    void slotHttpReceiveCompleted(const QString& text) { m_session->requests()->answered(text); }
    void slotHttpUpdateDataProgress(qint64 received, qint64 total)
    {
        m_session->requests()->progressed(received, total);
    }
    void slotHttpError(int code, int subcode, const QString& text)
    {
        m_session->requests()->failedWith(code, subcode, text);
    }
    void slotHttpConnectionRetry(int seconds);
    void slotHttpRetryDownload(int count) { sendPageError(PageEvents::ErrorRetry, 0, count); }
    void slotDataError(int error) { sendPageError(PageEvents::ErrorRetry, error); }
    void slotHttpGotXml();

    // Accepted from the page and the dialogs, with nothing to do.
    void slotSetProtocol(int) {}
    void slotSetData(const QString&) {}
    void slotJsonAutomaticFlash(int) {}
    void slotIsSavingOptions(int) {}

protected:
    void keyPressEvent(QKeyEvent* event) override;
    // Refused while a flash runs: quitting then would leave the unit half-written.
    void closeEvent(QCloseEvent* event) override;

private:
    void initialise();
    // What the window shows of the session's parts: the programmer and the unit, the firmware and its flash, the
    // server (its requests, its page, the configuration record, the program's update).
    void showUnit();
    void showFlash();
    void showServer();
    void buildMenuBar();
    void applyLanguage(int language);
    void reapplyTexts();
    // Enables what can be used now (unit options in remote-starter mode, the mode switch with a programmer)
    // and gives what cannot a tooltip saying why.
    void updateControls();
    void sendPageEvent(int event, int progress = 0) { emit emitIsJsonOut(PageEvents::event(event, progress)); }
    void sendPageError(int code, int subcode = 0, int retries = 0)
    {
        emit emitIsJsonOut(PageEvents::error(code, subcode, retries));
    }
    // Shows `failure` in the banner above the page (`again`: the unit came back since), or hides the banner.
    void showFailure(const std::optional<SFlashFailure>& failure, bool again = false);
    // Opens the programmer on the device thread and enters or leaves its updater mode.
    void runProgrammerUpdater(bool enter);
    // Help > Tarvex firmware update: says what the updater mode does and enters it only on Yes.
    void askProgrammerUpdate();
    // The new-version notice: at start-up only for a newer version.
    void showVersionNotice(bool atStartup);
    // The page area shows the view, or why the server's page is missing.
    void showServerUnreachable(bool shown);
    void retryPage() { m_session->page()->retry(); }

    std::unique_ptr<Ui::TarvexMainDlg> ui;
    CDeviceThread* m_device;
    CSession* m_session;
    const bool m_simulated;
    CLanguage m_language;
    int m_languageIndex = 0;
    CProgramDialogs* m_dialogs = nullptr; // the login, the proxy settings, About, the new-version notice
    COptionsRouting* m_options = nullptr;
    CMainMenu* m_menuBar = nullptr;
    CServerUnreachable* m_serverUnreachable = nullptr; // in the page area, in place of the view, while shown
    CMessageLine* m_line = nullptr; // the short message and the progress bar
    // The banners: a flash that did not finish (until acknowledged), and why the programmer cannot be used.
    CNoticeBanner* m_failureBanner = nullptr;
    CNoticeBanner* m_programmerBanner = nullptr;
    CStatusStrip* m_strip = nullptr;
    CJournalBanner* m_journalBanner = nullptr;
    std::optional<SFlashFailure> m_failureShown;
    bool m_failureShownAgain = false;
};
