#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>

#include <memory>

class QProcess;
class QUrl;

namespace Ui {
class newVersionInfoDlg;
}

// Tells the user whether the catalogue lists a newer Tarvex Manager, beside the version that runs here, with a link
// to the maker's site and, when there is one, a button that opens the download in the browser. "Update" only asks
// the main window to fetch the software (emitDownloadSoftwareOnly); the dialog itself downloads nothing.
class CNewVersionInfo : public QDialog
{
    Q_OBJECT

public:
    explicit CNewVersionInfo(QWidget* parent = nullptr);
    ~CNewVersionInfo() override;

    // Whether the catalogue's version is above the running one. Both are read as decimal numbers, the way
    // the catalogue has always been compared, so "4.100" counts as 4.1; text that is no number counts as 0.
    static bool isNewer(const QString& catalogueVersion, const QString& runningVersion = QStringLiteral("4.51"));

    void setVersion(const QString& version);
    void setDownloadUrl(const QString& url);
    void showVersionInfo(bool newer);

    int language() const { return m_language; }
    bool downloadStarted() const { return m_downloadStarted; }
    QProcess* linkProcess() const;
    QProcess* downloadProcess() const;

signals:
    void emitDownloadSoftwareOnly();

public slots:
    void slotSetLanguage(int language);
    void slotDownload();
    void slotHyperlinkClicked(const QUrl& url);
    void slotUpdateExecuteOnly();
    void slotClose();

private:
    std::unique_ptr<Ui::newVersionInfoDlg> ui;
    int m_language = 1;
    QString m_version;
    QString m_installedVersion; // the program's own, shown beside the catalogue's
    QString m_downloadUrl;
    bool m_downloadStarted = false;
    // QPointer: the processes are children of the dialog and may be gone before it.
    QPointer<QProcess> m_linkProcess;
    QPointer<QProcess> m_downloadProcess;
};
