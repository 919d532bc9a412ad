#include "CInstallerHandOver.h"

#include "PrivateFile.h"

#include "WorkingFolder.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QPromise>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThreadPool>
#include <QTimer>

#include <cerrno>
#include <memory>

namespace {

constexpr int kOutcomes = int(CInstallerHandOver::Outcome::OpenerFailed) + 1;

// One language's texts, UTF-8. In the messages {file} is the kept package (or where it was to go), {command}
// the command that installs it by hand and {reason} what the system said went wrong.
struct HandOverTexts
{
    int language;
    const char* title;
    const char* messages[kOutcomes]; // in the order of Outcome
    const char* openerEnded;         // %1 the opener, %2 its exit code
};

const HandOverTexts kTexts[] = {
    {1,
     "Software update",
     {"The update was checked and handed to the system's package installer. Follow its window to install it, then "
      "start Tarvex Manager again.\n\nThe package is kept here:\n{file}",
      "The downloaded update could not be read ({reason}). Nothing was installed.",
      "The update server gave no SHA-256 digest for the update, so it cannot be checked. Nothing was installed.",
      "The downloaded update's SHA-256 digest is not the one the update server gave, so it may not be the program it "
      "should be. Nothing was installed.",
      "The downloaded update is not a Debian package (.deb), so it cannot be installed on this computer. Nothing was "
      "installed.",
      "The checked update could not be saved as {file} ({reason}). Nothing was installed.",
      "The update was checked, but no program was found to hand it to the system's package installer. It was saved "
      "here:\n{file}\n\nTo install it, open a terminal and run:\n{command}",
      "The update was checked, but the system's package installer could not be opened ({reason}). It was saved "
      "here:\n{file}\n\nTo install it, open a terminal and run:\n{command}"},
     "%1 ended with code %2"},
    {2,
     "Mise à jour du logiciel",
     {"La mise à jour a été vérifiée et confiée au programme d'installation de paquets du système. Suivez sa fenêtre "
      "pour l'installer, puis relancez Tarvex Manager.\n\nLe paquet est conservé ici :\n{file}",
      "La mise à jour téléchargée n'a pas pu être lue ({reason}). Rien n'a été installé.",
      "Le serveur de mise à jour n'a donné aucune empreinte SHA-256 pour la mise à jour : elle ne peut pas être "
      "vérifiée. Rien n'a été installé.",
      "L'empreinte SHA-256 de la mise à jour téléchargée n'est pas celle donnée par le serveur de mise à jour : ce "
      "n'est peut-être pas le bon programme. Rien n'a été installé.",
      "La mise à jour téléchargée n'est pas un paquet Debian (.deb) : elle ne peut pas être installée sur cet "
      "ordinateur. Rien n'a été installé.",
      "La mise à jour vérifiée n'a pas pu être enregistrée sous {file} ({reason}). Rien n'a été installé.",
      "La mise à jour a été vérifiée, mais aucun programme n'a été trouvé pour la confier au programme "
      "d'installation de paquets du système. Elle a été enregistrée ici :\n{file}\n\nPour l'installer, ouvrez un "
      "terminal et lancez :\n{command}",
      "La mise à jour a été vérifiée, mais le programme d'installation de paquets du système n'a pas pu être ouvert "
      "({reason}). Elle a été enregistrée ici :\n{file}\n\nPour l'installer, ouvrez un terminal et lancez :\n{command}"},
     "%1 s'est terminé avec le code %2"},
    {3,
     "Обновление программы",
     {"Обновление проверено и передано системному установщику пакетов. Следуйте указаниям в его окне, затем снова "
      "запустите Tarvex Manager.\n\nПакет сохранён здесь:\n{file}",
      "Не удалось прочитать загруженное обновление ({reason}). Ничего не установлено.",
      "Сервер обновлений не указал контрольную сумму SHA-256 обновления, поэтому его нельзя проверить. Ничего не "
      "установлено.",
      "Контрольная сумма SHA-256 загруженного обновления не совпадает с указанной сервером обновлений: возможно, это "
      "не та программа. Ничего не установлено.",
      "Загруженное обновление не является пакетом Debian (.deb), поэтому его нельзя установить на этом компьютере. "
      "Ничего не установлено.",
      "Не удалось сохранить проверенное обновление как {file} ({reason}). Ничего не установлено.",
      "Обновление проверено, но не найдена программа, которая передала бы его системному установщику пакетов. Оно "
      "сохранено здесь:\n{file}\n\nЧтобы установить его, откройте терминал и выполните:\n{command}",
      "Обновление проверено, но не удалось открыть системный установщик пакетов ({reason}). Оно сохранено "
      "здесь:\n{file}\n\nЧтобы установить его, откройте терминал и выполните:\n{command}"},
     "%1 завершился с кодом %2"},
    {4,
     "软件更新",
     {"更新已通过校验并交给系统的软件包安装程序。请按其窗口中的提示完成安装，然后重新启动 Tarvex Manager。\n\n软件包保存在：\n{file}",
      "无法读取下载的更新（{reason}）。未安装任何内容。",
      "更新服务器没有提供该更新的 SHA-256 摘要，因此无法校验。未安装任何内容。",
      "下载的更新的 SHA-256 摘要与更新服务器提供的不一致，它可能不是应有的程序。未安装任何内容。",
      "下载的更新不是 Debian 软件包（.deb），无法在此计算机上安装。未安装任何内容。",
      "无法将已校验的更新保存为 {file}（{reason}）。未安装任何内容。",
      "更新已通过校验，但未找到可将其交给系统软件包安装程序的程序。文件已保存在：\n{file}\n\n要安装它，请打开终端并运行：\n{command}",
      "更新已通过校验，但无法打开系统的软件包安装程序（{reason}）。文件已保存在：\n{file}\n\n要安装它，请打开终端并运行：\n{command}"},
     "%1 以代码 %2 结束"},
};

const HandOverTexts& textsFor(int language)
{
    for (const HandOverTexts& texts : kTexts) {
        if (texts.language == language)
            return texts;
    }
    return kTexts[0];
}

// Fills the {name} fields in one pass, so that a path or a reason holding "{...}" stays as it is.
QString fill(const QString& text, const QString& file, const QString& command, const QString& reason)
{
    static const QRegularExpression field(QStringLiteral("\\{(file|command|reason)\\}"));
    QString out;
    qsizetype from = 0;
    for (auto it = field.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        out += text.mid(from, match.capturedStart() - from);
        const QString name = match.captured(1);
        out += name == QLatin1String("file") ? file : name == QLatin1String("command") ? command : reason;
        from = match.capturedEnd();
    }
    return out + text.mid(from);
}

// The command that installs the package by hand. apt takes a path (it holds a "/") as a file to install; the
// path is quoted for the shell when it holds anything else than plain characters.
QString installCommand(const QString& package)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_./+~-]+$"));
    QString path = QDir::toNativeSeparators(package);
    if (!plain.match(path).hasMatch())
        path = QLatin1Char('\'') + path.replace(QLatin1String("'"), QLatin1String("'\\''")) + QLatin1Char('\'');
    return QStringLiteral("sudo apt install ") + path;
}

