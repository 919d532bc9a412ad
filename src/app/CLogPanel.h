#pragma once

#include <QStringList>
#include <QTextBrowser>

#include <functional>

class QKeyEvent;

// The window's hidden log panel. Print shows or hides it; while shown, F6 turns the detailed log (and the page's
// inspector) on or off, Ctrl+S saves what it shows for support (without the secrets the program knows), and Cut
// clears it. Until the detailed log is on, only its own switching is written.
class CLogPanel : public QTextBrowser
{
    Q_OBJECT

public:
    explicit CLogPanel(QWidget* parent = nullptr);

    // The secrets to take out of a saved log (asked for at each save).
    void setSecrets(std::function<QStringList()> secrets) { m_secrets = std::move(secrets); }
    bool shown() const { return m_shown; }

    // One line, stamped; a document exchanged with the page gets a line that says what it means.
    void add(const QString& text);
    // Writes what the panel shows to `path` (owner-only), with every secret taken out.
    bool save(const QString& path, QString* error = nullptr) const;
    // Asks where, then saves.
    void askWhereToSave();
    // The window's keys for the panel: true when `event` was one of them.
    bool keyPressed(QKeyEvent* event);

signals:
    // The page's inspector follows the detailed log (1 on, 0 off).
    void inspectorWanted(int on);

private:
    std::function<QStringList()> m_secrets;
    bool m_shown = false;
    bool m_verbose = false;
};
