#include "CMessageLine.h"

#include "Timing.h"

#include <QLabel>
#include <QProgressBar>
#include <QTimer>

namespace {

const QString kProgressBase = QStringLiteral(
    "QProgressBar {border: 1px solid grey;border-radius: 2px;text-align: center;background: #eeeeee;}");

} // namespace

const QString CMessageLine::DownloadColour = QStringLiteral("#4D90FE");
const QString CMessageLine::FlashColour = QStringLiteral("#39DD4B");

CMessageLine::CMessageLine(QLabel* message, QProgressBar* bar, QObject* parent)
    : QObject(parent)
    , m_message(message)
    , m_bar(bar)
    , m_blink(new QTimer(this))
{
    // One phase pending at a time: armed again rather than stacked.
    m_blink->setSingleShot(true);
    m_blink->setInterval(Timing::ms(Timing::Interval::UnplugBlink));
    connect(m_blink, &QTimer::timeout, this, &CMessageLine::blinkDue);
}

void CMessageLine::say(const QString& text)
{
    if (m_hidden)
        return;
    const QString shown = QStringLiteral(" ") + text;
    const bool empty = text.isEmpty() || text == QLatin1String(" ");
    // Its own style, set only on a change: the window would otherwise repaint twice for every same message (once a
    // second while a request waits).
    if (m_message->text() != shown)
        m_message->setText(shown);
    // The same padding either way: a line that grew and shrank with its message would move the page's view
    // above it, and the engine would lay out and draw the whole page again each time.
    const QString style = empty ? QStringLiteral("background-color: transparent; padding: 3px;")
                                : QStringLiteral("background-color: rgb(255,240,140); color: black; padding: 3px;");
    if (m_message->styleSheet() != style)
        m_message->setStyleSheet(style);
}

void CMessageLine::start(const QString& colour)
{
    if (m_hidden)
        return;
    m_bar->show();
    setColour(colour);
    m_bar->setValue(0);
}

void CMessageLine::setProgress(int percent)
{
    if (!m_hidden)
        m_bar->setValue(percent);
}

void CMessageLine::setColour(const QString& colour)
{
    if (m_hidden)
        return;
    const QString style = QStringLiteral("QProgressBar::chunk {background-color: %1;}").arg(colour) + kProgressBase;
    if (m_bar->styleSheet() != style)
        m_bar->setStyleSheet(style);
}

void CMessageLine::reset()
{
    // A bar already reset (its value below its minimum) is left alone: the poll's reports say "no unit" again
    // and again while none is there, and each reset would repaint it.
    if (!m_hidden && m_bar->value() >= m_bar->minimum())
        m_bar->reset();
}

void CMessageLine::hideBar()
{
    if (!m_hidden)
        m_bar->hide();
}

void CMessageLine::warnUnplug(const QString& text)
{
    hideBar();
    say(text);
    m_blinkPhase = false;
    m_blink->start();
}

void CMessageLine::blink(bool unitPresent)
{
    if (!m_hidden) {
        m_message->setVisible(!m_blinkPhase);
        m_bar->setVisible(m_blinkPhase);
    }
    if (unitPresent)
        m_blink->start();
    else
        settle();
    m_blinkPhase = !m_blinkPhase;
}

void CMessageLine::stopBlink()
{
    if (!m_blink->isActive())
        return;
    m_blink->stop();
    settle();
}

void CMessageLine::settle()
{
    if (m_hidden)
        return;
    m_message->show();
    m_bar->setValue(0);
    m_bar->hide();
}