// The last line the opener wrote on its error output, as the system's own word on what went wrong.
QString lastLine(const QByteArray& output)
{
    const QStringList lines = QString::fromLocal8Bit(output).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return lines.isEmpty() ? QString() : lines.last().trimmed().left(300);
}

} // namespace

CInstallerHandOver::CInstallerHandOver(const QString& folder, QObject* parent)
    : QObject(parent)
    , m_folder(folder.isEmpty() ? QDir(workingFolder()).filePath(QStringLiteral("updates")) : folder)
    , m_openers{{QStringLiteral("xdg-open"), {}}, {QStringLiteral("gio"), {QStringLiteral("open")}}}
    , m_openerTimer(new QTimer(this))
{
    m_openerTimer->setSingleShot(true);
    connect(m_openerTimer, &QTimer::timeout, this, [this] {
        // Still running: it has the package and shows the installer itself (the opener's own window, or one it
        // waits for). It is left to run; only a failure to start or an error code says it did not take it.
        if (m_busy && m_process)
            finish(Outcome::HandedOver, m_process->arguments().constLast());
    });
    connect(&m_watcher, &QFutureWatcher<Checked>::finished, this, &CInstallerHandOver::onChecked);
}

CInstallerHandOver::~CInstallerHandOver() = default;

void CInstallerHandOver::setOpener(const QString& program)
{
    m_openers = {{program, {}}};
}

void CInstallerHandOver::setLanguage(int language)
{
    for (const HandOverTexts& texts : kTexts) {
        if (texts.language == language)
            m_language = language;
    }
}

QString CInstallerHandOver::title() const
{
    return QString::fromUtf8(textsFor(m_language).title);
}

bool CInstallerHandOver::isDebPackage(const QByteArray& bytes)
{
    // "!<arch>\n", then the first member's header, whose name field starts with "debian-binary".
    return bytes.startsWith("!<arch>\n") && bytes.mid(8, 13) == "debian-binary";
}

QString CInstallerHandOver::packageFileName(const QUrl& source)
{
    static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9._+~-]"));
    QString name = source.fileName().replace(unsafe, QStringLiteral("_"));
    // No hidden file and nothing an installer could read as an option.
    while (name.startsWith(QLatin1Char('.')) || name.startsWith(QLatin1Char('-')))
        name.remove(0, 1);
    if (name.endsWith(QLatin1String(".deb"), Qt::CaseInsensitive))
        name.chop(4);
    if (name.isEmpty())
        name = QStringLiteral("tarvex-manager-update");
    return name + QStringLiteral(".deb");
}

bool CInstallerHandOver::start(const QString& downloadedFile, const QString& sha256, const QUrl& source)
{
    if (m_busy)
        return false;
    m_busy = true;
    const QString target = QDir(m_folder).filePath(packageFileName(source));
    auto promise = std::make_shared<QPromise<Checked>>();
    m_watcher.setFuture(promise->future());
    promise->start();
    QThreadPool::globalInstance()->start([promise, downloadedFile, sha256, target] {
        promise->addResult(check(downloadedFile, sha256, target));
        promise->finish();
    });
    return true;
}

