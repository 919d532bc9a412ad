/*
 * A framed strip, hidden at first, holding a wrapping, selectable label and an optional button.
 * showNotice fills and shows it, and the button hides it and emits acknowledged.
 */
#include "CNoticeBanner.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

CNoticeBanner::CNoticeBanner(Kind kind, const QString& name, QWidget* parent)
    : QFrame(parent)
    , m_text(new QLabel(this))
    , m_button(new QPushButton(this))
{
    setObjectName(QStringLiteral("frame_") + name);
    m_text->setObjectName(QStringLiteral("label_") + name);
    m_button->setObjectName(QStringLiteral("pushButton_") + name);
    // Each colour string closes the id selector's block and adds a QLabel rule. With name "x", the
    // sheet reads "#frame_x { border-radius: 3px; background: …; border: …; } QLabel { color: …
    // }".
    const char* colours = kind == Error ? "background: #FDECEA; border: 1px solid #D93025; } QLabel { color: #8C1D18; }"
                                        : "background: #FEF7E0; border: 1px solid #E37400; } QLabel { color: #5F3B00; }";
    setStyleSheet(QStringLiteral("#%1 { border-radius: 3px; %2").arg(objectName(), QLatin1String(colours)));
    m_text->setWordWrap(true);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 6, 8, 6);
    layout->addWidget(m_text, 1);
    layout->addWidget(m_button, 0, Qt::AlignTop);
    // The strip is hidden before the signal goes out, so a receiver that calls showNotice again
    // shows it anew.
    connect(m_button, &QPushButton::clicked, this, [this] {
        hide();
        emit acknowledged();
    });
    hide();
}

void CNoticeBanner::showNotice(const QString& text, const QString& button, const QString& buttonTip)
{
    // Told again on every poll while it lasts: the strip repaints only on a change.
    if (!isHidden() && m_text->text() == text && m_button->text() == button && m_button->toolTip() == buttonTip)
        return;
    m_text->setText(text);
    m_button->setText(button);
    m_button->setToolTip(buttonTip);
    m_button->setVisible(!button.isEmpty());
    show();
}

QString CNoticeBanner::text() const
{
    return m_text->text();
}
