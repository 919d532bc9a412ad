#include "CNewVersionInfo.h"

#include "CExternalBrowser.h"
#include "CMyHttp.h"
#include "TarvexResources.h"

#include "ui_newVersionInfoDlg.h"

#include <QIcon>
#include <QPalette>
#include <QPixmap>
#include <QProcess>
#include <QUrl>

#include <cstddef>

namespace {

// The maker's page for the program; its real address is not known yet.
const char* const kWebsiteUrl = "https://www.ovelia.example/tarvex-manager";
const char* const kWebsiteText = "www.ovelia.example";

struct VersionTexts
{
    int language;
    // UTF-8 HTML; %1 is the version, %2 the link to the website. "\r\n" are line breaks.
    const char* newer;
    const char* latest;
};

const VersionTexts kVersionTexts[] = {
    {1, "\r\n\r\nPlease visit our website %2 for more information regarding version %1.",
     "\r\nYou have the lastest version."},
    {2, "\r\n\r\nVeuillez visiter notre site web %2 pour avoir plus d'informations à propos de la version %1.",
     "\r\nVous avez la dernière version."},
    {3, "Пожалуйста, посетите наш веб-сайт %2 Для получения дополнительной информации о версии %1.",
     "У вас установлена последняя версия"},
    {4, "\r\n\r\n请访问我们的网页 %2 了解更多版本信息 %1.", "\r\n你已安装最新版本"},
};

struct LanguageLook
{
    int language;
    const char* title; // UTF-8
    const char* downloadImage;
    const char* update;    // the update button's text, UTF-8
    const char* installed; // the running version (%1), UTF-8
    const char* both;      // the running version (%1) beside the newer one (%2), UTF-8
};

// Chinese has always shown the French title and the download image kept under English.
const LanguageLook kLanguageLooks[] = {
    {1, "New Version", ":/images/English/Download.png", "Update", "Installed version: %1",
     "Installed version: %1 — new version: %2"},
    {2, "Nouvelle Version", ":/images/French/Download_Fr.png", "Mettre à jour", "Version installée : %1",
     "Version installée : %1 — nouvelle version : %2"},
    {3, "новая версия", ":/images/Russian/Download_Ru.png", "Обновить", "Установленная версия: %1",
     "Установленная версия: %1 — новая версия: %2"},
    {4, "Nouvelle Version", ":/images/English/Download_Fr.png", "更新", "已安装版本：%1", "已安装版本：%1 — 新版本：%2"},
};

template <typename Row, std::size_t N> const Row* rowFor(const Row (&table)[N], int language)
{
    for (const Row& row : table) {
        if (row.language == language)
            return &row;
    }
    return nullptr;
}

// Keeps one process per purpose: the one it replaces goes as soon as it has ended (a running opener is not
// cut short).
void replaceProcess(QPointer<QProcess>& kept, QProcess* next)
{
    if (QProcess* previous = kept.data()) {
        if (previous->state() == QProcess::NotRunning) {
            delete previous;
        } else {
            QObject::connect(previous, &QProcess::finished, previous, &QObject::deleteLater);
            // A program that never starts sends no finished().
            QObject::connect(previous, &QProcess::errorOccurred, previous, [previous](QProcess::ProcessError error) {
                if (error == QProcess::FailedToStart)
                    previous->deleteLater();
            });
        }
    }
    kept = next;
}

void showImage(QPushButton* button, const QString& path)
{
    showButtonImage(button, path);
}

} // namespace

