/*
 * Keeps a timestamped log in a read-only text view and saves its text with the program's secrets
 * taken out. The window passes its key presses to keyPressed. That method shows or hides the
 * panel, switches the detailed mode, and asks the page's inspector to follow through
 * inspectorWanted. add writes the lines, and both Ctrl+S and the context menu's entry reach save
 * through askWhereToSave.
 */
#include "CLogPanel.h"

#include "LogText.h"
#include "PrivateFile.h"

#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>

CLogPanel::CLogPanel(QWidget* parent)
    : QTextBrowser(parent)
{
    // The panel's own menu offers to save what it shows, without secrets, for support.
    setContextMenuPolicy(Qt::CustomContextMenu);
    // The menu is the standard one for the clicked point, plus the save entry. WA_DeleteOnClose
    // frees it once it is dismissed, and the point is mapped through the viewport to screen
    // coordinates for popup.
    connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QMenu* menu = createStandardContextMenu(at);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->addSeparator();
        menu->addAction(QStringLiteral("Save the log for support…"), this, &CLogPanel::askWhereToSave);
        menu->popup(viewport()->mapToGlobal(at));
    });
}

void CLogPanel::add(const QString& text)
{
    // Until the detailed mode is on, only lines carrying the switch marker get through. So F6's
    // own "b_showLog enable 0" is still written, even though m_verbose is already false by then.
    if (!m_verbose && !text.contains(QLatin1String("b_showLog enable")))
        return;
    const QDateTime now = QDateTime::currentDateTime();
    append(LogText::stamped(now, text));
    const QString words = LogText::plainWords(text);
    if (!words.isEmpty())
        append(LogText::stamped(now, QStringLiteral("  = ") + words));
}

bool CLogPanel::save(const QString& path, QString* error) const
{
    // With no provider set, the list is empty. The provider is called at each save, so it gives
    // the secrets known at that moment.
    const QStringList secrets = m_secrets ? m_secrets() : QStringList();
    return PrivateFile::write(path, LogText::forSupport(toPlainText(), secrets).toUtf8() + '\n', error);
}

void CLogPanel::askWhereToSave()
{
    const QString name = QStringLiteral("tarvex-log-%1.txt")
                             .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")));
    auto* dialog = new QFileDialog(window(), QStringLiteral("Save the log for support"), QDir::home().filePath(name),
                                   QStringLiteral("Text files (*.txt)"));
    dialog->setObjectName(QStringLiteral("fileDialog_saveLog"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString& path) {
        QString why;
        if (save(path, &why)) {
            // This goes through append directly rather than add, so the confirmation shows even
            // while the detailed log is off.
            append(LogText::stamped(QDateTime::currentDateTime(), QStringLiteral("log saved to %1").arg(path)));
            return;
        }
        auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Save the log"),
                                    QStringLiteral("The log could not be saved to %1:\n%2").arg(path, why),
                                    QMessageBox::Ok, window());
        box->setObjectName(QStringLiteral("messageBox_saveLog"));
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    });
    dialog->open();
}

bool CLogPanel::keyPressed(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Print)) {
        m_shown = !m_shown;
        setVisible(m_shown);
        if (!m_shown) {
            m_verbose = false;
            emit inspectorWanted(0);
        }
        return true;
    }
    if (event->key() == Qt::Key_F6 && m_shown) {
        m_verbose = !m_verbose;
        add(QStringLiteral("b_showLog enable %1").arg(m_verbose ? 1 : 0));
        emit inspectorWanted(m_verbose ? 1 : 0);
        return true;
    }
    // Cut clears the panel whether it is shown or not.
    if (event->matches(QKeySequence::Cut)) {
        clear();
        return true;
    }
    if (event->matches(QKeySequence::Save) && m_shown) {
        askWhereToSave();
        return true;
    }
    return false;
}
