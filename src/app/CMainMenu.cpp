/*
 * Builds the menu bar's four menus from QActions whose triggered signals are passed on as the
 * class's own signals. The window then retitles them per language and enables, disables or ticks
 * entries as the unit's state changes. Most entries are made through addEntry. The four language
 * entries are made in a loop, and only two of them are put in the menu. Every text set here is
 * replaced once setLanguage runs.
 */
#include "CMainMenu.h"

#include "CLanguage.h"
#include "WindowText.h"

#include <QAction>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>

CMainMenu::CMainMenu(QWidget* parent)
    : QMenuBar(parent)
{
    // Without a primary screen, no minimum width is set. Otherwise the bar asks for 640 pixels, or
    // for the screen's available width when that is narrower.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        setMinimumWidth(qMin(screen->availableGeometry().width(), 640));
    setMaximumHeight(25);

    m_file = addMenu(QStringLiteral("&File"));
    m_file->addSeparator();
    m_file->addSeparator();
    m_exit = addEntry(m_file, QStringLiteral("E&xit"), QStringLiteral("Exit the application"), &CMainMenu::exitChosen);
    m_exit->setShortcuts(QKeySequence::Quit);

    m_tools = addMenu(QStringLiteral("&Tools"));
    m_language = m_tools->addMenu(QStringLiteral("Language"));
    const char* const names[] = {"&English", "&French", "&Russian", "&Chinese"};
    const char* const tips[] = {"Select English Language", "Select French Language", "Select Russian Language",
                                "Select Chinese Language"};
    // Index i emits i + 1, the same numbering setLanguage uses: the Chinese entry at index 3 emits
    // 4.
    for (int i = 0; i < 4; ++i) {
        m_languages[i] = new QAction(QString::fromLatin1(names[i]), this);
        m_languages[i]->setStatusTip(QString::fromLatin1(tips[i]));
        m_languages[i]->setCheckable(true);
        connect(m_languages[i], &QAction::triggered, this, [this, i] { emit languageChosen(i + 1); });
    }
    // Only these two here; French and Russian are chosen on the page.
    m_language->addAction(m_languages[3]);
    m_language->addAction(m_languages[0]);
    m_tools->addSeparator();
    m_history = addEntry(m_tools, QStringLiteral("History"), QStringLiteral("What was installed into which unit"),
                         &CMainMenu::historyChosen);
    m_history->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_H));

    m_configuration = addMenu(QStringLiteral("&Configuration"));
    m_configuration->setToolTipsVisible(true); // why Unit options or Special unit is unavailable
    m_proxy = addEntry(m_configuration, QStringLiteral("Proxy server settings"), QStringLiteral("Settings for proxy server"),
                       &CMainMenu::proxyChosen);
    m_configuration->addSeparator();
    m_unitOptions = addEntry(m_configuration, QStringLiteral("Unit options"), QStringLiteral("Options menu"),
                             &CMainMenu::unitOptionsChosen);
    m_unitOptions->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    m_configuration->addSeparator();
    m_specialUnit = addEntry(m_configuration, QStringLiteral("Special unit"), QString(), &CMainMenu::specialUnitChosen);
    m_specialUnit->setCheckable(true);

    m_help = addMenu(QStringLiteral("&Help"));
    m_visit = addEntry(m_help, QStringLiteral("Visit us"), QString(), &CMainMenu::visitChosen);
    m_softwareUpdate = addEntry(m_help, QStringLiteral("Software update"), QString(), &CMainMenu::softwareUpdateChosen);
    m_help->addSeparator();
    m_programmerUpdate =
        addEntry(m_help, QStringLiteral("Tarvex firmware update"), QString(), &CMainMenu::programmerUpdateChosen);
    m_cancelProgrammerUpdate =
        addEntry(m_help, QStringLiteral("Cancel Tarvex update"), QString(), &CMainMenu::cancelProgrammerUpdateChosen);
    // Starts disabled, and only setCancelUpdateEnabled turns it on.
    m_cancelProgrammerUpdate->setEnabled(false);
    m_help->addSeparator();
    m_about = addEntry(m_help, QStringLiteral("About"), QString(), &CMainMenu::aboutChosen);
}

// The entry's triggered signal is connected straight to the given signal of this class, so
// choosing the entry emits that signal. An empty tip leaves the status tip unset. The action's
// parent is the bar, not the menu.
QAction* CMainMenu::addEntry(QMenu* menu, const QString& text, const QString& tip, void (CMainMenu::*chosen)())
{
    auto* action = new QAction(text, this);
    if (!tip.isEmpty())
        action->setStatusTip(tip);
    connect(action, &QAction::triggered, this, chosen);
    menu->addAction(action);
    return action;
}

void CMainMenu::setLanguage(const CLanguage& l, int language)
{
    // Exactly one entry is ticked when language is 1 to 4, and none otherwise. For example, 2
    // ticks the French entry, which is not in the menu.
    for (int i = 0; i < 4; ++i)
        m_languages[i]->setChecked(i + 1 == language);
    m_file->setTitle(l.menuFile());
    m_exit->setText(l.menuQuit());
    m_tools->setTitle(l.menuTools());
    m_language->setTitle(l.menuLanguage());
    // The History entry's text comes from windowText, unlike the other entries, whose texts come
    // from CLanguage.
    m_history->setText(windowText(MenuHistory, language));
    m_languages[0]->setText(l.langNameEnglish());
    m_languages[1]->setText(l.langNameFrench());
    m_languages[2]->setText(l.langNameRussian());
    m_languages[3]->setText(l.langNameChinese());
    m_configuration->setTitle(l.menuConfiguration());
    m_proxy->setText(l.menuProxySettings());
    m_unitOptions->setText(l.menuUnitOptions());
    m_specialUnit->setText(l.menuSpecialUnit());
    m_help->setTitle(l.menuHelp());
    m_visit->setText(l.menuVisitWebsite());
    m_softwareUpdate->setText(l.menuSoftwareUpdates());
    m_programmerUpdate->setText(l.menuTarvexFirmwareUpdate());
    m_cancelProgrammerUpdate->setText(l.menuCancelTarvexUpdate());
    m_about->setText(l.menuAbout());
}

void CMainMenu::setUnitOptionsRefused(const QString& why)
{
    // An empty reason enables the entry and clears its tooltip. Any other reason disables it and
    // becomes its tooltip, which shows because this menu has tooltips turned on.
    m_unitOptions->setEnabled(why.isEmpty());
    m_unitOptions->setToolTip(why);
}

void CMainMenu::setSpecialUnitRefused(const QString& why)
{
    m_specialUnit->setEnabled(why.isEmpty());
    m_specialUnit->setToolTip(why);
}

void CMainMenu::setSpecialUnit(bool on)
{
    m_specialUnit->setChecked(on);
}

void CMainMenu::setCancelUpdateEnabled(bool enabled)
{
    m_cancelProgrammerUpdate->setEnabled(enabled);
}