CNewVersionInfo::CNewVersionInfo(QWidget* parent)
    : QDialog(parent)
    , ui(std::make_unique<Ui::newVersionInfoDlg>())
    , m_installedVersion(QLatin1String(CMyHttp::ProgramVersion))
{
    initTarvexResources();
    ui->setupUi(this);
    setModal(true);

    QPalette background = palette();
    background.setBrush(QPalette::Window, QBrush(QPixmap(QStringLiteral(":/images/version_ovelia.png"))));
    setPalette(background);
    setAutoFillBackground(true);

    // Links go to the user's browser through slotHyperlinkClicked; the text browser must not follow them itself,
    // which would replace the message or hand the address to a handler we do not control.
    ui->textBrowser_newVersionInfo->setOpenLinks(false);
    ui->textBrowser_newVersionInfo->setOpenExternalLinks(false);
    ui->Push_onDownload->hide();
    slotSetLanguage(m_language);

    connect(ui->Push_onDownload, &QPushButton::clicked, this, &CNewVersionInfo::slotDownload);
    connect(ui->textBrowser_newVersionInfo, &QTextBrowser::anchorClicked, this, &CNewVersionInfo::slotHyperlinkClicked);
    connect(ui->push_onUpdate, &QPushButton::clicked, this, &CNewVersionInfo::slotUpdateExecuteOnly);
    connect(ui->Push_onOK, &QPushButton::clicked, this, &CNewVersionInfo::slotClose);
}

CNewVersionInfo::~CNewVersionInfo() = default;

bool CNewVersionInfo::isNewer(const QString& catalogueVersion, const QString& runningVersion)
{
    return runningVersion.toDouble() < catalogueVersion.toDouble();
}

QProcess* CNewVersionInfo::linkProcess() const
{
    return m_linkProcess;
}

QProcess* CNewVersionInfo::downloadProcess() const
{
    return m_downloadProcess;
}

void CNewVersionInfo::setVersion(const QString& version)
{
    m_version = version;
}

void CNewVersionInfo::setDownloadUrl(const QString& url)
{
    m_downloadUrl = url;
}

void CNewVersionInfo::showVersionInfo(bool newer)
{
    ui->Push_onDownload->setVisible(newer);
    const VersionTexts* row = rowFor(kVersionTexts, m_language);
    const LanguageLook* look = rowFor(kLanguageLooks, m_language);
    if (!row || !look)
        return;
    QString text = QString::fromUtf8(newer ? row->newer : row->latest);
    // The text is shown as rich text, where a bare line break is only a space.
    text.replace(QLatin1String("\r\n"), QLatin1String("<br>"));
    if (newer) {
        const QString link =
            QStringLiteral("<a href=\"%1\">%2</a>").arg(QLatin1String(kWebsiteUrl), QLatin1String(kWebsiteText));
        // The version comes from the server: as text, never as markup.
        text = text.arg(m_version.toHtmlEscaped(), link);
    }
    // Which version runs here, so that the user can tell the two apart without looking it up.
    const QString running = m_installedVersion.toHtmlEscaped();
    text += QStringLiteral("<br><br>") + (newer ? QString::fromUtf8(look->both).arg(running, m_version.toHtmlEscaped())
                                                : QString::fromUtf8(look->installed).arg(running));
    ui->textBrowser_newVersionInfo->setHtml(text);
}

void CNewVersionInfo::slotSetLanguage(int language)
{
    m_language = language;
    showImage(ui->Push_onOK, QStringLiteral(":/images/English/ok.png"));
    const LanguageLook* look = rowFor(kLanguageLooks, language);
    if (!look)
        return;
    setWindowTitle(QString::fromUtf8(look->title));
    showImage(ui->Push_onDownload, QString::fromLatin1(look->downloadImage));
    ui->push_onUpdate->setText(QString::fromUtf8(look->update));
}

void CNewVersionInfo::slotDownload()
{
    replaceProcess(m_downloadProcess, CExternalBrowser::open(QUrl(m_downloadUrl), this));
    m_downloadStarted = true;
}

void CNewVersionInfo::slotHyperlinkClicked(const QUrl& url)
{
    replaceProcess(m_linkProcess, CExternalBrowser::open(url, this));
}

void CNewVersionInfo::slotUpdateExecuteOnly()
{
    emit emitDownloadSoftwareOnly();
}

void CNewVersionInfo::slotClose()
{
    // A started download is left to run; otherwise nothing the dialog opened needs to outlive it.
    if (!m_downloadStarted) {
        delete m_linkProcess;
        delete m_downloadProcess;
    }
    close();
}
