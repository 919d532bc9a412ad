#include "TarvexMain.h"

#include "CAbout.h"
#include "CDeviceThread.h"
#include "CInstallerHandOver.h"
#include "CInternetConnection.h"
#include "CLoadFile.h"
#include "CLogin.h"
#include "CMyHttp.h"
#include "CNewVersionInfo.h"
#include "CNoticeBanner.h"
#include "COptionsRouting.h"
#include "CUnitConfiguration.h"
#include "CServerUnreachable.h"
#include "ServerAddress.h"
#include "TarvexResources.h"
#include "UsbTypes.h"
#include "LogText.h"
#include "WindowText.h"
#include "PageEvents.h"
#include "PrivateFile.h"
#include "Timing.h"

#include "ui_TarvexMainDlg.h"

#include <QActionGroup>
#include <QCoreApplication>
#include <QDir>
#include <QDateTime>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QFileInfo>
#include <QCloseEvent>
#include <QMessageBox>
#include <QRegularExpression>
#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QTimer>


using namespace PageEvents;

namespace {

const QString kConnectedColour = QStringLiteral("rgb(57,221,75)");
const QString kDisconnectedColour = QStringLiteral("red");
const QString kBypassColour = QStringLiteral("rgb(128,0,0)");
const QString kRemoteStarterColour = QStringLiteral("rgb(0,0,255)");
const QString kDownloadColour = QStringLiteral("#4D90FE");
const QString kFlashColour = QStringLiteral("#39DD4B");
const QString kProgressBase = QStringLiteral(
    "QProgressBar {border: 1px solid grey;border-radius: 2px;text-align: center;background: #eeeeee;}");


QString programTitle(bool simulated)
{
    return simulated ? QStringLiteral("Ovelia Tarvex Manager — virtual programmer") : QStringLiteral("Ovelia Tarvex Manager");
}

// A window-modal message over `parent`, named so that it is found (and not shown twice), gone once closed.
QMessageBox* openMessageBox(QWidget* parent, QMessageBox::Icon icon, const QString& name, const QString& title,
                            const QString& text, QMessageBox::StandardButtons buttons = QMessageBox::Ok)
{
    auto* box = new QMessageBox(icon, title, text, buttons, parent);
    box->setObjectName(name);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
    return box;
}

// The dialogs that are windows of their own: title bar, system menu, minimise and maximise buttons.
constexpr Qt::WindowFlags kDialogFlags =
    Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint;

} // namespace

TarvexMain::TarvexMain(CDeviceThread* device, bool simulatedProgrammer, const QString& settingsFolder, QWidget* parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::TarvexMainDlg>())
    , m_device(device)
    , m_unit(new CUnitLink(device, this))
    , m_simulated(simulatedProgrammer)
    , m_settingsFolder(settingsFolder)
{
    initTarvexResources();
    ui->setupUi(this);
    setWindowTitle(programTitle(m_simulated));
    initialise();
}

TarvexMain::~TarvexMain() = default;