CInstallerHandOver::Checked CInstallerHandOver::check(const QString& downloadedFile, const QString& sha256,
                                                      const QString& target)
{
    Checked result;
    // Read once: the bytes checked are the bytes kept, whatever happens to the download meanwhile.
    QFile file(downloadedFile);
    QByteArray bytes;
    if (file.open(QIODevice::ReadOnly))
        bytes = file.readAll();
    if (!file.isOpen() || file.error() != QFileDevice::NoError) {
        result.outcome = Outcome::NotRead;
        result.detail = file.errorString();
        return result;
    }
    file.close();

    // Only what the catalogue, fetched over verified TLS, names goes any further.
    static const QRegularExpression digestText(QStringLiteral("^[0-9a-f]{64}$"));
    const QString expected = sha256.trimmed().toLower();
    if (!digestText.match(expected).hasMatch()) {
        result.outcome = Outcome::NoDigest;
        return result;
    }
    if (QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex() != expected.toLatin1()) {
        result.outcome = Outcome::WrongDigest;
        return result;
    }
    if (!isDebPackage(bytes)) {
        result.outcome = Outcome::NotDebPackage;
        return result;
    }

    // The copy lives in an owner-only folder and is owner-only itself, and it is never made executable: the
    // package installer reads it, nothing runs it.
    result.package = target;
    const QString folder = QFileInfo(target).absolutePath();
    if (!QDir().mkpath(folder) ||
        !QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner)) {
        result.outcome = Outcome::NotSaved;
        result.detail = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(folder), qt_error_string(errno));
        return result;
    }
    // Owner-only before the first byte is written.
    if (!PrivateFile::write(target, bytes, &result.detail)) {
        result.outcome = Outcome::NotSaved;
        return result;
    }
    result.outcome = Outcome::HandedOver; // checked and kept: ready for the opener
    return result;
}

void CInstallerHandOver::onChecked()
{
    const Checked checked = m_watcher.future().resultCount() > 0 ? m_watcher.result() : Checked{};
    if (checked.outcome != Outcome::HandedOver) {
        finish(checked.outcome, checked.package, checked.detail);
        return;
    }
    openPackage(checked.package);
}

void CInstallerHandOver::openPackage(const QString& package)
{
    QString program;
    QStringList arguments;
    for (const Opener& opener : m_openers) {
        const QFileInfo info(opener.program);
        program = opener.program.isEmpty() ? QString()
                  : info.isAbsolute()      ? (info.isExecutable() ? opener.program : QString())
                                           : QStandardPaths::findExecutable(opener.program);
        arguments = opener.arguments;
        if (!program.isEmpty())
            break;
    }
    if (program.isEmpty()) {
        finish(Outcome::NoOpener, package);
        return;
    }

    // The desktop's opener hands the file to whatever the desktop installs packages with (GNOME Software,
    // Discover, GDebi...) and says through its exit code whether it could. It is waited for here, not started
    // detached, so that a refusal is told to the user with its reason.
    auto* process = new QProcess(this);
    m_process = process;
    process->setStandardOutputFile(QProcess::nullDevice());
    connect(process, &QProcess::errorOccurred, this, [this, process, package](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        process->deleteLater();
        if (process == m_process)
            finish(Outcome::OpenerFailed, package, process->errorString());
    });
    connect(process, &QProcess::finished, this,
            [this, process, package, program](int code, QProcess::ExitStatus status) {
                process->deleteLater();
                if (process != m_process)
                    return; // already told: it was still running when the wait ended
                if (status == QProcess::NormalExit && code == 0) {
                    finish(Outcome::HandedOver, package);
                    return;
                }
                QString reason = status == QProcess::NormalExit
                                     ? QString::fromUtf8(textsFor(m_language).openerEnded)
                                           .arg(QFileInfo(program).fileName())
                                           .arg(code)
                                     : process->errorString();
                const QString said = lastLine(process->readAllStandardError());
                if (!said.isEmpty())
                    reason += QStringLiteral(": ") + said;
                finish(Outcome::OpenerFailed, package, reason);
            });
    m_openerTimer->start(m_openerWait);
    // The package is the only argument, an absolute path: nothing in it is read as an option.
    process->start(program, arguments << package);
}

void CInstallerHandOver::finish(Outcome outcome, const QString& package, const QString& detail)
{
    m_openerTimer->stop();
    m_process = nullptr;
    m_busy = false;
    const bool kept =
        outcome == Outcome::HandedOver || outcome == Outcome::NoOpener || outcome == Outcome::OpenerFailed;
    const QString text = fill(QString::fromUtf8(textsFor(m_language).messages[int(outcome)]),
                              QDir::toNativeSeparators(package), installCommand(package), detail);
    emit emitFinished(outcome, text, kept ? package : QString());
}
