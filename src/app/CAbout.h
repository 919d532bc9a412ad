#pragma once

#include <QDialog>
#include <QPixmap>

#include <memory>

class QPaintEvent;
class QResizeEvent;
class QRect;

namespace Ui {
class AboutDlg;
}

// The program's version, copyright and the licences of the libraries it uses, over the maker's credit image.
class CAbout : public QDialog
{
    Q_OBJECT

public:
    explicit CAbout(QWidget* parent = nullptr);
    ~CAbout() override;

    // Opens the dialog, modal, a quarter of the way in and a third of the way down the main window.
    void showAt(const QRect& mainWindowGeometry);

    int language() const { return m_language; }

public slots:
    void slotSetLanguage(int i);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void keepLogoClear();

    std::unique_ptr<Ui::AboutDlg> ui;
    QPixmap m_background;
    int m_language = 1;
};