void TarvexMain::initialise()
{
    // Status labels fit a 96-dpi screen's strip.
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen || screen->logicalDotsPerInchY() <= 96) {
        for (QLabel* label : {ui->label_usbDevice, ui->label_1, ui->label_unitConncection, ui->label_3,
                              ui->label_firmwareSelected, ui->label_selectedVersion, ui->label_4, ui->label_mode})
            label->setMaximumHeight(12 + 8);
    }
    for (QLabel* label : {ui->label_bypass, ui->label_hardware, ui->label_bypassDesc, ui->label_bypassHwVer})
        label->hide();

    // The banner of a flash that did not finish, above the message and the page: it stays, whatever the page
    // or the detection shows, until the technician acknowledges it.
    m_failureBanner = new CNoticeBanner(CNoticeBanner::Error, QStringLiteral("flashFailure"), this);
    ui->verticalLayout_main->insertWidget(ui->verticalLayout_main->indexOf(ui->label_shortMsg), m_failureBanner);
    connect(m_failureBanner, &CNoticeBanner::acknowledged, this, [this] { showFailure(std::nullopt); });
    // Why the programmer on the bus cannot be used, while that lasts.
    m_programmerBanner = new CNoticeBanner(CNoticeBanner::Warning, QStringLiteral("programmerAccess"), this);
    ui->verticalLayout_main->insertWidget(ui->verticalLayout_main->indexOf(m_failureBanner), m_programmerBanner);

    m_serverUnreachable = new CServerUnreachable(ui->widget_interractive);
    ui->gridLayout_3->addWidget(m_serverUnreachable, 0, 0);
    m_serverUnreachable->hide();
    connect(m_serverUnreachable, &CServerUnreachable::retryRequested, this, &TarvexMain::retryPage);
    connect(m_serverUnreachable, &CServerUnreachable::proxySettingsRequested, this,
            &TarvexMain::slotInternetConnectionSettings);

    connect(ui->pushButton_quit, &QPushButton::clicked, this, &TarvexMain::slotQuit);
    connect(ui->pushButton_options, &QPushButton::clicked, this, &TarvexMain::slotOptionGuiOpen);
    connect(ui->pushButton_switchMode, &QPushButton::clicked, this, &TarvexMain::slotSwitchMode);
    connect(ui->pushButton_flash, &QPushButton::clicked, this, &TarvexMain::slotFlash);
    connect(this, &TarvexMain::emitHttpGotXml, this, &TarvexMain::slotHttpGotXml);

    // What the programmer and the unit answer, from the device thread.
    connect(m_unit, &CUnitLink::identityRead, this, &TarvexMain::showUnitIdentity);
    connect(m_unit, &CUnitLink::deviceLost, this, &TarvexMain::showDeviceLost);
    connect(m_unit, &CUnitLink::log, this, &TarvexMain::slotDebug);
    connect(m_unit, &CUnitLink::modeChanged, this, [this](bool remoteStarter) {
        showMode();
        m_specialUnitAct->setChecked(remoteStarter);
        updateControls();
    });
    connect(m_unit, &CUnitLink::modeReported, this, &TarvexMain::emitIsBypassMode);
    connect(m_unit, &CUnitLink::unitPowerReported, this, &TarvexMain::emitIsUnitPower);
    connect(m_unit, &CUnitLink::updaterModeChanged, this, [this](bool on) {
        showMode();
        m_cancelProgrammerUpdateAct->setEnabled(on);
        emit emitIsBootEnable(on ? 1 : 0);
    });
    connect(m_unit, &CUnitLink::updaterRefused, this, [this] { emit emitIsBadVersion(1); });
    connect(m_unit, &CUnitLink::updaterJobEnded, this, [this] { emit emitSetTimer1(true); });

    // Each of these waits is armed again rather than stacked: one pending retry, poll or blink at a time.
    auto singleShot = [this](Timing::Interval interval, void (TarvexMain::*slot)()) {
        auto* timer = new QTimer(this);
        timer->setSingleShot(true);
        timer->setInterval(Timing::ms(interval));
        connect(timer, &QTimer::timeout, this, slot);
        return timer;
    };
    m_unplugWarning = singleShot(Timing::Interval::UnplugWarningDelay, &TarvexMain::slotUnplugUnitWarning);
    m_unplugTimer = singleShot(Timing::Interval::UnplugBlink, &TarvexMain::slotUnplugUnitToggle);
    // The server's page: loaded, watched, and looked after while the server is away.
    m_page = new CPageLoad(this);
    connect(m_page, &CPageLoad::loadLink, this, &TarvexMain::emitLoadLink);
    connect(m_page, &CPageLoad::log, this, &TarvexMain::slotDebug);
    connect(m_page, &CPageLoad::retrying, this, [this] { m_serverUnreachable->setTrying(true); });
    connect(m_page, &CPageLoad::unreachableChanged, this, [this](bool unreachable, int cause, int code) {
        if (unreachable)
            m_serverUnreachable->setFailure(ServerAddress::forLog(QUrl(m_domain)), cause, code);
        showServerUnreachable(unreachable);
    });
    m_identifyRetry = new QTimer(this);
    m_identifyRetry->setSingleShot(true);
    m_identifyRetry->setInterval(Timing::ms(Timing::Interval::RequestRetry));
    connect(m_identifyRetry, &QTimer::timeout, this, [this] {
        if (!m_unit->identity().valid && m_lastReport.unitStatusBit0 && !m_flashing)
            readUnitIdentity(); // identifies the unit once read
        else
            identifyUnit();
    });

    m_domain = QString::fromLatin1(DefaultDomain);
    m_settings = std::make_unique<CLoadFile>();
    m_settings->initialise(m_settingsFolder);
    // A first run (no settings file yet) speaks the system's language when it is one of the four; from then
    // on the stored language holds.
    const bool firstRun = !QFileInfo::exists(m_settings->fileName());
    m_settings->load();
    if (firstRun)
        m_settings->setLanguage(uint(CLanguage::indexForLocale(QLocale())));
    if (ServerAddress::isHttps(m_settings->domain())) {
        m_domain = m_settings->domain();
    } else if (!m_settings->domain().isEmpty()) {
        // Only an https server is talked to: its pages drive the unit, and plain http lets anyone on the way
        // change them. The address is kept in the settings for the user to mend.
        const QString refused = ServerAddress::forLog(QUrl(m_settings->domain()));
        qWarning("server address %s refused: not an https address; %s is used", qPrintable(refused), DefaultDomain);
        QTimer::singleShot(0, this, [this, refused] {
            slotDebug(QStringLiteral("server address %1 refused: not an https address").arg(refused));
            openMessageBox(this, QMessageBox::Warning, QStringLiteral("messageBox_domainRefused"),
                           windowText(TitleServerAddress, m_languageIndex),
                           windowText(TextDomainRefused, m_languageIndex)
                               .arg(refused, QDir::toNativeSeparators(m_settings->fileName())));
        });
    }
    connect(m_settings.get(), &CLoadFile::emitDebug, this, &TarvexMain::slotDebug);
    // The flash session: the engine on the device thread, its outcome once, failed flashes kept by unit.
    m_flash = new CFlashSession(m_device, QFileInfo(m_settings->fileName()).absolutePath(), this);
    connect(m_flash, &CFlashSession::progress, this, &TarvexMain::slotProcessData);
    connect(m_flash, &CFlashSession::notice, this, &TarvexMain::slotSendMsgToServer);
    connect(m_flash, &CFlashSession::log, this, &TarvexMain::slotDebug);
    connect(m_flash, &CFlashSession::configStatus, this, &TarvexMain::slotIsDataConfigStatus);
    connect(m_flash, &CFlashSession::failureRecorded, this, [this](const SFlashFailure& failure) { showFailure(failure); });
    connect(m_flash, &CFlashSession::ended, this, [this](CFlashSession::State outcome, int error) {
        if (outcome == CFlashSession::State::Failed)
            slotFlashError(error);
        else
            slotFinishedFlashing();
    });
    connect(this, &TarvexMain::emitAbortFlashing, m_flash, &CFlashSession::abort);

    m_http = new CMyHttp(this);
    m_http->setTrustedCa(m_settings->trustedCa());
    m_http->setWorkingFolder(QFileInfo(m_settings->fileName()).absolutePath());
    m_http->setRedirectQuestion([](const QUrl& url) {
        return QMessageBox::question(nullptr, QStringLiteral("HTTP"),
                                     QStringLiteral("Redirect to %1 ?").arg(CMyHttp::shownAddress(url)),
                                     QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    });
    connect(m_http, &CMyHttp::emitHttpReceiveCompleted, this, &TarvexMain::slotHttpReceiveCompleted);
    connect(m_http, &CMyHttp::emitHttpUpdateDataProgress, this, &TarvexMain::slotHttpUpdateDataProgress);
    connect(m_http, &CMyHttp::emitHttpError, this, &TarvexMain::slotHttpError);
    // The server's requests, one at a time, each with what is done with its answer.
    m_requests = new CServerRequests(m_http, this);
    connect(this, &TarvexMain::emitChangingInternetConnectionType, m_requests, &CServerRequests::setConnection);
    // The firmware for the next flash: asked for, checked, decoded.
    m_fetch = new CFirmwareFetch(m_requests, m_http, this);
    connect(m_fetch, &CFirmwareFetch::readyToFlash, this, &TarvexMain::showFirmwareReady);
    connect(m_fetch, &CFirmwareFetch::rejected, this, &TarvexMain::firmwareRejected);
    connect(m_fetch, &CFirmwareFetch::downloadFailed, this, &TarvexMain::firmwareDownloadFailed);
    connect(m_fetch, &CFirmwareFetch::log, this, &TarvexMain::slotDebug);
    connect(m_requests, &CServerRequests::failed, this, [this](int code, int subcode, const QString& text) {
        slotDebug(QStringLiteral("Http failed. %1").arg(text));
        m_lastHttpError = code;
        if (!m_bottomPanelHidden)
            ui->progressBar->reset();
        sendPageError(code, subcode);
    });
    connect(m_http, &CMyHttp::emitDebug, this, &TarvexMain::slotDebug);
    connect(m_http, &CMyHttp::emitHttpConnectionRetry, this, &TarvexMain::slotHttpConnectionRetry);
    connect(m_http, &CMyHttp::emitHttpRetryDownload, this, &TarvexMain::slotHttpRetryDownload);
    connect(this, &TarvexMain::emitChangingInternetConnectionType, m_http, &CMyHttp::slotChangingInternetConnectionType);
    connect(this, &TarvexMain::emitSetDomain, m_http, &CMyHttp::slotSetDomain);
    emit emitSetDomain(m_domain);
    m_page->setServer(m_domain, m_settings->trustedCa());

    // The unit's configuration record for the page, carried to and from the remote service.
    m_config = new CUnitConfiguration(m_device, m_http, this);
    connect(m_config, &CUnitConfiguration::status, this, &TarvexMain::slotIsDataConfigStatus);
    connect(m_config, &CUnitConfiguration::pageRecord, this, &TarvexMain::emitIsJsonOut);
    connect(m_config, &CUnitConfiguration::progressEvent, this,
            [this](int progress) { sendPageEvent(ConfigurationProgress, progress); });
    connect(m_config, &CUnitConfiguration::polling, this, &TarvexMain::emitSetTimer1);
    connect(m_config, &CUnitConfiguration::fileWanted, this,
            [this](const QString& unitId) { requestFile(unitId, QStringLiteral(".eeprom")); });
    connect(m_config, &CUnitConfiguration::flashData, this, &TarvexMain::slotSetFlashData);
    connect(m_config, &CUnitConfiguration::dataError, this, &TarvexMain::slotDataError);
    connect(m_config, &CUnitConfiguration::log, this, &TarvexMain::slotDebug);
    connect(this, &TarvexMain::emitGetDataConfig, m_config, &CUnitConfiguration::readRecord);
    connect(this, &TarvexMain::emitSetDataConfig, m_config, &CUnitConfiguration::writeRecord);

    // The dialogs, in their order; each is a window of its own.
    // The unit's options: its two dialogs, and which of them reads and writes the unit.
    m_options = new COptionsRouting(m_device, int(m_settings->language()), QFileInfo(m_settings->fileName()).absolutePath(),
                                    m_unit, this);
    connect(m_options, &COptionsRouting::polling, this, &TarvexMain::emitSetTimer1);
    connect(m_options, &COptionsRouting::optionsForPage, this, &TarvexMain::emitIsOptions);
    connect(m_options, &COptionsRouting::openingRemoteStarter, this, &TarvexMain::emitOpenRemoteStarterOptions);
    connect(this, &TarvexMain::emitSetLanguage, m_options, &COptionsRouting::setLanguage);
    m_login = std::make_unique<CLogin>();
    m_proxyDialog = std::make_unique<CInternetConnection>();
    m_proxyDialog->setWindowFlags(kDialogFlags);
    m_about = std::make_unique<CAbout>();
    m_about->setWindowFlags(kDialogFlags);
    m_newVersion = std::make_unique<CNewVersionInfo>();
    connect(m_newVersion.get(), &CNewVersionInfo::emitDownloadSoftwareOnly, this, &TarvexMain::slotDownloadSoftwareOnly);
    // The program's own update.
    m_update = new CProgramUpdate(m_requests, m_http, m_catalogue,
                                  QDir(QFileInfo(m_settings->fileName()).absolutePath()).filePath(QStringLiteral("updates")), this);
    connect(m_update, &CProgramUpdate::log, this, &TarvexMain::slotDebug);
    connect(m_update, &CProgramUpdate::catalogueAnswered, this, &TarvexMain::emitHttpGotXml);
    connect(m_update, &CProgramUpdate::releaseKnown, this, &TarvexMain::showVersionNotice);
    // Once the program's catalogue is read, the server's page provides the controls.
    connect(m_update, &CProgramUpdate::releaseRead, this, [this] { setHiddenBottomPannel(true); });
    connect(m_update->installer(), &CInstallerHandOver::emitFinished, this,
            [this](CInstallerHandOver::Outcome outcome, const QString& text, const QString& package) {
                slotDebug(QStringLiteral("software update: %1 %2").arg(QVariant::fromValue(outcome).toString(), package));
                openMessageBox(this,
                               outcome == CInstallerHandOver::Outcome::HandedOver ? QMessageBox::Information
                                                                                  : QMessageBox::Warning,
                               QStringLiteral("messageBox_selfUpdate"), m_update->installer()->title(), text);
            });
    connect(m_login.get(), &CLogin::emitSaveLogin, this, &TarvexMain::slotSaveLogin);
    connect(m_login.get(), &CLogin::emitLoginRequest, this, &TarvexMain::slotLoginRequest);
    connect(m_login.get(), &CLogin::emitLoginFailed, this, &TarvexMain::slotLoginFailed);
    connect(this, &TarvexMain::emitLoadLogin, m_login.get(), &CLogin::slotLoadLogin);
    connect(this, &TarvexMain::emitLoginValidate, m_login.get(), &CLogin::slotLoginValidate);
    connect(m_proxyDialog.get(), &CInternetConnection::emitInternetConnectionClose, this,
            &TarvexMain::slotInternetConnectionClose);
    connect(this, &TarvexMain::emitSetLanguage, m_login.get(), &CLogin::slotSetLanguage);
    connect(this, &TarvexMain::emitSetLanguage, m_proxyDialog.get(), &CInternetConnection::slotSetLanguage);
    connect(this, &TarvexMain::emitSetLanguage, m_about.get(), &CAbout::slotSetLanguage);
    connect(this, &TarvexMain::emitSetLanguage, m_newVersion.get(), &CNewVersionInfo::slotSetLanguage);

    buildActions();
    buildMenuBar();

    // The settings: proxy into the dialog (which reports itself closed, and so reaches the HTTP client), the
    // language, the stored login.
    const SInternetConnection stored = m_settings->internetConnection();
    m_proxyDialog->setHost(stored.host);
    m_proxyDialog->setPort(stored.port);
    m_proxyDialog->setUserName(stored.user);
    m_proxyDialog->setPassword(stored.password);
    m_proxyDialog->setAuthentication(stored.authentication);
    m_proxyDialog->setSocks5(stored.socks5);
    m_proxyDialog->setType(stored.type);
    int language = int(m_settings->language());
    if (language > 4)
        language = 1;
    m_language.setLanguage(language);
    m_connection = m_settings->internetConnection();
    m_page->setConnection(m_connection);
    emit emitChangingInternetConnectionType(m_connection);
    emit emitLoadLogin(m_settings->email(), m_settings->checksum());

    // Until the page is there, the page area says what will appear in it.
    auto* waiting = new QLabel(ui->widget_interractive);
    waiting->setObjectName(QStringLiteral("label_pagePlaceholder"));
    waiting->setAlignment(Qt::AlignCenter);
    waiting->setText(QStringLiteral("<div style='color:#7a8794'><div style='font-size:20pt; color:#324e6c'>Ovelia Tarvex "
                                    "Manager</div><div style='margin-top:8px'>The update server's page appears "
                                    "here.</div></div>"));
    ui->gridLayout_3->addWidget(waiting, 0, 0);

    ui->textBrowser_log->hide();
    // The panel's own menu offers to save what it shows, without secrets, for support.
    ui->textBrowser_log->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ui->textBrowser_log, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QMenu* menu = ui->textBrowser_log->createStandardContextMenu(at);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->addSeparator();
        menu->addAction(QStringLiteral("Save the log for support…"), this, &TarvexMain::askWhereToSaveLog);
        menu->popup(ui->textBrowser_log->viewport()->mapToGlobal(at));
    });
    QTimer::singleShot(Timing::ms(Timing::Interval::StartupWork), this, &TarvexMain::slotStartupProcess);
    QTimer::singleShot(Timing::ms(Timing::Interval::StartupWork), this, &TarvexMain::slotInitRelay);
    paint(ui->label_usbDevice, m_language.msgNotAvailable());
    paint(ui->label_unitConncection, m_language.msgNotAvailable());
    m_cancelProgrammerUpdateAct->setEnabled(false);
    QTimer::singleShot(Timing::ms(Timing::Interval::SoftwareCheckDelay), this, &TarvexMain::slotCheckSoftwareOnStartUp);
    ui->progressBar->hide();
    setShortMessage(QString());
    applyLanguage(language);
    ui->widget_control->setMaximumHeight(50);
}

