#pragma once

#include <QFutureWatcher>
#include <QObject>
#include <QPointer>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

class QProcess;
class QTimer;

// Takes the program's downloaded update to the desktop's package installer. The download is never run: once its
// SHA-256 digest is the one the catalogue gave and it is a Debian package, a copy named "<name>.deb" is kept
// (owner-only) in a private folder and opened with the desktop's opener, which gives it to the installer the
// desktop uses for packages. The reading, checking and copying happen off the GUI thread; the outcome comes with
// emitFinished, as a message in the current language that says what happened, or why not and what to do.
class CInstallerHandOver : public QObject
{
    Q_OBJECT

public:
    // What the check of a download found; the texts of the messages follow it.
    enum class Outcome {
        HandedOver,      // the opener took the package
        NotRead,         // the download cannot be read
        NoDigest,        // the catalogue gave no digest to check it against
        WrongDigest,     // it is not what the catalogue named
        NotDebPackage,   // it is what was named, but no package this system installs
        NotSaved,        // the checked copy cannot be kept
        NoOpener,        // nothing to open it with: the user is told how to install it
        OpenerFailed,    // the opener did not take it: the user is told why, and how to install it
    };
    Q_ENUM(Outcome)

    // `folder` holds the checked packages; empty: "updates" in the program's working folder.
    explicit CInstallerHandOver(const QString& folder = QString(), QObject* parent = nullptr);
    ~CInstallerHandOver() override;

    QString folder() const { return m_folder; }
    // The messages' language (1 English, 2 French, 3 Russian, 4 Chinese); anything else keeps the last one.
    void setLanguage(int language);
    int language() const { return m_language; }

    // The package goes to the first opener found: "xdg-open", else GNOME's "gio open". setOpener puts one program
    // in their place (a name looked up in PATH, or a full path). None found, or an empty name: there is no opener,
    // and the user is told how to install the package by hand.
    void setOpener(const QString& program);
    // An opener that is still running this long after it was started has taken the package (some keep running
    // while the installer's window is open).
    void setOpenerWait(int ms) { m_openerWait = ms; }

    // Starts the hand-over of `downloadedFile`, which must hash to `sha256` (hex); `source` is the address it came
    // from and names the copy. False, with nothing done, while an earlier hand-over is still under way.
    bool start(const QString& downloadedFile, const QString& sha256, const QUrl& source);
    bool isBusy() const { return m_busy; }

    // The title for the message of emitFinished, in the current language.
    QString title() const;
    // Whether `bytes` are a Debian package (an ar archive whose first member is "debian-binary").
    static bool isDebPackage(const QByteArray& bytes);
    // The file name the kept copy gets for a download from `source`: its last path part with anything but
    // letters, digits and "._+~-" replaced, ending in ".deb".
    static QString packageFileName(const QUrl& source);

signals:
    // `text` is the message for the user; `savedPackage` the kept copy (empty when none was kept).
    void emitFinished(CInstallerHandOver::Outcome outcome, const QString& text, const QString& savedPackage);

private:
    struct Checked
    {
        Outcome outcome = Outcome::NotRead;
        QString detail; // the system's reason, when there is one
        QString package;
    };
    static Checked check(const QString& downloadedFile, const QString& sha256, const QString& target);

    void onChecked();
    void openPackage(const QString& package);
    void finish(Outcome outcome, const QString& package, const QString& detail = QString());

    QString m_folder;
    struct Opener
    {
        QString program;
        QStringList arguments; // before the package
    };
    QList<Opener> m_openers;
    int m_openerWait = 10000;
    int m_language = 1;
    bool m_busy = false;
    QFutureWatcher<Checked> m_watcher;
    // The opener of the current hand-over, a child of this object, gone once it has ended.
    QPointer<QProcess> m_process;
    QTimer* m_openerTimer = nullptr;
};
