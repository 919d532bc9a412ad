#pragma once

#include <QFrame>

class QLabel;
class QPushButton;

// A coloured strip above the page that stays until what it tells of is over, or until the user acknowledges
// it with its button (when it has one).
class CNoticeBanner : public QFrame
{
    Q_OBJECT

public:
    enum Kind { Error, Warning };

    // `name`: the object names of the strip, its text ("label_<name>") and its button ("pushButton_<name>").
    CNoticeBanner(Kind kind, const QString& name, QWidget* parent = nullptr);

    // Shows the text; the button only when `button` is not empty.
    void showNotice(const QString& text, const QString& button = QString(), const QString& buttonTip = QString());
    QString text() const;

signals:
    void acknowledged();

private:
    QLabel* m_text;
    QPushButton* m_button;
};