void TarvexMain::buildActions()
{
    auto make = [this](const QString& text, const QString& tip, bool checkable) {
        auto* action = new QAction(text, this);
        if (!tip.isEmpty())
            action->setStatusTip(tip);
        action->setCheckable(checkable);
        return action;
    };
    m_exitAct = make(QStringLiteral("E&xit"), QStringLiteral("Exit the application"), false);
    m_exitAct->setShortcuts(QKeySequence::Quit);
    connect(m_exitAct, &QAction::triggered, this, &QWidget::close);
    m_englishAct = make(QStringLiteral("&English"), QStringLiteral("Select English Language"), true);
    connect(m_englishAct, &QAction::triggered, this, &TarvexMain::slotEnglishLangSelect);
    m_frenchAct = make(QStringLiteral("&French"), QStringLiteral("Select French Language"), true);
    connect(m_frenchAct, &QAction::triggered, this, &TarvexMain::slotFrenchLangSelect);
    m_russianAct = make(QStringLiteral("&Russian"), QStringLiteral("Select Russian Language"), true);
    connect(m_russianAct, &QAction::triggered, this, &TarvexMain::slotRussianLangSelect);
    m_chineseAct = make(QStringLiteral("&Chinese"), QStringLiteral("Select Chinese Language"), true);
    connect(m_chineseAct, &QAction::triggered, this, &TarvexMain::slotChineseLangSelect);
    m_proxyAct = make(QStringLiteral("Proxy server settings"), QStringLiteral("Settings for proxy server"), false);
    connect(m_proxyAct, &QAction::triggered, this, &TarvexMain::slotInternetConnectionSettings);
    m_unitOptionsAct = make(QStringLiteral("Unit options"), QStringLiteral("Options menu"), false);
    m_unitOptionsAct->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    connect(m_unitOptionsAct, &QAction::triggered, this, &TarvexMain::slotOptionGuiOpen);
    m_specialUnitAct = make(QStringLiteral("Special unit"), QString(), true);
    connect(m_specialUnitAct, &QAction::triggered, this, &TarvexMain::slotSpecialUnit);
    m_visitAct = make(QStringLiteral("Visit us"), QString(), false);
    connect(m_visitAct, &QAction::triggered, this, &TarvexMain::slotRuru);
    m_softwareUpdateAct = make(QStringLiteral("Software update"), QString(), false);
    connect(m_softwareUpdateAct, &QAction::triggered, this, &TarvexMain::slotCheckNewSoftwareVersion);
    m_programmerUpdateAct = make(QStringLiteral("Tarvex firmware update"), QString(), false);
    // From the menu the technician is asked first; the page has asked already when it requests it.
    connect(m_programmerUpdateAct, &QAction::triggered, this, &TarvexMain::askProgrammerUpdate);
    m_cancelProgrammerUpdateAct = make(QStringLiteral("Cancel Tarvex update"), QString(), false);
    connect(m_cancelProgrammerUpdateAct, &QAction::triggered, this, &TarvexMain::slotCancelTarvexFirmware);
    m_aboutAct = make(QStringLiteral("About"), QString(), false);
    connect(m_aboutAct, &QAction::triggered, this, &TarvexMain::slotAbout);
}

void TarvexMain::buildMenuBar()
{
    m_menuBar = new QMenuBar(this);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        m_menuBar->setMinimumWidth(qMin(screen->availableGeometry().width(), 640));
    m_menuBar->setMaximumHeight(25);
    m_menuFile = m_menuBar->addMenu(QStringLiteral("&File"));
    m_menuFile->addSeparator();
    m_menuFile->addSeparator();
    m_menuFile->addAction(m_exitAct);
    m_menuTools = m_menuBar->addMenu(QStringLiteral("&Tools"));
    m_menuLanguage = m_menuTools->addMenu(QStringLiteral("Language"));
    // Only these two here; French and Russian are chosen on the page.
    m_menuLanguage->addAction(m_chineseAct);
    m_menuLanguage->addAction(m_englishAct);
    m_menuTools->addSeparator();
    m_menuConfiguration = m_menuBar->addMenu(QStringLiteral("&Configuration"));
    m_menuConfiguration->setToolTipsVisible(true); // why Unit options or Special unit is unavailable
    m_menuConfiguration->addAction(m_proxyAct);
    m_menuConfiguration->addSeparator();
    m_menuConfiguration->addAction(m_unitOptionsAct);
    m_menuConfiguration->addSeparator();
    m_menuConfiguration->addAction(m_specialUnitAct);
    m_menuHelp = m_menuBar->addMenu(QStringLiteral("&Help"));
    m_menuHelp->addAction(m_visitAct);
    m_menuHelp->addAction(m_softwareUpdateAct);
    m_menuHelp->addSeparator();
    m_menuHelp->addAction(m_programmerUpdateAct);
    m_menuHelp->addAction(m_cancelProgrammerUpdateAct);
    m_menuHelp->addSeparator();
    m_menuHelp->addAction(m_aboutAct);
    ui->verticalLayout_main->setMenuBar(m_menuBar);
}

void TarvexMain::broadcastLanguage()
{
    emit emitSetLanguage(m_languageIndex);
}

void TarvexMain::placeWebView(QWidget* view)
{
    if (QWidget* waiting = ui->widget_interractive->findChild<QWidget*>(QStringLiteral("label_pagePlaceholder")))
        delete waiting;
    ui->gridLayout_3->addWidget(view, 0, 0);
    m_webView = view;
    showServerUnreachable(m_page->unreachable());
}

void TarvexMain::showServerUnreachable(bool shown)
{
    if (m_serverUnreachable->isHidden() == !shown)
        return;
    // Laid over the view, which stays shown beneath it: a hidden web view keeps the engine's compositor
    // drawing frames nobody sees, sixty a second.
    m_serverUnreachable->setVisible(shown);
    if (shown)
        m_serverUnreachable->raise();
}

void TarvexMain::slotPageLoadFailed(int cause, int code, const QString& text)
{
    m_page->failed(cause, code, text);
}

void TarvexMain::retryPage()
{
    m_page->retry();
}

void TarvexMain::slotLoadCookies(QList<QNetworkCookie> cookies, const QString& osText)
{
    m_http->setCookies(cookies);
    m_http->setOsName(osText);
}

// ---- languages ----

void TarvexMain::applyLanguage(int language)
{
    m_languageIndex = language;
    const QList<std::pair<QAction*, int>> actions = {{m_englishAct, 1}, {m_frenchAct, 2}, {m_russianAct, 3}, {m_chineseAct, 4}};
    for (const auto& [action, index] : actions)
        action->setChecked(index == language);
    m_language.setLanguage(language);
    reapplyTexts();
    emit emitSetLanguage(language);
    m_settings->setLanguage(uint(qMax(0, language)));
    m_settings->save();
}

