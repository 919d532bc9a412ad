#pragma once

#include "CLanguage.h"

#include <QObject>
#include <QString>

class CNoticeBanner;
class CSession;
class QLabel;
class QWidget;

// The main window's status strip, kept in step with the session: the programmer (found, missing, or why it cannot
// be opened, with its banner), the unit (connected or not, its description, hardware and firmware versions), the
// selected firmware, and the connection mode (also in the window's title while the programmer's updater runs).
// Labels are set only when they would show something else: the window repaints only on a change.
class CStatusStrip : public QObject
{
    Q_OBJECT

public:
    // The form's labels, which stay the window's.
    struct Labels
    {
        QLabel* programmer;
        QLabel* unit;
        QLabel* description;
        QLabel* hardware;
        QLabel* firmware;
        QLabel* selected;
        QLabel* mode;
        QLabel* unitCaption;
        QLabel* hardwareCaption;
        QLabel* firmwareCaption;
        QLabel* selectedCaption;
    };

    // `window`: whose title shows the updater mode. `simulated`: the virtual programmer is the one installed.
    CStatusStrip(const Labels& labels, CNoticeBanner* programmerBanner, CSession* session, QWidget* window,
                 bool simulated);

    static QString title(bool simulated);
    static void paint(QLabel* label, const QString& text, const QString& colour = QString());

    // Every text again, in this language (1 English, 2 French, 3 Russian, 4 Chinese).
    void setLanguage(int language);
    void showMode();
    // Says why the programmer on the bus cannot be used, and what to do (hidden when there is nothing to say).
    void showProgrammerAccess();

private:
    void showProgrammer();
    void showProgrammerLost();
    void showIdentity(bool known);
    QString programmerMissingText() const;

    Labels m_labels;
    CNoticeBanner* m_banner;
    CSession* m_session;
    QWidget* m_window;
    const bool m_simulated;
    CLanguage m_texts;
    int m_language = 1;
};
