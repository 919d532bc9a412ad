#pragma once

#include <QMenuBar>

class CLanguage;
class QAction;
class QMenu;

// The main window's menus: File (Exit), Tools (Language: Chinese and English; French and Russian are chosen on the
// page; the journal's History), Configuration (proxy settings, the unit's options, the special unit's mode), Help (the maker's site, the
// program's update, the programmer's updater mode and its end, About). What cannot be used now is disabled, with
// a tooltip saying why.
class CMainMenu : public QMenuBar
{
    Q_OBJECT

public:
    explicit CMainMenu(QWidget* parent = nullptr);

    // The texts in this language (1 English, 2 French, 3 Russian, 4 Chinese), whose entry is ticked.
    void setLanguage(const CLanguage& texts, int language);
    // Why the unit's options or the mode switch cannot be used now, or empty when they can.
    void setUnitOptionsRefused(const QString& why);
    void setSpecialUnitRefused(const QString& why);
    // The special unit's tick follows the programmer's mode.
    void setSpecialUnit(bool on);
    void setCancelUpdateEnabled(bool enabled);

signals:
    void exitChosen();
    void languageChosen(int language);
    void historyChosen();
    void proxyChosen();
    void unitOptionsChosen();
    void specialUnitChosen();
    void visitChosen();
    void softwareUpdateChosen();
    void programmerUpdateChosen();
    void cancelProgrammerUpdateChosen();
    void aboutChosen();

private:
    QAction* addEntry(QMenu* menu, const QString& text, const QString& tip, void (CMainMenu::*chosen)());

    QMenu* m_file;
    QMenu* m_tools;
    QMenu* m_language;
    QMenu* m_configuration;
    QMenu* m_help;
    QAction* m_exit;
    QAction* m_languages[4]; // English, French, Russian, Chinese
    QAction* m_history;
    QAction* m_proxy;
    QAction* m_unitOptions;
    QAction* m_specialUnit;
    QAction* m_visit;
    QAction* m_softwareUpdate;
    QAction* m_programmerUpdate;
    QAction* m_cancelProgrammerUpdate;
    QAction* m_about;
};