void TarvexMain::reapplyTexts()
{
    const CLanguage& l = m_language;
    ui->label_bypass->setText(l.msgUnitLabel());
    ui->label_hardware->setText(l.msgHardwareLabel());
    ui->label_firmware->setText(l.msgFirmwareLabel());
    ui->label_firmwareSelected->setText(l.msgFirmwareSelectedLabel());
    showProgrammerState();
    if (!m_unitPresent)
        paint(ui->label_unitConncection, l.msgUnitDisconnected(), m_unit->hasProgrammer() ? kDisconnectedColour : QString());
    else
        paint(ui->label_unitConncection, l.msgUnitConnected(), kConnectedColour);
    if (!m_unit->hasProgrammer() && !m_usbLossReported && !m_unitPresent) {
        paint(ui->label_usbDevice, l.msgNotAvailable());
        paint(ui->label_unitConncection, l.msgNotAvailable());
    }
    showMode();
    if (!m_unitIdentified) {
        paint(ui->label_bypassDesc, l.msgNotAvailable());
        paint(ui->label_bypassHwVer, l.msgNotAvailable());
        paint(ui->label_bypassFwVer, l.msgNotAvailable());
    }
    if (m_selectedVersion.isEmpty())
        paint(ui->label_selectedVersion, l.msgNotAvailable());
    if (m_failureShown)
        showFailure(m_failureShown, m_failureShownAgain);
    m_serverUnreachable->setLanguage(m_languageIndex);

    m_menuFile->setTitle(l.menuFile());
    m_exitAct->setText(l.menuQuit());
    m_menuTools->setTitle(l.menuTools());
    m_menuLanguage->setTitle(l.menuLanguage());
    m_englishAct->setText(l.langNameEnglish());
    m_frenchAct->setText(l.langNameFrench());
    m_russianAct->setText(l.langNameRussian());
    m_chineseAct->setText(l.langNameChinese());
    m_menuConfiguration->setTitle(l.menuConfiguration());
    m_proxyAct->setText(l.menuProxySettings());
    m_unitOptionsAct->setText(l.menuUnitOptions());
    m_specialUnitAct->setText(l.menuSpecialUnit());
    m_menuHelp->setTitle(l.menuHelp());
    m_visitAct->setText(l.menuVisitWebsite());
    m_softwareUpdateAct->setText(l.menuSoftwareUpdates());
    m_programmerUpdateAct->setText(l.menuTarvexFirmwareUpdate());
    m_cancelProgrammerUpdateAct->setText(l.menuCancelTarvexUpdate());
    m_aboutAct->setText(l.menuAbout());

    // A language without an image for a button names it instead, so that no button is left blank.
    const CLanguage::ButtonImages images = CLanguage::buttonImages(m_languageIndex);
    const struct
    {
        QPushButton* button;
        QString image;
        WindowText name;
    } buttons[] = {{ui->pushButton_flash, images.flash, TextFlash},
                   {ui->pushButton_quit, images.quit, TextQuit},
                   {ui->pushButton_options, images.options, TextOptions},
                   {ui->pushButton_switchMode, images.switchMode, TextSwitchMode}};
    for (const auto& b : buttons) {
        showButtonImage(b.button, b.image);
        if (b.button->icon().isNull())
            b.button->setText(windowText(b.name, m_languageIndex));
    }
    updateControls();
}

void TarvexMain::updateControls()
{
    // The unit's options exist for remote-starter units only; the mode needs a programmer to switch. What
    // cannot be used is shown disabled, with the reason.
    const QString optionsWhy = m_unit->remoteStarterMode() ? QString() : windowText(TipOptionsBypass, m_languageIndex);
    ui->pushButton_options->setEnabled(optionsWhy.isEmpty());
    ui->pushButton_options->setToolTip(optionsWhy);
    m_unitOptionsAct->setEnabled(optionsWhy.isEmpty());
    m_unitOptionsAct->setToolTip(optionsWhy);
    const QString switchWhy = m_unit->hasProgrammer() ? QString() : windowText(TipNoProgrammer, m_languageIndex);
    ui->pushButton_switchMode->setEnabled(switchWhy.isEmpty());
    ui->pushButton_switchMode->setToolTip(switchWhy);
    m_specialUnitAct->setEnabled(switchWhy.isEmpty());
    m_specialUnitAct->setToolTip(switchWhy);
}

void TarvexMain::slotEnglishLangSelect()
{
    applyLanguage(1);
}

void TarvexMain::slotFrenchLangSelect()
{
    applyLanguage(2);
}

void TarvexMain::slotRussianLangSelect()
{
    applyLanguage(3);
}

void TarvexMain::slotChineseLangSelect()
{
    applyLanguage(4);
}

void TarvexMain::slotSetLang(int language)
{
    applyLanguage(language);
}

void TarvexMain::slotGetLang()
{
    emit emitIsLang(m_languageIndex);
}

// ---- what the window shows ----

void TarvexMain::paint(QLabel* label, const QString& text, const QString& colour)
{
    const QString style = colour.isEmpty() ? QString() : QStringLiteral("color: %1;").arg(colour);
    if (label->text() != text)
        label->setText(text);
    if (label->styleSheet() != style)
        label->setStyleSheet(style);
}

void TarvexMain::setShortMessage(const QString& text)
{
    if (m_bottomPanelHidden)
        return;
    const QString shown = QStringLiteral(" ") + text;
    const bool empty = text.isEmpty() || text == QLatin1String(" ");
    // Not through paint(): its colourless style would replace the message's own at every call, and the window
    // would repaint twice for every same message (once a second while a request waits).
    if (ui->label_shortMsg->text() != shown)
        ui->label_shortMsg->setText(shown);
    const QString style = empty ? QStringLiteral("background-color: transparent;")
                                : QStringLiteral("background-color: rgb(255,240,140); color: black; padding: 3px;");
    if (ui->label_shortMsg->styleSheet() != style)
        ui->label_shortMsg->setStyleSheet(style);
}

void TarvexMain::showProgrammerState()
{
    if (m_unit->hasProgrammer())
        paint(ui->label_usbDevice, m_language.msgDeviceFound());
    else if (m_usbLossReported)
        paint(ui->label_usbDevice, programmerMissingText());
    showProgrammerAccess();
}

void TarvexMain::askProgrammerUpdate()
{
    if (findChild<QMessageBox*>(QStringLiteral("messageBox_programmerUpdate")))
        return;
    QString back = m_language.menuHelp() + QStringLiteral(" > ") + m_language.menuCancelTarvexUpdate();
    back.remove(QLatin1Char('&'));
    QString title = m_language.menuTarvexFirmwareUpdate();
    title.remove(QLatin1Char('&'));
    QMessageBox* box = openMessageBox(this, QMessageBox::Question, QStringLiteral("messageBox_programmerUpdate"), title,
                                      windowText(AskProgrammerUpdate, m_languageIndex).arg(back),
                                      QMessageBox::Yes | QMessageBox::No);
    box->button(QMessageBox::Yes)->setText(windowText(TextYes, m_languageIndex));
    box->button(QMessageBox::No)->setText(windowText(TextNo, m_languageIndex));
    box->setDefaultButton(QMessageBox::No);
    connect(box, &QMessageBox::finished, this, [this, box] {
        if (box->clickedButton() == box->button(QMessageBox::Yes))
            slotUpdateTarvexFirmware();
    });
}

void TarvexMain::showMode()
{
    // The updater mode stays in sight, in the title, until it is left.
    const QString title = programTitle(m_simulated);
    const QString shown = m_unit->updaterMode() ? title + windowText(TitleUpdaterMode, m_languageIndex) : title;
    if (windowTitle() != shown)
        setWindowTitle(shown);
    if (!m_unit->hasProgrammer() && !m_unit->remoteStarterMode() && !m_unit->updaterMode()) {
        paint(ui->label_mode, QString());
        return;
    }
    const QString colour = m_unit->remoteStarterMode() ? kRemoteStarterColour : kBypassColour;
    if (m_unit->updaterMode())
        paint(ui->label_mode, m_language.modeTxu(), colour);
    else if (m_unit->remoteStarterMode())
        paint(ui->label_mode, m_language.modeRemoteStarter(), colour);
    else
        paint(ui->label_mode, m_language.modeBypass(), colour);
}

void TarvexMain::sendPageEvent(int event, int progress, const QString& firmwareVersion)
{
    emit emitIsJsonOut(PageEvents::event(event, progress, firmwareVersion));
}

void TarvexMain::sendPageError(int code, int subcode, int retries)
{
    emit emitIsJsonOut(PageEvents::error(code, subcode, retries));
}

void TarvexMain::sendFrontEndInfo(quint32 code, const QString& version, const QString& serial)
{
    m_frontEndInfo.code = code;
    m_frontEndInfo.version = version;
    m_frontEndInfo.serial = serial;
    m_frontEndInfo.signature = CUnitLink::signature(m_lastReport.serialText, m_unitIdText, m_lastReport.unitStatusBit7);
    emit emitExeFrontEndInfo(&m_frontEndInfo);
}

// ---- device reports ----

