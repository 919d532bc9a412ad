#pragma once

#include <QObject>
#include <QString>

class QLabel;
class QProgressBar;
class QTimer;

// The short message and the progress bar below the page: a download's and a flash's progress in their colours,
// and the warning to unplug the unit after a flash, which blinks with the bar. While the page provides its own
// controls (the line is hidden) nothing is shown here.
class CMessageLine : public QObject
{
    Q_OBJECT

public:
    static const QString DownloadColour;
    static const QString FlashColour;

    CMessageLine(QLabel* message, QProgressBar* bar, QObject* parent = nullptr);

    bool hidden() const { return m_hidden; }
    void setHidden(bool hidden) { m_hidden = hidden; }

    // Shows `text` (a message on a yellow ground; none when empty). The label is set only when it would show
    // something else: the window repaints only on a change.
    void say(const QString& text);
    // The bar, shown from 0 in this colour; how far; its colour; back to nothing; and hidden.
    void start(const QString& colour);
    void setProgress(int percent);
    void setColour(const QString& colour);
    void reset();
    void hideBar();

    // The warning to unplug the unit: `text`, blinking with the bar until stopped or the unit is gone.
    void warnUnplug(const QString& text);
    // One phase of the blink (`unitPresent`: it goes on).
    void blink(bool unitPresent);
    void stopBlink();

signals:
    // The next phase of the blink is due.
    void blinkDue();

private:
    // After the blink: the message shown, the bar empty and hidden.
    void settle();

    QLabel* m_message;
    QProgressBar* m_bar;
    QTimer* m_blink;
    bool m_hidden = false;
    bool m_blinkPhase = false;
};
