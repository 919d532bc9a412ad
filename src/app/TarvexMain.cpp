#include "TarvexMain.h"

#include "CInstallerHandOver.h"
#include "CInternetConnection.h"
#include "CLoadFile.h"
#include "CLogin.h"
#include "CJournalBanner.h"
#include "CJournalRecorder.h"
#include "CMainMenu.h"
#include "CMessageLine.h"
#include "CMyHttp.h"
#include "CNewVersionInfo.h"
#include "CNoticeBanner.h"
#include "CProgramDialogs.h"
#include "COptionsRouting.h"
#include "CServerUnreachable.h"
#include "CStatusStrip.h"
#include "ServerAddress.h"
#include "TarvexResources.h"
#include "WindowText.h"
#include "PageEvents.h"
#include "Timing.h"

#include "ui_TarvexMainDlg.h"

#include <QCloseEvent>
#include <QDir>
#include <QMessageBox>
#include <QGuiApplication>
#include <QLocale>
#include <QScreen>
#include <QTimer>

using namespace PageEvents;

namespace {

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

} // namespace

TarvexMain::TarvexMain(CDeviceThread* device, bool simulatedProgrammer, const QString& settingsFolder, QWidget* parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::TarvexMainDlg>())
    , m_device(device)
    , m_session(new CSession(device, settingsFolder, this))
    , m_simulated(simulatedProgrammer)
{
    initTarvexResources();
    ui->setupUi(this);
    setWindowTitle(CStatusStrip::title(m_simulated));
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
    m_journalBanner = new CJournalBanner(m_session, this);
    ui->verticalLayout_main->insertWidget(ui->verticalLayout_main->indexOf(m_failureBanner), m_journalBanner);
    m_strip = new CStatusStrip({ui->label_usbDevice, ui->label_unitConncection, ui->label_bypassDesc, ui->label_bypassHwVer,
                                ui->label_bypassFwVer, ui->label_selectedVersion, ui->label_mode, ui->label_bypass,
                                ui->label_hardware, ui->label_firmware, ui->label_firmwareSelected},
                               m_programmerBanner, m_session, this, m_simulated);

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

    m_line = new CMessageLine(ui->label_shortMsg, ui->progressBar, this);
    connect(m_line, &CMessageLine::blinkDue, this, &TarvexMain::slotUnplugUnitToggle);

    CLoadFile& settings = m_session->settings();
    // A first run (no settings file yet) speaks the system's language when it is one of the four; from then
    // on the stored language holds.
    if (m_session->firstRun())
        settings.setLanguage(uint(CLanguage::indexForLocale(QLocale())));
    if (!m_session->refusedDomain().isEmpty()) {
        // The address is kept in the settings for the user to mend.
        const QString refused = ServerAddress::forLog(QUrl(m_session->refusedDomain()));
        qWarning("server address %s refused: not an https address; %s is used", qPrintable(refused), DefaultDomain);
        QTimer::singleShot(0, this, [this, refused] {
            slotDebug(QStringLiteral("server address %1 refused: not an https address").arg(refused));
            openMessageBox(this, QMessageBox::Warning, QStringLiteral("messageBox_domainRefused"),
                           windowText(TitleServerAddress, m_languageIndex),
                           windowText(TextDomainRefused, m_languageIndex)
                               .arg(refused, QDir::toNativeSeparators(m_session->settings().fileName())));
        });
    }
    http()->setRedirectQuestion([](const QUrl& url) {
        return QMessageBox::question(nullptr, QStringLiteral("HTTP"),
                                     QStringLiteral("Redirect to %1 ?").arg(CMyHttp::shownAddress(url)),
                                     QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    });
    connect(m_session, &CSession::log, this, &TarvexMain::slotDebug);
    showUnit();
    showFlash();
    showServer();

    // The dialogs, in their order; each is a window of its own.
    // The unit's options: its two dialogs, and which of them reads and writes the unit.
    m_options = new COptionsRouting(m_device, int(settings.language()), m_session->workingFolder(), unitLink(), this);
    connect(m_options, &COptionsRouting::polling, this, &TarvexMain::emitSetTimer1);
    connect(m_options, &COptionsRouting::optionsForPage, this, &TarvexMain::emitIsOptions);
    connect(m_options, &COptionsRouting::openingRemoteStarter, this, &TarvexMain::emitOpenRemoteStarterOptions);
    connect(this, &TarvexMain::emitSetLanguage, m_options, &COptionsRouting::setLanguage);
    connect(m_options, &COptionsRouting::writeStarted, m_session->recorder(), &CJournalRecorder::optionsWriteStarted);
    connect(m_options, &COptionsRouting::writeEnded, m_session->recorder(), &CJournalRecorder::optionsWriteEnded);
    m_dialogs = new CProgramDialogs(this);
    connect(m_dialogs->newVersion(), &CNewVersionInfo::emitDownloadSoftwareOnly, this, &TarvexMain::slotDownloadSoftwareOnly);
    connect(m_dialogs->login(), &CLogin::emitSaveLogin, this, &TarvexMain::slotSaveLogin);
    connect(m_dialogs->login(), &CLogin::emitLoginRequest, this, &TarvexMain::slotLoginRequest);
    connect(m_dialogs->login(), &CLogin::emitLoginFailed, this, &TarvexMain::slotLoginFailed);
    connect(this, &TarvexMain::emitLoadLogin, m_dialogs->login(), &CLogin::slotLoadLogin);
    connect(this, &TarvexMain::emitLoginValidate, m_dialogs->login(), &CLogin::slotLoginValidate);
    connect(m_dialogs->proxy(), &CInternetConnection::emitInternetConnectionClose, this,
            &TarvexMain::slotInternetConnectionClose);
    connect(this, &TarvexMain::emitSetLanguage, m_dialogs, &CProgramDialogs::setLanguage);

    buildMenuBar();

    // The settings: proxy into the dialog, the language, the stored login.
    m_dialogs->setProxy(settings.internetConnection());
    int language = int(settings.language());
    if (language > 4)
        language = 1;
    m_language.setLanguage(language);
    emit emitLoadLogin(settings.email(), settings.checksum());

    // Until the page is there, the page area says what will appear in it.
    auto* waiting = new QLabel(ui->widget_interractive);
    waiting->setObjectName(QStringLiteral("label_pagePlaceholder"));
    waiting->setAlignment(Qt::AlignCenter);
    waiting->setText(QStringLiteral("<div style='color:#7a8794'><div style='font-size:20pt; color:#324e6c'>Ovelia Tarvex "
                                    "Manager</div><div style='margin-top:8px'>The update server's page appears "
                                    "here.</div></div>"));
    ui->gridLayout_3->addWidget(waiting, 0, 0);

    ui->textBrowser_log->hide();
    ui->textBrowser_log->setSecrets([this] { return m_session->secrets(); });
    connect(ui->textBrowser_log, &CLogPanel::inspectorWanted, this, &TarvexMain::emitSetWebInspector);
    QTimer::singleShot(Timing::ms(Timing::Interval::StartupWork), this, &TarvexMain::slotStartupProcess);
    QTimer::singleShot(Timing::ms(Timing::Interval::StartupWork), this, &TarvexMain::slotInitRelay);
    QTimer::singleShot(Timing::ms(Timing::Interval::SoftwareCheckDelay), this, &TarvexMain::slotCheckSoftwareOnStartUp);
    ui->progressBar->hide();
    setShortMessage(QString());
    applyLanguage(language);
    ui->widget_control->setMaximumHeight(50);
}

void TarvexMain::showUnit()
{
    // What the programmer and the unit answer, from the device thread.
    CUnitLink* unit = unitLink();
    connect(unit, &CUnitLink::identityRead, this, [this] {
        if (CUnitLink::isProgrammerIdentity(unitLink()->identity().identifier))
            m_menuBar->setCancelUpdateEnabled(true);
    });
    connect(unit, &CUnitLink::modeChanged, this, [this](bool remoteStarter) {
        m_menuBar->setSpecialUnit(remoteStarter);
        updateControls();
    });
    connect(unit, &CUnitLink::modeReported, this, &TarvexMain::emitIsBypassMode);
    connect(unit, &CUnitLink::unitPowerReported, this, &TarvexMain::emitIsUnitPower);
    connect(unit, &CUnitLink::updaterModeChanged, this, [this](bool on) {
        m_menuBar->setCancelUpdateEnabled(on);
        emit emitIsBootEnable(on ? 1 : 0);
    });
    connect(unit, &CUnitLink::updaterRefused, this, [this] { emit emitIsBadVersion(1); });
    connect(unit, &CUnitLink::updaterJobEnded, this, [this] { emit emitSetTimer1(true); });

    // Whether they are there.
    CUnitPresence* presence = m_session->presence();
    connect(presence, &CUnitPresence::programmerFound, this, [this] { m_menuBar->setSpecialUnit(rsMode()); });
    connect(presence, &CUnitPresence::programmerLost, this, &TarvexMain::updateControls);
    connect(presence, &CUnitPresence::unitLeft, this, [this](bool wasIdentified) {
        m_line->reset();
        if (wasIdentified)
            ui->progressBar->hide();
    });
    connect(presence, &CUnitPresence::unitForgotten, this, [this](bool crcError) {
        setShortMessage(crcError ? m_language.msgCrcError() : m_language.msgUnitDisconnected());
        ui->pushButton_flash->setEnabled(true);
    });
    connect(presence, &CUnitPresence::identified, this, [this] {
        setShortMessage(QString());
        // A unit whose last flash failed is named as such each time it comes back, until a flash of it finishes.
        if (const std::optional<SFlashFailure> failed = flashFailures().find(unitLink()->identity().serialText))
            showFailure(failed, true);
    });
    connect(presence, &CUnitPresence::selfUpdate, this, &TarvexMain::emitIsSelfUpdate);
    connect(presence, &CUnitPresence::pageJson, this, &TarvexMain::emitIsJsonOut);
    connect(presence, &CUnitPresence::frontEndInfo, this, &TarvexMain::emitExeFrontEndInfo);
    connect(presence, &CUnitPresence::usbPlugged, this, &TarvexMain::emitIsUsbPlugged);
    connect(presence, &CUnitPresence::updateStatus, this, &TarvexMain::emitUpdateStatus);
    connect(presence, &CUnitPresence::serviceNumber, this, &TarvexMain::emitSetTarvexServiceNumber);
    connect(presence, &CUnitPresence::unitPower, this, &TarvexMain::emitIsUnitPower);
}

void TarvexMain::showFlash()
{
    CFlashControl* control = m_session->control();
    connect(control, &CFlashControl::downloading, this, [this] {
        setShortMessage(QString());
        m_line->start(CMessageLine::DownloadColour);
    });
    connect(control, &CFlashControl::firmwareReady, this, [this] {
        m_line->hideBar();
        setShortMessage(m_language.msgFirmwareReady());
    });
    connect(control, &CFlashControl::flashStarted, this, [this] {
        // The technician is acting on the failure shown for this unit.
        if (m_failureShown && m_failureShown->serial == flashSession()->unit().serial)
            showFailure(std::nullopt);
        setShortMessage(m_language.msgFlashing());
        m_line->start(CMessageLine::FlashColour);
    });
    connect(control, &CFlashControl::progressed, m_line, &CMessageLine::setProgress);
    connect(control, &CFlashControl::lastRecordTaken, this, [this](bool unplugWarningFollows) {
        m_line->setColour(CMessageLine::DownloadColour);
        if (unplugWarningFollows)
            setShortMessage(QString());
    });
    connect(control, &CFlashControl::unplugWarning, this, &TarvexMain::slotUnplugUnitWarning);
    connect(control, &CFlashControl::flashEnded, this, [this](bool finished) {
        if (finished && m_failureShown && m_failureShown->serial == flashSession()->unit().serial)
            showFailure(std::nullopt);
    });
    connect(control, &CFlashControl::notStarted, this, [this] {
        m_line->reset();
        m_line->hideBar();
    });
    connect(control, &CFlashControl::notUnplugged, this, [this] { setShortMessage(m_language.msgWarnNotUnplugged()); });
    connect(control, &CFlashControl::flashButtonEnabled, ui->pushButton_flash, &QPushButton::setEnabled);
    connect(control, &CFlashControl::pageJson, this, &TarvexMain::emitIsJsonOut);
    connect(control, &CFlashControl::status, this, &TarvexMain::emitIsStatus);
    connect(control, &CFlashControl::firmwareVersion, this, &TarvexMain::emitIsFirmwareVersion);
    connect(control, &CFlashControl::settingIsFlashing, this, &TarvexMain::emitSetIsFlashing);
    connect(control, &CFlashControl::polling, this, &TarvexMain::emitSetTimer1);
    connect(control, &CFlashControl::cookiesWanted, this, &TarvexMain::emitRequestLoadCookies);
    connect(control, &CFlashControl::abortRequested, this, &TarvexMain::emitAbortFlashing);
    connect(this, &TarvexMain::emitSetLanguage, control, &CFlashControl::setLanguage);

    CFlashSession* flash = flashSession();
    connect(flash, &CFlashSession::configStatus, this, &TarvexMain::slotIsDataConfigStatus);
    connect(flash, &CFlashSession::failureRecorded, this, [this](const SFlashFailure& failure) { showFailure(failure); });
    // The unplug warning's blink lasts as long as the warning.
    connect(flash, &CFlashSession::stateChanged, this, [this](CFlashSession::State state) {
        if (state != CFlashSession::State::UnplugWarning)
            m_line->stopBlink();
    });
    connect(this, &TarvexMain::emitAbortFlashing, flash, &CFlashSession::abort);
}

void TarvexMain::showServer()
{
    CMyHttp* client = http();
    connect(client, &CMyHttp::emitHttpConnectionRetry, this, &TarvexMain::slotHttpConnectionRetry);
    connect(client, &CMyHttp::emitHttpRetryDownload, this, &TarvexMain::slotHttpRetryDownload);
    connect(m_session->requests(), &CServerRequests::failed, this, [this](int code, int subcode, const QString& text) {
        slotDebug(QStringLiteral("Http failed. %1").arg(text));
        m_line->reset();
        sendPageError(code, subcode);
    });
    CServerFiles* files = m_session->files();
    connect(files, &CServerFiles::catalogueRead, this, [this](bool unreadable) {
        if (unreadable && !m_line->hidden())
            setHiddenBottomPannel(true);
        emit emitHttpGotXml();
    });
    connect(files, &CServerFiles::loginAnswered, this, &TarvexMain::emitLoginValidate);
    connect(files, &CServerFiles::includeProgress, m_line, &CMessageLine::setProgress);
    connect(files, &CServerFiles::pageJson, this, &TarvexMain::emitIsJsonOut);

    // The server's page, and how the page area shows it while the server is away.
    CPageLoad* page = m_session->page();
    connect(page, &CPageLoad::loadLink, this, &TarvexMain::emitLoadLink);
    connect(page, &CPageLoad::retrying, this, [this] { m_serverUnreachable->setTrying(true); });
    connect(page, &CPageLoad::unreachableChanged, this, [this](bool unreachable, int cause, int code) {
        if (unreachable)
            m_serverUnreachable->setFailure(ServerAddress::forLog(QUrl(domain())), cause, code);
        showServerUnreachable(unreachable);
    });

    // The unit's configuration record for the page, carried to and from the remote service.
    CUnitConfiguration* config = m_session->config();
    connect(config, &CUnitConfiguration::status, this, &TarvexMain::slotIsDataConfigStatus);
    connect(config, &CUnitConfiguration::pageRecord, this, &TarvexMain::emitIsJsonOut);
    connect(config, &CUnitConfiguration::progressEvent, this,
            [this](int progress) { sendPageEvent(ConfigurationProgress, progress); });
    connect(config, &CUnitConfiguration::polling, this, &TarvexMain::emitSetTimer1);
    connect(config, &CUnitConfiguration::dataError, this, &TarvexMain::slotDataError);
    connect(this, &TarvexMain::emitGetDataConfig, config, &CUnitConfiguration::readRecord);
    connect(this, &TarvexMain::emitSetDataConfig, config, &CUnitConfiguration::writeRecord);

    // The program's own update.
    CProgramUpdate* update = m_session->update();
    connect(update, &CProgramUpdate::catalogueAnswered, this, &TarvexMain::emitHttpGotXml);
    connect(update, &CProgramUpdate::releaseKnown, this, &TarvexMain::showVersionNotice);
    // Once the program's catalogue is read, the server's page provides the controls.
    connect(update, &CProgramUpdate::releaseRead, this, [this] { setHiddenBottomPannel(true); });
    connect(update->installer(), &CInstallerHandOver::emitFinished, this,
            [this](CInstallerHandOver::Outcome outcome, const QString& text, const QString& package) {
                slotDebug(QStringLiteral("software update: %1 %2").arg(QVariant::fromValue(outcome).toString(), package));
                openMessageBox(this,
                               outcome == CInstallerHandOver::Outcome::HandedOver ? QMessageBox::Information
                                                                                  : QMessageBox::Warning,
                               QStringLiteral("messageBox_selfUpdate"), installerHandOver()->title(), text);
            });
}

void TarvexMain::buildMenuBar()
{
    m_menuBar = new CMainMenu(this);
    connect(m_menuBar, &CMainMenu::exitChosen, this, &QWidget::close);
    connect(m_menuBar, &CMainMenu::languageChosen, this, &TarvexMain::applyLanguage);
    connect(m_menuBar, &CMainMenu::proxyChosen, this, &TarvexMain::slotInternetConnectionSettings);
    connect(m_menuBar, &CMainMenu::unitOptionsChosen, this, &TarvexMain::slotOptionGuiOpen);
    connect(m_menuBar, &CMainMenu::specialUnitChosen, this, &TarvexMain::slotSpecialUnit);
    connect(m_menuBar, &CMainMenu::visitChosen, this, &TarvexMain::slotRuru);
    connect(m_menuBar, &CMainMenu::softwareUpdateChosen, this, &TarvexMain::slotCheckNewSoftwareVersion);
    // From the menu the technician is asked first; the page has asked already when it requests it.
    connect(m_menuBar, &CMainMenu::programmerUpdateChosen, this, &TarvexMain::askProgrammerUpdate);
    connect(m_menuBar, &CMainMenu::cancelProgrammerUpdateChosen, this, &TarvexMain::slotCancelTarvexFirmware);
    connect(m_menuBar, &CMainMenu::aboutChosen, this, &TarvexMain::slotAbout);
    connect(m_menuBar, &CMainMenu::historyChosen, this,
            [this] { m_dialogs->showHistory(m_session->journal(), settings()->workshop(), this); });
    ui->verticalLayout_main->setMenuBar(m_menuBar);
}

void TarvexMain::placeWebView(QWidget* view)
{
    if (QWidget* waiting = ui->widget_interractive->findChild<QWidget*>(QStringLiteral("label_pagePlaceholder")))
        delete waiting;
    ui->gridLayout_3->addWidget(view, 0, 0);
    showServerUnreachable(m_session->page()->unreachable());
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

void TarvexMain::applyLanguage(int language)
{
    m_languageIndex = language;
    m_language.setLanguage(language);
    reapplyTexts();
    emit emitSetLanguage(language);
    settings()->setLanguage(uint(qMax(0, language)));
    settings()->save();
}

void TarvexMain::reapplyTexts()
{
    const CLanguage& l = m_language;
    m_strip->setLanguage(m_languageIndex);
    m_journalBanner->setLanguage(m_languageIndex);
    if (m_failureShown)
        showFailure(m_failureShown, m_failureShownAgain);
    m_serverUnreachable->setLanguage(m_languageIndex);

    m_menuBar->setLanguage(l, m_languageIndex);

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
    const QString optionsWhy = unitLink()->remoteStarterMode() ? QString() : windowText(TipOptionsBypass, m_languageIndex);
    ui->pushButton_options->setEnabled(optionsWhy.isEmpty());
    ui->pushButton_options->setToolTip(optionsWhy);
    m_menuBar->setUnitOptionsRefused(optionsWhy);
    const QString switchWhy = unitLink()->hasProgrammer() ? QString() : windowText(TipNoProgrammer, m_languageIndex);
    ui->pushButton_switchMode->setEnabled(switchWhy.isEmpty());
    ui->pushButton_switchMode->setToolTip(switchWhy);
    m_menuBar->setSpecialUnitRefused(switchWhy);
}

void TarvexMain::setShortMessage(const QString& text)
{
    m_line->say(text);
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

void TarvexMain::slotFluInfo(STarvexUpdaterInfo info)
{
    m_session->presence()->report(info);
    updateControls();
    emit emitSetTimer1(true);
}

void TarvexMain::setRelay(int state, int bit, std::function<void(int)> done)
{
    unitLink()->setRelay(state, bit, std::move(done));
}

void TarvexMain::slotSpecialUnit()
{
    slotSwitchMode();
    // The action's tick follows the mode, not the click.
    m_menuBar->setSpecialUnit(unitLink()->remoteStarterMode());
}

void TarvexMain::slotStartupProcess()
{
    if (!m_line->hidden())
        m_session->page()->showStartPage();
    emit emitRequestLoadCookies();
    emit emitSetTimer1(true);
}

void TarvexMain::slotSetDomain(const QString& domain)
{
    // The page may choose the server, but only an https one: over http anyone on the way could change the page
    // that drives the unit.
    if (!m_session->setDomain(domain)) {
        sendPageError(ErrorDomainRefused);
        return;
    }
    emit emitSetDomain(domain);
    m_session->page()->load(true);
}

void TarvexMain::slotLoadStarted()
{
    m_session->page()->started();
    ui->progressBar->show();
    ui->progressBar->reset();
}

void TarvexMain::slotLoadProgress(int progress)
{
    m_session->page()->progressed(progress);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        ui->progressBar->setMinimumWidth(qMax(0, screen->geometry().width() - 100));
    ui->progressBar->setValue(progress);
}

void TarvexMain::slotLoadFinished(bool ok)
{
    m_session->page()->finished(ok);
    ui->progressBar->hide();
}

void TarvexMain::setHiddenBottomPannel(bool hide)
{
    m_line->setHidden(hide);
    ui->widget_control->setMaximumHeight(hide ? 20 : 30);
    for (QWidget* w : std::initializer_list<QWidget*>{ui->progressBar, ui->label_shortMsg, ui->pushButton_switchMode,
                                                     ui->pushButton_flash, ui->pushButton_quit, ui->line_6})
        w->setVisible(!hide);
    ui->horizontalLayout_buttons->setEnabled(!hide);
    if (hide)
        m_session->page()->loadSoonUnlessRequested();
    slotDebug(QStringLiteral("setHiddenBottomPannel %1").arg(hide ? 1 : 0));
}

void TarvexMain::slotDebug(const QString& text)
{
    ui->textBrowser_log->add(text);
}

bool TarvexMain::saveLog(const QString& path, QString* error) const
{
    return ui->textBrowser_log->save(path, error);
}

void TarvexMain::keyPressEvent(QKeyEvent* event)
{
    if (!ui->textBrowser_log->keyPressed(event))
        QWidget::keyPressEvent(event);
}

void TarvexMain::slotIsDataConfigStatus(int status)
{
    static const char* const names[] = {"", "ReceivedError", "UnitDisconnect", "Updating", "Completed", "UsbError"};
    const QString name = status >= 1 && status <= 5 ? QString::fromLatin1(names[status]) : QString();
    slotDebug(QStringLiteral("**State**: %1").arg(name));
    emit emitIsDataConfigStatus(status);
}

void TarvexMain::slotIsJsonIn(SJsonData record)
{
    if (record.request == 7)
        slotGetOptions();
    else if (record.request == 10)
        m_session->config()->pageRequest(record, unitIdText());
}

void TarvexMain::slotAbout()
{
    m_dialogs->showAbout(geometry());
}

void TarvexMain::closeEvent(QCloseEvent* event)
{
    if (!flashing()) {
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
    m_dialogs->showProxy(domain(), settings()->trustedCa());
}

void TarvexMain::slotInternetConnectionClose()
{
    const SInternetConnection connection = m_dialogs->proxyChosen(m_session->connection());
    m_session->setConnection(connection);
    emit emitChangingInternetConnectionType(connection);
    // The page that could not be loaded is tried through the new settings at once.
    retryPage();
}

void TarvexMain::slotGetRsLastSaved()
{
    QTimer::singleShot(Timing::ms(Timing::Interval::RequestRetry), this, &TarvexMain::slotRequestLastSaved);
}

void TarvexMain::slotSetSelfUpdate(int on)
{
    if (on == 1 && !unitLink()->updaterMode())
        slotUpdateTarvexFirmware();
    else if (on == 0)
        slotCancelTarvexFirmware();
}

void TarvexMain::showFailure(const std::optional<SFlashFailure>& failure, bool again)
{
    m_failureShown = failure;
    m_failureShownAgain = again;
    if (!failure) {
        m_failureBanner->hide();
        return;
    }
    m_failureBanner->showNotice(flashFailureText(*failure, again, m_languageIndex), windowText(TextAcknowledge, m_languageIndex),
                                windowText(TipAcknowledge, m_languageIndex));
}

void TarvexMain::slotUnplugUnitWarning()
{
    if (unitPresent())
        m_line->warnUnplug(m_language.msgFlashCompletedUnplug());
}

void TarvexMain::slotUnplugUnitToggle()
{
    m_line->blink(unitPresent());
}

void TarvexMain::runProgrammerUpdater(bool enter)
{
    emit emitSetTimer1(false);
    unitLink()->runUpdater(enter);
}

void TarvexMain::slotCheckSoftwareOnStartUp()
{
    emit emitRequestLoadCookies();
    m_session->update()->checkAtStartup();
}

void TarvexMain::slotDownloadSoftwareOnly()
{
    m_session->update()->setLanguage(m_languageIndex);
    m_session->update()->download();
}

void TarvexMain::showVersionNotice(bool atStartup)
{
    m_dialogs->showVersionNotice(catalogue().currentVersion(), catalogue().currentUri(), QString::fromLatin1(ProgramVersion),
                                 atStartup, geometry());
}

void TarvexMain::slotSaveLogin(const QString& email, const QString& digest)
{
    settings()->setEmail(email);
    settings()->setChecksum(digest);
    settings()->save();
}

void TarvexMain::slotHttpConnectionRetry(int seconds)
{
    // Said once: a text that grew every second would repaint the window every second for as long as it waits.
    Q_UNUSED(seconds)
    setShortMessage(m_language.msgContactingServer());
}

void TarvexMain::slotHttpGotXml()
{
    if (!catalogue().hasError() && catalogue().fileCount() >= 1)
        setShortMessage(QString());
}

bool TarvexMain::bottomPanelHidden() const
{
    return m_line->hidden();
}

bool TarvexMain::logPanelShown() const
{
    return ui->textBrowser_log->shown();
}