void TarvexMain::slotFluInfo(STarvexUpdaterInfo info)
{
    m_lastReport = info;
    const bool unitConnected = info.unitStatusBit0;

    if (unitConnected) {
        paint(ui->label_unitConncection, m_language.msgUnitConnected(), kConnectedColour);
        // Not while a flash holds the programmer: the identity read would wait for it. The first report
        // after the flash reads it.
        if (!m_unitIdentified && !m_flashing) {
            m_unit->setUpdaterMode(false);
            if (m_unit->hasProgrammer() && info.infoResult > 0) {
                m_http->setServiceNumber(info.serialText);
                emit emitSetTarvexServiceNumber(info.serialText);
            }
            if (info.unitStatusBit7) {
                paint(ui->label_mode, m_language.modeTxu());
                emit emitIsSelfUpdate(1);
            }
            // Shown, and the unit identified, once read.
            readUnitIdentity();
        }
        m_unitPresent = true;
    } else {
        // Whatever was read from the unit that went is no longer true of the next one, identified or not.
        forgetUnitIdentity();
        paint(ui->label_unitConncection, m_language.msgUnitDisconnected(), kDisconnectedColour);
        if (!m_bottomPanelHidden)
            ui->progressBar->reset();
        if (m_unitIdentified) {
            sendPageEvent(m_config->flashingConfiguration() ? ConfigurationProgress : FirmwareProgress, 0);
            ui->progressBar->hide();
        }
        if (m_unitIdentified || !m_firstReportSeen) {
            m_firstReportSeen = true;
            if (m_lastHttpError > 0 && m_lastHttpError != 500) {
                m_http->setHttpGetVar(CMyHttp::None);
                slotDebug(QStringLiteral("refresh http->setHttpGetVar=0, httpErrorCode=%1").arg(m_lastHttpError));
            }
            setShortMessage(info.unitStatusBit4 ? m_language.msgCrcError() : m_language.msgUnitDisconnected());
            m_catalogue.clear();
            m_unitIdentified = false;
            m_unitPresent = false;
            m_config->unitGone();
            paint(ui->label_bypassDesc, m_language.msgNotAvailable());
            paint(ui->label_bypassHwVer, m_language.msgNotAvailable());
            paint(ui->label_bypassFwVer, m_language.msgNotAvailable());
            ui->pushButton_flash->setEnabled(true);
            sendFrontEndInfo(SExeFrontEndInfo::SerialValid | SExeFrontEndInfo::SignatureValid, QString(), QString());
        }
    }

    m_notUnpluggedSinceFlash = info.unitStatusBit3;

    if (!m_unit->hasProgrammer()) {
        if (info.infoResult > 0) {
            sendPageEvent(ProgrammerFirmware, 0, info.firmwareText);
            m_unit->programmerReported(info.infoByte, info.remoteStarterMode);
            m_specialUnitAct->setChecked(info.remoteStarterMode);
            emit emitIsUnitPower(1);
            m_usbLossReported = false;
            m_unit->setProgrammerFound(true);
            m_programmerOpenError = 0;
            showProgrammerAccess();
            showMode();
            m_http->setServiceNumber(info.serialText);
            emit emitSetTarvexServiceNumber(info.serialText);
            paint(ui->label_usbDevice, m_language.msgDeviceFound());
            ui->label_usbDevice->setToolTip(
                QStringLiteral("Tarvex %1, serial %2").arg(info.firmwareText, info.serialText));
            emit emitIsUsbPlugged(1);
            emit emitUpdateStatus(1, 1);
        } else if (CUnitLink::isProgrammerIdentity(m_unit->identity().identifier) && unitConnected) {
            paint(ui->label_usbDevice, m_language.msgDeviceFound());
            m_http->setServiceNumber(m_unitIdText);
            emit emitSetTarvexServiceNumber(info.serialText);
            m_usbLossReported = false;
            m_unit->setProgrammerFound(true);
            emit emitIsUsbPlugged(1);
            emit emitUpdateStatus(1, 1);
        }
    }

    updateControls();
    emit emitSetTimer1(true);
}

void TarvexMain::identifyUnit()
{
    // Only for the unit the latest report still shows.
    if (!m_lastReport.unitStatusBit0 || m_unitIdentified || m_flashing)
        return;
    // Only what was read from the unit in front of the programmer identifies it: a read that failed or
    // found no identity is tried again, and meanwhile the page hears of no unit.
    if (!m_unit->identity().valid) {
        m_identifyRetry->start();
        return;
    }
    // The unit is identified once the HTTP client is idle. The poll reports changes only, so no later
    // report would try again: the window does, once a second, until the client is free.
    if (m_http->getHttpGetVar() != CMyHttp::None) {
        m_identifyRetry->start();
        return;
    }
    m_unitIdText = m_unit->identity().serialText;
    setShortMessage(QString());
    m_unitIdentified = true;
    // A unit whose last flash failed is named as such each time it comes back, until a flash of it finishes.
    if (const std::optional<SFlashFailure> failed = m_flash->failures().find(m_unit->identity().serialText))
        showFailure(failed, true);
    sendFrontEndInfo(SExeFrontEndInfo::VersionValid | SExeFrontEndInfo::SerialValid | SExeFrontEndInfo::SignatureValid,
                     m_unit->identity().firmwareVersion, m_unitIdText);
}

void TarvexMain::forgetUnitIdentity()
{
    m_unit->forgetIdentity();
}

void TarvexMain::readUnitIdentity()
{
    // On the device thread: the detection has just reported, and a configuration read may hold the bus.
    m_unit->readIdentity();
}

void TarvexMain::showUnitIdentity()
{
    const CUnitLink::Identity& id = m_unit->identity();
    if (id.valid) {
        paint(ui->label_bypassHwVer, QString::number(id.hardwareVersion));
        paint(ui->label_bypassFwVer, id.firmwareVersion);
        paint(ui->label_bypassDesc, id.description);
    } else {
        paint(ui->label_bypassDesc, m_language.msgNotAvailable());
        paint(ui->label_bypassHwVer, m_language.msgNotAvailable());
        paint(ui->label_bypassFwVer, m_language.msgNotAvailable());
    }
    if (CUnitLink::isProgrammerIdentity(id.identifier))
        m_cancelProgrammerUpdateAct->setEnabled(true);
    identifyUnit();
}

void TarvexMain::slotUsbError(int code)
{
    // Negative: a programmer is on the bus but could not be opened, and the code says why.
    m_programmerOpenError = code < 0 ? code : 0;
    showDeviceLost();
    showProgrammerAccess();
}

void TarvexMain::showProgrammerAccess()
{
    const int l = m_languageIndex;
    switch (m_programmerOpenError) {
    case 0:
        m_programmerBanner->hide();
        return;
    case UsbResult::Access:
        m_programmerBanner->showNotice(windowText(TextProgrammerNoAccess, l));
        break;
    case UsbResult::Busy:
        m_programmerBanner->showNotice(windowText(TextProgrammerBusy, l));
        break;
    default:
        m_programmerBanner->showNotice(windowText(TextProgrammerNotOpened, l).arg(m_programmerOpenError));
        break;
    }
}

QString TarvexMain::programmerMissingText() const
{
    switch (m_programmerOpenError) {
    case UsbResult::Access:
        return windowText(LabelProgrammerNoAccess, m_languageIndex);
    case UsbResult::Busy:
        return windowText(LabelProgrammerBusy, m_languageIndex);
    default:
        return m_language.msgDeviceNotFound();
    }
}

void TarvexMain::showDeviceLost()
{
    paint(ui->label_usbDevice, programmerMissingText());
    if (!ui->label_usbDevice->toolTip().isEmpty())
        ui->label_usbDevice->setToolTip(QString());
    if (!m_usbLossReported) {
        emit emitIsUsbPlugged(0);
        m_usbLossReported = true;
        emit emitUpdateStatus(1, 0);
    }
    paint(ui->label_unitConncection, m_language.msgUnitDisconnected(), kDisconnectedColour);
    m_unit->setProgrammerFound(false);
    updateControls();
}

// ---- relays and modes ----

void TarvexMain::setRelay(int state, int bit, std::function<void(int)> done)
{
    m_unit->setRelay(state, bit, std::move(done));
}

void TarvexMain::slotSwitchMode()
{
    if (m_flashing)
        return;
    m_unit->switchMode();
}

void TarvexMain::slotSpecialUnit()
{
    slotSwitchMode();
    // The action's tick follows the mode, not the click.
    m_specialUnitAct->setChecked(m_unit->remoteStarterMode());
}

void TarvexMain::slotDatalinkPower()
{
    m_unit->datalinkPower();
}

void TarvexMain::slotSetUnitPower(int power)
{
    m_unit->setUnitPower(power != 0);
}

void TarvexMain::slotSetBypassMode(int mode)
{
    // The page asks for a mode; only a change switches.
    if ((mode != 0) != m_unit->remoteStarterMode())
        slotSwitchMode();
}

void TarvexMain::slotGetBypassMode()
{
    emit emitIsBypassMode(m_unit->remoteStarterMode() ? 1 : 0);
}

void TarvexMain::slotInitRelay()
{
    // The remote-starter query sleeps between its transfers: it runs on the device thread.
    m_unit->askMode();
}

void TarvexMain::slotStartupProcess()
{
    if (!m_bottomPanelHidden)
        m_page->showStartPage();
    emit emitRequestLoadCookies();
    emit emitSetTimer1(true);
}

// ---- the page ----

void TarvexMain::slotSetDomain(const QString& domain)
{
    // The page may choose the server, but only an https one: over http anyone on the way could change the page
    // that drives the unit.
    if (!ServerAddress::isHttps(domain)) {
        slotDebug(QStringLiteral("server address %1 refused: not an https address").arg(ServerAddress::forLog(QUrl(domain))));
        sendPageError(ErrorDomainRefused);
        return;
    }
    m_domain = domain;
    emit emitSetDomain(domain);
    m_page->setServer(m_domain, m_settings->trustedCa());
    m_page->load(true);
}

void TarvexMain::slotLoadXmlPage()
{
    m_page->load();
}

void TarvexMain::slotLoadNewDomain()
{
    m_page->load();
}


void TarvexMain::slotLoadStarted()
{
    m_page->started();
    ui->progressBar->show();
    ui->progressBar->reset();
}

void TarvexMain::slotLoadProgress(int progress)
{
    m_page->progressed(progress);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        ui->progressBar->setMinimumWidth(qMax(0, screen->geometry().width() - 100));
    ui->progressBar->setValue(progress);
}

void TarvexMain::slotLoadFinished(bool ok)
{
    m_page->finished(ok);
    ui->progressBar->hide();
}

void TarvexMain::slotVerifyLoadPage()
{
    m_page->verify();
}

void TarvexMain::setHiddenBottomPannel(bool hide)
{
    m_bottomPanelHidden = hide;
    ui->widget_control->setMaximumHeight(hide ? 20 : 30);
    for (QWidget* w : std::initializer_list<QWidget*>{ui->progressBar, ui->label_shortMsg, ui->pushButton_switchMode,
                                                     ui->pushButton_flash, ui->pushButton_quit, ui->line_6})
        w->setVisible(!hide);
    ui->horizontalLayout_buttons->setEnabled(!hide);
    if (hide)
        m_page->loadSoonUnlessRequested();
    slotDebug(QStringLiteral("setHiddenBottomPannel %1").arg(hide ? 1 : 0));
}

// ---- log panel ----

void TarvexMain::slotDebug(const QString& text)
{
    if (!m_verboseLog && !text.contains(QLatin1String("b_showLog enable")))
        return;
    const QDateTime now = QDateTime::currentDateTime();
    ui->textBrowser_log->append(LogText::stamped(now, text));
    // A document exchanged with the page gets a line that says what it means.
    const QString words = LogText::plainWords(text);
    if (!words.isEmpty())
        ui->textBrowser_log->append(LogText::stamped(now, QStringLiteral("  = ") + words));
}

bool TarvexMain::saveLog(const QString& path, QString* error) const
{
    QStringList secrets{m_settings->password(), m_settings->checksum(), m_connection.password};
    const CCipherKeys keys = m_settings->cipherKeys();
    for (const QByteArray& key : {keys.textKey(), keys.aesKey(), keys.aesIv(), keys.wordKey()}) {
        if (!key.isEmpty())
            secrets << QString::fromLatin1(key.toHex()) << QString::fromLatin1(key);
    }
    return PrivateFile::write(path, LogText::forSupport(ui->textBrowser_log->toPlainText(), secrets).toUtf8() + '\n',
                              error);
}

void TarvexMain::askWhereToSaveLog()
{
    auto* dialog = new QFileDialog(this, QStringLiteral("Save the log for support"),
                                   QDir::home().filePath(QStringLiteral("tarvex-log-%1.txt")
                                                             .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")))),
                                   QStringLiteral("Text files (*.txt)"));
    dialog->setObjectName(QStringLiteral("fileDialog_saveLog"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString& path) {
        QString why;
        if (saveLog(path, &why))
            ui->textBrowser_log->append(LogText::stamped(QDateTime::currentDateTime(), QStringLiteral("log saved to %1").arg(path)));
        else
            openMessageBox(this, QMessageBox::Warning, QStringLiteral("messageBox_saveLog"), QStringLiteral("Save the log"),
                           QStringLiteral("The log could not be saved to %1:\n%2").arg(path, why));
    });
    dialog->open();
}

void TarvexMain::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Print)) {
        m_logPanelShown = !m_logPanelShown;
        ui->textBrowser_log->setVisible(m_logPanelShown);
        if (!m_logPanelShown) {
            m_verboseLog = false;
            emit emitSetWebInspector(0);
        }
        return;
    }
    if (event->key() == Qt::Key_F6 && m_logPanelShown) {
        m_verboseLog = !m_verboseLog;
        slotDebug(QStringLiteral("b_showLog enable %1").arg(m_verboseLog ? 1 : 0));
        emit emitSetWebInspector(m_verboseLog ? 1 : 0);
        return;
    }
    if (event->matches(QKeySequence::Cut)) {
        ui->textBrowser_log->clear();
        return;
    }
    if (event->matches(QKeySequence::Save) && m_logPanelShown) {
        askWhereToSaveLog();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TarvexMain::slotIsDataConfigStatus(int status)
{
    static const char* const names[] = {"", "ReceivedError", "UnitDisconnect", "Updating", "Completed", "UsbError"};
    const QString name = status >= 1 && status <= 5 ? QString::fromLatin1(names[status]) : QString();
    slotDebug(QStringLiteral("**State**: %1").arg(name));
    emit emitIsDataConfigStatus(status);
}

void TarvexMain::slotSetMonitoringTimer(bool on)
{
    emit emitSetTimer1(on);
}

void TarvexMain::slotSendUnitCurrentVersion()
{
    emit emitIsFirmwareVersion(m_unit->identity().firmwareVersion);
}

void TarvexMain::slotIsJsonOut(SJsonData data)
{
    emit emitIsJsonOut(data);
}

void TarvexMain::slotIsJsonIn(SJsonData record)
{
    if (record.request == 7)
        slotGetOptions();
    else if (record.request == 10)
        m_config->pageRequest(record, m_unitIdText);
}

void TarvexMain::slotIsDataConfig(const QString& text)
{
    m_config->recordRead(text);
}

// ---- menus and the small commands ----

void TarvexMain::slotAbout()
{
    m_about->showAt(geometry());
}

void TarvexMain::slotRuru()
{
    emit emitOpenUrl(QString::fromLatin1(MakerSite));
}

void TarvexMain::slotQuit()
{
    close();
}

void TarvexMain::closeEvent(QCloseEvent* event)
{
    if (!m_flashing) {
        QWidget::closeEvent(event);
        return;
    }
    // The engine writes the unit piece by piece; ended now, the unit would keep half an image.
    event->ignore();
    slotDebug(QStringLiteral("quit refused: a flash is under way"));
    if (findChild<QMessageBox*>(QStringLiteral("messageBox_quitDuringFlash")))
        return;
    openMessageBox(this, QMessageBox::Warning, QStringLiteral("messageBox_quitDuringFlash"),
                   windowText(TitleFlashUnderWay, m_languageIndex), windowText(TextFlashUnderWay, m_languageIndex));
}

void TarvexMain::slotInternetConnectionSettings()
{
    m_proxyDialog->setTestTarget(m_domain, m_settings->trustedCa());
    m_proxyDialog->show();
    m_proxyDialog->raise();
}

void TarvexMain::slotInternetConnectionClose()
{
    m_connection.type = m_proxyDialog->type();
    m_connection.port = m_proxyDialog->port();
    m_connection.socks5 = m_proxyDialog->socks5();
    m_connection.authentication = m_proxyDialog->authentication();
    if (!m_proxyDialog->host().isEmpty())
        m_connection.host = m_proxyDialog->host();
    if (!m_proxyDialog->userName().isEmpty())
        m_connection.user = m_proxyDialog->userName();
    if (!m_proxyDialog->password().isEmpty())
        m_connection.password = m_proxyDialog->password();
    m_settings->setInternetConnection(m_connection);
    m_settings->save();
    emit emitChangingInternetConnectionType(m_connection);
    // The page that could not be loaded is tried through the new settings at once.
    m_page->setConnection(m_connection);
    retryPage();
}


void TarvexMain::slotOptionGuiOpen()
{
    m_options->openForUser(m_unitPresent);
}

// ---- the unit's options for the page ----


void TarvexMain::slotGetOptions()
{
    m_options->readForPage();
}

void TarvexMain::slotRequestOptionFinished()
{
    m_options->readFinished();
}

void TarvexMain::slotSetOptions(const QString& text)
{
    m_options->writeFromPage(text);
}

void TarvexMain::slotSaveOptionsFinished()
{
    m_options->saveFinished();
}

void TarvexMain::slotOptionGuiClose()
{
    emit emitSetTimer1(true);
}

void TarvexMain::slotGetRsLastSaved()
{
    QTimer::singleShot(Timing::ms(Timing::Interval::RequestRetry), this, &TarvexMain::slotRequestLastSaved);
}

void TarvexMain::slotRequestLastSaved()
{
    m_options->lastSavedForPage();
}

void TarvexMain::slotJavaBridgeRequest(int request)
{
    if (request == 1)
        m_unitIdentified = false;
}

void TarvexMain::slotGetFirmwareVersion()
{
    emit emitIsFirmwareVersion(m_selectedVersion);
}

void TarvexMain::slotSetSelfUpdate(int on)
{
    if (on == 1 && !m_unit->updaterMode())
        slotUpdateTarvexFirmware();
    else if (on == 0)
        slotCancelTarvexFirmware();
}

// ---- login and the HTTP client ----

void TarvexMain::requestFile(const QString& name, const QString& ext)
{
    requestFile(name, ext, m_requestPurpose);
}

void TarvexMain::requestFile(const QString& name, const QString& ext, int purpose)
{
    const bool unitFile = ext != QLatin1String(".inc") && ext != QLatin1String(".fin");
    if (purpose != 3 && name != QLatin1String("tarvex") && unitFile)
        m_unitIdText = name;
    CServerRequests::Request request;
    // Each waiting request keeps its own name, extension and purpose, and they go in the order asked.
    request.key = QStringLiteral("file %1%2 %3").arg(name, ext).arg(purpose);
    if (!unitFile)
        request.path = QStringLiteral("firmware/") + name + ext;
    else if (purpose == 3)
        request.path = QStringLiteral("/") + name + ext;
    else
        request.path = QStringLiteral("firmware/all/") + name + ext;

    if (ext == QLatin1String(".inc") || ext == QLatin1String(".fin")) {
        request.kind = ext == QLatin1String(".inc") ? CMyHttp::Inc : CMyHttp::Fin;
        request.progress = [this, inc = ext == QLatin1String(".inc")](int, qint64 received, qint64 total) {
            if (!inc || total <= 0)
                return;
            const int percent = int(received * 100 / total);
            if (!m_bottomPanelHidden)
                ui->progressBar->setValue(percent);
            if (!m_config->requestedByPage())
                sendPageEvent(IncludeProgress, percent);
        };
    } else if (ext == QLatin1String(".bin")) {
        request.kind = CMyHttp::Bin;
        request.done = [this](int, const QString&) {
            m_remoteData = false;
            m_fetch->arrived(m_fetch->downloadVersion());
        };
    } else if (ext == QLatin1String(".eeprom")) {
        // A fetch or a post, as the record to send is set when the request goes.
        request.onSend = [this](QString&) { return m_http->postData().isEmpty() ? CMyHttp::GetEeprom : CMyHttp::PostEeprom; };
        request.done = [this](int kind, const QString& text) { configurationAnswered(kind, text); };
        request.progress = [this](int kind, qint64 received, qint64 total) {
            if (kind == CMyHttp::PostEeprom && total > 0)
                m_config->postProgress(int(received * 100 / total));
        };
    } else if (ext == QLatin1String(".xml")) {
        request.kind = purpose == 0 ? CMyHttp::Xml : purpose == 2 ? CMyHttp::Program : purpose == 3 ? CMyHttp::Login : CMyHttp::None;
        request.done = [this](int kind, const QString& text) {
            if (kind == CMyHttp::Xml)
                catalogueArrived(text);
            else if (kind == CMyHttp::Login)
                emit emitLoginValidate(text);
            if (kind != CMyHttp::Xml)
                m_requestPurpose = 0;
        };
    }
    m_requests->send(std::move(request));
}

void TarvexMain::requestFirmware(const QString& md5, const QString& version)
{
    m_remoteData = false;
    m_fetch->fetch(m_unitIdText, md5, version, m_domain);
}


void TarvexMain::firmwareDownloadFailed()
{
    // A file fetched beside a flash under way (the page chose the next one) is not that flash's.
    if (!m_flashing)
        emit emitAbortFlashing();
    if (m_flash->waitingForFirmware())
        endFlashBeforeWriting(0);
}

void TarvexMain::catalogueArrived(const QString& text)
{
    if (m_catalogue.parse(text, CXmlParser::UnitCatalogue) == -1 && !m_bottomPanelHidden)
        setHiddenBottomPannel(true);
    emit emitHttpGotXml();
}

void TarvexMain::configurationAnswered(int kind, const QString& text)
{
    m_requestPurpose = 0;
    m_config->serverAnswered(kind, text);
}

// ---- the firmware from the page ----

void TarvexMain::slotSetMD5(const QString& md5, bool start, const QString& version)
{
    slotDebug(QStringLiteral("md5=%1, start=%2, version=%3").arg(md5.left(64)).arg(start ? 1 : 0).arg(version));
    m_firmwareVersionText = version;
    emit emitRequestLoadCookies();
    if (md5.isEmpty())
        return;
    // The digest names the file on the server: nothing but 32 hexadecimal digits goes into its address.
    if (!CFirmwareFetch::isDigestText(md5)) {
        slotDebug(QStringLiteral("ERROR: md5 refused, not 32 hexadecimal digits"));
        sendPageError(CFirmwareFetch::digestError());
        return;
    }
    m_config->setFlashingConfiguration(false);

    if (start) {
        if (md5 == m_fetch->md5()) {
            slotFlash();
            return;
        }
        if (m_fetch->checkFailed()) {
            sendPageError(ErrorFailedBefore);
            m_fetch->clearFailure();
        }
        requestFirmware(md5, version);
        m_flash->waitForFirmware();
        return;
    }

    // A file chosen without a start: downloaded and held; a flash asked for earlier does not take it.
    m_flash->stopWaiting();
    paint(ui->label_selectedVersion, QStringLiteral("N/A"), QStringLiteral("black"));
    if (!m_bottomPanelHidden) {
        setShortMessage(QString());
        ui->progressBar->show();
        setProgressColour(kDownloadColour);
        ui->progressBar->setValue(0);
    }
    requestFirmware(md5, version);
}

void TarvexMain::slotIsReadyToFlash()
{
    if (m_fetch->ready()) {
        slotFlash();
        return;
    }
    // A download that failed ends the wait: the page asks again, and a later file does not flash unasked.
    if (!m_fetch->requested()) {
        slotDebug(QStringLiteral("flash not started: no verified firmware"));
        if (m_flash->waitingForFirmware())
            endFlashBeforeWriting(0);
    }
    // Otherwise the file is on its way: its check says when.
}



void TarvexMain::showFirmwareReady(const QString& version)
{
    paint(ui->label_selectedVersion, version, kConnectedColour);
    m_selectedVersion = version;
    if (!m_bottomPanelHidden) {
        ui->progressBar->hide();
        setShortMessage(m_language.msgFirmwareReady());
    }
    // The flash that waited for this file starts now.
    if (m_flash->waitingForFirmware())
        slotIsReadyToFlash();
}

void TarvexMain::firmwareRejected(int error)
{
    sendPageError(error);
    // The flash that waited for this file ends here, before anything went to the unit.
    if (m_flash->waitingForFirmware())
        endFlashBeforeWriting(0);
}

// ---- the flash session ----

void TarvexMain::setProgressColour(const QString& colour)
{
    const QString style = QStringLiteral("QProgressBar::chunk {background-color: %1;}").arg(colour) + kProgressBase;
    if (ui->progressBar->styleSheet() != style)
        ui->progressBar->setStyleSheet(style);
}

void TarvexMain::slotFlash()
{
    // A second start would take the programmer from under the running engine.
    if (m_flashing) {
        slotDebug(QStringLiteral("flash refused: a flash is under way"));
        return;
    }
    if (m_fetch->ready() && m_unit->hasProgrammer())
        ui->pushButton_flash->setEnabled(false);
    m_flash->releaseEngine();
    m_unplugWarning->stop();
    m_unplugTimer->stop();
    if (m_fetch->requested()) {
        m_flash->waitForFirmware();
        return;
    }
    if (!m_fetch->ready())
        return;
    if (m_notUnpluggedSinceFlash) {
        setShortMessage(m_language.msgWarnNotUnplugged());
        return;
    }
    // The version word goes into the unit with the closing request: a text that is no "major.minor" (each at
    // most 255) ends the flash before it starts. The file is dropped with it, so that the next request
    // downloads it again under the version it names.
    const int versionCode = CXmlParser::versionCode(m_selectedVersion);
    if (versionCode < 0) {
        slotDebug(QStringLiteral("flash refused: version \"%1\" is not major.minor, each at most 255").arg(m_selectedVersion));
        m_fetch->forget();
        endFlashBeforeWriting(ErrorVersionNotValid);
        return;
    }

    setFlashing(true);
    emit emitSetIsFlashing(true);
    m_lastProgressReported = 0;
    if (!m_bottomPanelHidden) {
        setShortMessage(m_language.msgFlashing());
        ui->progressBar->show();
        setProgressColour(kFlashColour);
        ui->progressBar->setValue(0);
    }

    const CUnitLink::Identity& id = m_unit->identity();
    const SFlashFailure unit{id.serialText, id.description, id.firmwareVersion, m_selectedVersion, 0, m_fetch->recordCount(), 0,
                             QDateTime()};
    // The technician is acting on the failure shown for this unit.
    if (m_failureShown && m_failureShown->serial == unit.serial)
        showFailure(std::nullopt);
    m_flash->start(m_fetch->records(), quint32(versionCode), m_remoteData, unit);
    emit emitIsStatus(StatusFlashing);
}

void TarvexMain::endFlashBeforeWriting(int cause)
{
    m_flash->stopWaiting();
    slotDebug(QStringLiteral("flash not started: nothing was written to the unit"));
    if (cause != 0)
        sendPageError(cause);
    sendPageError(ErrorFlashNotStarted);
    if (!m_bottomPanelHidden) {
        ui->progressBar->reset();
        ui->progressBar->hide();
    }
    ui->pushButton_flash->setEnabled(true);
    emit emitIsStatus(StatusIdle);
}



void TarvexMain::slotProcessData(uint done, uint total)
{
    if (total == 0)
        return;
    const quint32 percent = quint32(quint64(done) * 100 / total);
    if (!m_bottomPanelHidden)
        ui->progressBar->setValue(int(percent));
    if (percent > m_lastProgressReported && (percent == 1 || percent == 2 || percent % 20 == 0)) {
        sendPageEvent(m_config->flashingConfiguration() ? ConfigurationProgress : FirmwareProgress, int(percent));
        m_lastProgressReported = percent;
        slotDebug(QStringLiteral("progress: %1").arg(percent));
    }
    if (done == total) {
        m_lastProgressReported = 0;
        if (!m_bottomPanelHidden)
            setProgressColour(kDownloadColour);
        if (m_languageIndex != 3) {
            setShortMessage(QString());
            m_unplugWarning->start();
        }
    }
}

void TarvexMain::slotSendMsgToServer(int notice)
{
    if (notice == 1)
        emit emitIsFirmwareVersion(QStringLiteral("0"));
    else if (notice == 2)
        emit emitIsFirmwareVersion(m_flash->unit().toVersion);
}

void TarvexMain::slotFinishedFlashing()
{
    if (!m_flashing)
        return;
    if (m_flash->state() == CFlashSession::State::Aborted) {
        // An aborted flash did not finish: the unit holds part of an image and still runs its old version.
        emit emitIsStatus(StatusIdle);
    } else {
        paint(ui->label_bypassFwVer, m_flash->unit().toVersion);
        if (m_failureShown && m_failureShown->serial == m_flash->unit().serial)
            showFailure(std::nullopt);
        emit emitIsStatus(StatusFinished);
    }
    ui->pushButton_flash->setEnabled(true);
    setFlashing(false);
    emit emitSetIsFlashing(false);
    emit emitSetTimer1(true);
}

void TarvexMain::slotFlashError(int)
{
    if (!m_flashing)
        return;
    m_unplugWarning->stop();
    setFlashing(false);
    emit emitSetIsFlashing(false);
    emit emitSetTimer1(true);
    emit emitIsStatus(StatusIdle);
}


void TarvexMain::showFailure(const std::optional<SFlashFailure>& failure, bool again)
{
    m_failureShown = failure;
    m_failureShownAgain = again;
    if (!failure) {
        m_failureBanner->hide();
        return;
    }
    const int l = m_languageIndex;
    QString cause;
    switch (CFlashSession::causeOf(failure->cause)) {
    case CFlashSession::Cause::Stopped:
        cause = windowText(CauseStopped, l);
        break;
    case CFlashSession::Cause::Unplugged:
        cause = windowText(CauseUnplugged, l);
        break;
    case CFlashSession::Cause::ReadBackDiffers:
        cause = windowText(CauseReadBack, l);
        break;
    case CFlashSession::Cause::ProgrammerSilent:
        cause = windowText(CauseProgrammer, l);
        break;
    case CFlashSession::Cause::Other:
        cause = windowText(CauseOther, l).arg(failure->cause);
        break;
    }
    const QString when = QLocale().toString(failure->when.toLocalTime(), QLocale::ShortFormat);
    // Only the text for a unit that came back says when (%7).
    const QString percent = QString::number(failure->percent());
    const QString done = QString::number(failure->done);
    const QString total = QString::number(failure->total);
    const QString text =
        again ? windowText(TextFlashFailedBefore, l).arg(failure->toVersion, failure->serial, percent, done, total, cause, when)
              : windowText(TextFlashFailed, l).arg(failure->toVersion, failure->serial, percent, done, total, cause);
    m_failureBanner->showNotice(text, windowText(TextAcknowledge, l), windowText(TipAcknowledge, l));
}

void TarvexMain::slotUnplugUnitWarning()
{
    if (!m_unitPresent)
        return;
    if (!m_bottomPanelHidden) {
        ui->progressBar->hide();
        setShortMessage(m_language.msgFlashCompletedUnplug());
    }
    m_unplugBlink = false;
    m_unplugTimer->start();
}

void TarvexMain::slotUnplugUnitToggle()
{
    if (!m_bottomPanelHidden) {
        ui->label_shortMsg->setVisible(!m_unplugBlink);
        ui->progressBar->setVisible(m_unplugBlink);
    }
    if (m_unitPresent) {
        m_unplugTimer->start();
    } else if (!m_bottomPanelHidden) {
        ui->label_shortMsg->show();
        ui->progressBar->setValue(0);
        ui->progressBar->hide();
    }
    m_unplugBlink = !m_unplugBlink;
}

void TarvexMain::slotSetFlashData(const QString& text)
{
    // A new image while one is being written would relabel the session under way.
    if (m_flashing) {
        slotDebug(QStringLiteral("flash data ignored: a flash is under way"));
        return;
    }
    QString copy = text;
    copy.remove(QLatin1Char('[')).remove(QLatin1Char(']'));
    m_config->setFlashingConfiguration(true);
    const QStringList parts = copy.split(QLatin1Char(';'));
    int at = -1;
    for (int i = 0; i < parts.size(); ++i) {
        if (parts[i].compare(QLatin1String("<flashdata>"), Qt::CaseInsensitive) == 0) {
            at = i;
            break;
        }
    }
    if (at < 0)
        return;
    auto cleaned = [&parts](int i) {
        if (i >= parts.size())
            return QString();
        QString part = parts[i];
        return part.remove(QLatin1Char('<')).remove(QLatin1Char('>')).trimmed();
    };
    const QString version = cleaned(at + 1);
    paint(ui->label_selectedVersion, version);
    m_selectedVersion = version;
    if (version.isEmpty())
        return;
    // The decoded file is labelled with this version, not with the last one the page chose.
    m_firmwareVersionText = version;
    m_remoteData = true;
    m_fetch->load(cleaned(at + 3), cleaned(at + 2), version);
    if (m_fetch->ready())
        slotFlash();
}

void TarvexMain::slotMathThreadState(int state)
{
    m_config->stateChanged(state);
}

void TarvexMain::slotUpdateTarvexFirmware()
{
    runProgrammerUpdater(true);
}

void TarvexMain::slotCancelTarvexFirmware()
{
    runProgrammerUpdater(false);
}

void TarvexMain::runProgrammerUpdater(bool enter)
{
    emit emitSetTimer1(false);
    m_unit->runUpdater(enter);
}

// ---- the program's own version, login and the HTTP client's answers ----

void TarvexMain::slotCheckSoftwareOnStartUp()
{
    emit emitRequestLoadCookies();
    m_update->checkAtStartup();
}

void TarvexMain::slotCheckNewSoftwareVersion()
{
    m_update->check();
}


void TarvexMain::slotDownloadSoftwareOnly()
{
    m_update->setLanguage(m_languageIndex);
    m_update->download();
}


void TarvexMain::showVersionNotice(bool atStartup)
{
    const bool newer = CNewVersionInfo::isNewer(m_catalogue.currentVersion(), QString::fromLatin1(ProgramVersion));
    m_newVersion->setDownloadUrl(m_catalogue.currentUri());
    m_newVersion->setVersion(m_catalogue.currentVersion());
    m_newVersion->showVersionInfo(newer);
    // At start-up only a newer version is told.
    if (atStartup && !newer)
        return;
    const QRect g = geometry();
    m_newVersion->move(g.x() + g.width() / 4, g.y() + g.height() / 3);
    m_newVersion->show();
}

void TarvexMain::slotLoginRequest(const QString& email, const QString& digest)
{
    m_http->setLogin(email, digest);
    m_requestPurpose = 3;
    requestFile(QStringLiteral("xml/1.0/httppost"), QStringLiteral(".xml"), 3);
}

void TarvexMain::slotSaveLogin(const QString& email, const QString& digest)
{
    m_settings->setEmail(email);
    m_settings->setChecksum(digest);
    m_settings->save();
}

void TarvexMain::slotLoginFailed(int)
{
}

void TarvexMain::slotHttpReceiveCompleted(const QString& text)
{
    m_requests->answered(text);
}

void TarvexMain::slotHttpUpdateDataProgress(qint64 received, qint64 total)
{
    m_requests->progressed(received, total);
}

void TarvexMain::slotHttpError(int code, int subcode, const QString& text)
{
    m_requests->failedWith(code, subcode, text);
}

void TarvexMain::slotHttpConnectionRetry(int seconds)
{
    // Said once: a text that grew every second would repaint the window every second for as long as it waits.
    Q_UNUSED(seconds)
    setShortMessage(m_language.msgContactingServer());
}

void TarvexMain::slotHttpRetryDownload(int count)
{
    sendPageError(ErrorRetry, 0, count);
}

void TarvexMain::slotDataError(int error)
{
    sendPageError(ErrorRetry, error);
}

void TarvexMain::slotHttpGotXml()
{
    if (!m_catalogue.hasError() && m_catalogue.fileCount() >= 1)
        setShortMessage(QString());
}

void TarvexMain::slotSetProtocol(int)
{
}

void TarvexMain::slotSetData(const QString&)
{
}

void TarvexMain::slotJsonAutomaticFlash(int)
{
}

void TarvexMain::slotIsSavingOptions(int)
{
}
