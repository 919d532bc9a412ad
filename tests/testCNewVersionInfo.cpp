/*
 * Checks the new-version dialog, the helper that hands URLs to an external browser, and the
 * hand-over of a downloaded Debian package to an installer, each through Qt Test. Helpers in the
 * anonymous namespace find the dialog's widgets by object name, collect link targets from its text
 * document, place the mouse on the website link, build package-like bytes with their SHA-256
 * digest, and write small shell openers that record their arguments in a file named opened. Dialog
 * tests drive setters, language changes and clicks, then read back texts, icons, links and the
 * processes the dialog holds. Hand-over tests prepare files in a temporary folder, start a job and
 * read the outcome, message and kept path from the emitFinished signal. Process-wide settings a
 * test changes, the browser program and PATH, are put back before its checks run.
 */
#include "CExternalBrowser.h"
#include "CInstallerHandOver.h"
#include "CNewVersionInfo.h"
#include "FakeBrowser.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPixmap>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>

namespace {
// The address the newer-version message must link to; browserOpen also uses it as a URL that must
// reach the opener unchanged.
const QString kWebsite = QStringLiteral("https://www.ovelia.example/tarvex-manager");
// The visible link text: linkPosition searches the document for it, and versionText expects it
// only in the newer-version message.
const QString kWebsiteText = QStringLiteral("www.ovelia.example");

// The dialog's widgets, found by the names the main window and the translations rely on.
struct Form
{
    // Looks up each widget by object name. A renamed widget leaves its pointer null instead of
    // failing here, so every test calls complete() before touching one.
    explicit Form(const CNewVersionInfo& dialog)
        : text(dialog.findChild<QTextBrowser*>(QStringLiteral("textBrowser_newVersionInfo"))),
          download(dialog.findChild<QPushButton*>(QStringLiteral("Push_onDownload"))),
          update(dialog.findChild<QPushButton*>(QStringLiteral("push_onUpdate"))),
          ok(dialog.findChild<QPushButton*>(QStringLiteral("Push_onOK")))
    {
    }
    // True only when all four lookups found a widget.
    bool complete() const { return text && download && update && ok; }

    QTextBrowser* text;
    QPushButton* download;
    QPushButton* update;
    QPushButton* ok;
};

// The targets of the document's links, in order.
QStringList links(const QTextDocument* document)
{
    QStringList targets;
    // Walks every block and each fragment in it. A fragment is a run of one character format, so
    // an href is listed once for each fragment its anchor covers.
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment) {
            const QTextCharFormat format = fragment.fragment().charFormat();
            if (format.isAnchor())
                targets << format.anchorHref();
        }
    }
    // Empty when the document holds no anchor, which is what the latest-version rows expect.
    return targets;
}

// A point on the link in the text browser, in its viewport's coordinates.
QPoint linkPosition(QTextBrowser* browser)
{
    // QTextDocument::find returns a null cursor when the text is absent. The caller then gets a
    // default point, and its anchorAt check fails before any click lands elsewhere.
    QTextCursor cursor = browser->document()->find(kWebsiteText);
    if (cursor.isNull())
        return {};
    // Collapses the selection to a point two characters past the start of the link text. The
    // cursor rectangle then lies inside the anchor rather than on its left edge, where a click
    // could fall just outside it.
    cursor.setPosition(cursor.selectionStart() + 2);
    return browser->cursorRect(cursor).center();
}

// The start of a Debian package: an ar archive whose first member is "debian-binary", then a body that is no text.
QByteArray debPackage()
{
    QByteArray bytes("!<arch>\ndebian-binary   1700000000  0     0     100644  4         `\n2.0\n");
    // Appends 4096 bytes of i * 31 truncated to a char. Since 31 is odd, each run of 256 values
    // covers every byte value once, zero among them.
    for (int i = 0; i < 4096; ++i)
        bytes += char(i * 31);
    return bytes;
}

QString sha256Of(const QByteArray& bytes)
{
    // Lower-case hex of the SHA-256 digest, 64 characters. handOver passes it as the expected
    // digest and also derives its upper-case, padded and mismatching variants from it.
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// An opener that writes its arguments, one a line, to "opened" next to itself, says `said` on its error output and
// ends with `code` after `seconds`.
QString writeOpener(const QString& folder, int code, const QString& said, int seconds = 0,
                    const QString& name = QStringLiteral("opener"))
{
    // The script sits in folder, so the opened record it writes lands beside it, where the tests
    // look for it.
    const QString path = QDir(folder).filePath(name);
    QFile script(path);
    // Returns an empty path when the file cannot be created. handOverWithoutXdgOpen checks for
    // that; handOver passes the result straight to setOpener.
    if (!script.open(QIODevice::WriteOnly))
        return QString();
    // The two-argument arg fills %1 and %2 in a single pass, so a percent sign inside the folder
    // or message is not filled again. The next two calls take the lowest placeholders left: %3 for
    // seconds, then %4 for code. printf's %s is not a QString placeholder and stays as written.
    // Example: code 4, seconds 0 gives a script that records its arguments, prints the message on
    // error output and exits with 4 at once.
    script.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$@\" > '%1/opened'\necho '%2' >&2\nsleep %3\nexit %4\n")
                     .arg(folder, said)
                     .arg(seconds)
                     .arg(code)
                     .toUtf8());
    script.close();
    // Owner read, write and execute only; the execute bit is what lets the script be started as a
    // program.
    script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}
} // namespace

// Each private slot is a test case run by QTEST_MAIN. A slot ending in _data builds the rows that
// the slot of the same name reads with QFETCH, and that slot runs once per row.
class TestCNewVersionInfo : public QObject
{
    Q_OBJECT

private slots:
    void isNewer_data();
    void isNewer();
    void construction();
    void versionText_data();
    void versionText();
    void versionIsShownAsText();
    void language_data();
    void language();
    void browserOpen_data();
    void browserOpen();
    void browserStartFailure();
    void linkAndDownloadOpenBrowser();
    void okClose_data();
    void okClose();
    void updateButton();
    void handOver_data();
    void handOver();
    void handOverWithoutXdgOpen();
    void handOverOneAtATime();
    void packageFileName_data();
    void packageFileName();
};

// Each row gives a catalogue version, the running one and whether the catalogue counts as newer.
// An empty or unparsable catalogue never counts as newer, while an unparsable running version
// loses even to 0.1.
void TestCNewVersionInfo::isNewer_data()
{
    QTest::addColumn<QString>("catalogue");
    QTest::addColumn<QString>("running");
    QTest::addColumn<bool>("newer");

    QTest::newRow("4.6 after 4.51") << "4.6" << "4.51" << true;
    // Read as numbers, not as dotted parts: 4.100 is 4.1.
    QTest::newRow("4.100 is 4.1") << "4.100" << "4.51" << false;
    QTest::newRow("equal") << "4.51" << "4.51" << false;
    QTest::newRow("older") << "4.5" << "4.51" << false;
    QTest::newRow("whole number") << "5" << "4.51" << true;
    QTest::newRow("empty") << "" << "4.51" << false;
    QTest::newRow("not a number") << "abc" << "4.51" << false;
    QTest::newRow("running not a number") << "0.1" << "abc" << true;
}

void TestCNewVersionInfo::isNewer()
{
    QFETCH(QString, catalogue);
    QFETCH(QString, running);
    QFETCH(bool, newer);

    QCOMPARE(CNewVersionInfo::isNewer(catalogue, running), newer);
    // The one-argument form is checked only on rows whose running version is 4.51. Those rows
    // therefore also hold the program's own version to 4.51.
    if (running == QLatin1String("4.51"))
        QCOMPARE(CNewVersionInfo::isNewer(catalogue), newer);
}

// A freshly made dialog is modal, titled in English, has its download button hidden and no process
// opened. Its text browser does not follow links itself, so a click reaches the dialog instead of
// navigating.
void TestCNewVersionInfo::construction()
{
    CNewVersionInfo dialog;
    const Form form(dialog);
    QVERIFY(form.complete());
    QVERIFY(dialog.isModal());
    QCOMPARE(dialog.windowTitle(), QStringLiteral("New Version"));
    QVERIFY(!form.download->isVisibleTo(&dialog));
    QCOMPARE(form.update->text(), QStringLiteral("Update"));
    QVERIFY(!dialog.downloadStarted());
    QVERIFY(!dialog.linkProcess());
    QVERIFY(!dialog.downloadProcess());
    QVERIFY(!form.text->openLinks());
    QVERIFY(!form.text->openExternalLinks());

    // The background is compared by size only: the window brush's texture must match the
    // dimensions of the resource image, which must itself load.
    const QPixmap background(QStringLiteral(":/images/version_ovelia.png"));
    QVERIFY(!background.isNull());
    QVERIFY(dialog.autoFillBackground());
    QCOMPARE(dialog.palette().brush(QPalette::Window).texture().size(), background.size());
}

// Codes 1 to 4 each have a newer and a latest row. Code 7 is unknown, so phrase and running are
// empty and the test only checks that the earlier text is kept. leadingBreaks counts the line
// breaks the message starts with: 2 or 1 for most rows, 0 for Russian.
void TestCNewVersionInfo::versionText_data()
{
    QTest::addColumn<int>("language");
    QTest::addColumn<bool>("newer");
    QTest::addColumn<QString>("phrase"); // empty: the previous text stays
    QTest::addColumn<int>("leadingBreaks");
    QTest::addColumn<QString>("running"); // the closing line, with the running version

    QTest::newRow("English, newer") << 1 << true << "Please visit our website" << 2
                                    << QString::fromUtf8("Installed version: 4.51 — new version: 4.60");
    QTest::newRow("English, latest") << 1 << false << "You have the lastest version." << 1
                                     << "Installed version: 4.51";
    QTest::newRow("French, newer") << 2 << true << "Veuillez visiter notre site web" << 2
                                   << QString::fromUtf8("Version installée : 4.51 — nouvelle version : 4.60");
    QTest::newRow("French, latest") << 2 << false << QString::fromUtf8("Vous avez la dernière version.") << 1
                                    << QString::fromUtf8("Version installée : 4.51");
    QTest::newRow("Russian, newer") << 3 << true << QString::fromUtf8("посетите наш веб-сайт") << 0
                                    << QString::fromUtf8("Установленная версия: 4.51 — новая версия: 4.60");
    QTest::newRow("Russian, latest") << 3 << false << QString::fromUtf8("У вас установлена последняя версия") << 0
                                     << QString::fromUtf8("Установленная версия: 4.51");
    QTest::newRow("Chinese, newer") << 4 << true << QString::fromUtf8("请访问我们的网页") << 2
                                    << QString::fromUtf8("已安装版本：4.51 — 新版本：4.60");
    QTest::newRow("Chinese, latest") << 4 << false << QString::fromUtf8("你已安装最新版本") << 1
                                     << QString::fromUtf8("已安装版本：4.51");
    QTest::newRow("unknown, newer") << 7 << true << QString() << 0 << QString();
    QTest::newRow("unknown, latest") << 7 << false << QString() << 0 << QString();
}

void TestCNewVersionInfo::versionText()
{
    QFETCH(int, language);
    QFETCH(bool, newer);
    QFETCH(QString, phrase);
    QFETCH(int, leadingBreaks);
    QFETCH(QString, running);

    CNewVersionInfo dialog;
    const Form form(dialog);
    QVERIFY(form.complete());
    // The button starts the other way round, so a visibility that is not set shows.
    form.download->setVisible(!newer);
    // Seeded text, which the unknown-language rows must find untouched after showVersionInfo.
    form.text->setPlainText(QStringLiteral("previous"));
    dialog.slotSetLanguage(language);
    // The catalogue version: newer rows must quote it in the closing line, and latest rows must
    // not show it.
    dialog.setVersion(QStringLiteral("4.60"));

    dialog.showVersionInfo(newer);
    // The button follows newer even for an unknown language, because this check comes before the
    // early return.
    QCOMPARE(form.download->isVisibleTo(&dialog), newer);
    const QString plain = form.text->toPlainText();
    if (phrase.isEmpty()) {
        QCOMPARE(plain, QStringLiteral("previous"));
        return;
    }
    QVERIFY2(plain.contains(phrase), qPrintable(plain));
    // The line breaks survive as breaks, not as the spaces rich text would make of them.
    int breaks = 0;
    // Counts newlines at the very start. For example, English newer has two, so plain.at(2) must
    // be the first letter of the phrase.
    while (breaks < plain.size() && plain.at(breaks) == QLatin1Char('\n'))
        ++breaks;
    QCOMPARE(breaks, leadingBreaks);
    // A blank after the counted breaks would mean a break came through as a space, which the count
    // above alone would not reveal.
    QCOMPARE(plain.at(breaks).isSpace(), false);
    // The message as given comes first, whole; the running version closes it, on a line of its own.
    QVERIFY2(plain.endsWith(QLatin1Char('\n') + running), qPrintable(plain));

    // The catalogue version and the website text appear only in the newer message, and only then
    // does the document hold exactly one link, to kWebsite.
    QCOMPARE(plain.contains(QStringLiteral("4.60")), newer);
    QCOMPARE(plain.contains(kWebsiteText), newer);
    QCOMPARE(links(form.text->document()), newer ? QStringList{kWebsite} : QStringList());
}

void TestCNewVersionInfo::versionIsShownAsText()
{
    CNewVersionInfo dialog;
    const Form form(dialog);
    QVERIFY(form.complete());
    // The version comes from the server; neither markup nor a second placeholder in it may take effect.
    const QString version = QStringLiteral("4.6 <b>beta</b> <a href=\"file:///etc/passwd\">x</a> %2");
    dialog.setVersion(version);
    dialog.showVersionInfo(true);

    // The whole string appearing literally in the plain text shows its tags were shown as text and
    // its %2 left as written. Markup that took effect would vanish from the plain text.
    QVERIFY2(form.text->toPlainText().contains(version), qPrintable(form.text->toPlainText()));
    // Only the website link exists, so the anchor inside the version string did not become a link.
    QCOMPARE(links(form.text->document()), QStringList{kWebsite});
}

// Each row pins the title, download image and Update text that slotSetLanguage gives for that
// code. For code 0 the expected texts are the "stale" values the test seeds beforehand, and the
// empty image skips the download-image checks.
void TestCNewVersionInfo::language_data()
{
    QTest::addColumn<int>("language");
    QTest::addColumn<QString>("title"); // "stale": left as it was
    QTest::addColumn<QString>("image");
    QTest::addColumn<QString>("update"); // "stale": left as it was

    QTest::newRow("English") << 1 << "New Version" << ":/images/English/Download.png" << "Update";
    QTest::newRow("French") << 2 << "Nouvelle Version" << ":/images/French/Download_Fr.png"
                            << QString::fromUtf8("Mettre à jour");
    QTest::newRow("Russian") << 3 << QString::fromUtf8("новая версия") << ":/images/Russian/Download_Ru.png"
                             << QString::fromUtf8("Обновить");
    QTest::newRow("Chinese") << 4 << "Nouvelle Version" << ":/images/English/Download_Fr.png"
                             << QString::fromUtf8("更新");
    QTest::newRow("unknown") << 0 << "stale" << QString() << "stale";
}

void TestCNewVersionInfo::language()
{
    QFETCH(int, language);
    QFETCH(QString, title);
    QFETCH(QString, image);
    QFETCH(QString, update);

    CNewVersionInfo dialog;
    const Form form(dialog);
    QVERIFY(form.complete());
    dialog.setWindowTitle(QStringLiteral("stale"));
    form.update->setText(QStringLiteral("stale"));
    // Gives the OK button a text and no icon first, so the checks below show that slotSetLanguage
    // replaced both, for every row including the unknown code.
    form.ok->setText(QStringLiteral("OK"));
    form.ok->setIcon(QIcon());

    dialog.slotSetLanguage(language);
    QCOMPARE(dialog.language(), language);
    QCOMPARE(dialog.windowTitle(), title);
    QCOMPARE(form.update->text(), update);

    const QPixmap ok(QStringLiteral(":/images/English/ok.png"));
    QVERIFY(!ok.isNull());
    QVERIFY(form.ok->text().isEmpty());
    QVERIFY(!form.ok->icon().isNull());
    // The OK icon must be shown at the size of ok.png itself.
    QCOMPARE(form.ok->iconSize(), ok.size());
    // The unknown code expects no download image, so the checks end here.
    if (image.isEmpty())
        return;
    const QPixmap download(image);
    QVERIFY(!download.isNull());
    QVERIFY(form.download->text().isEmpty());
    QVERIFY(!form.download->icon().isNull());
    QCOMPARE(form.download->iconSize(), download.size());
    // Compares pixels, not only sizes, so a different image of equal size fails.
    QCOMPARE(form.download->icon().pixmap(download.size()).toImage(), download.toImage());
}

// argument is what the opener must receive: the URL in encoded form, with the scheme lower-cased.
// Only http and https with a host pass. Other schemes, an http URL without a host, an option-like
// string and the empty URL are refused.
void TestCNewVersionInfo::browserOpen_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("argument"); // empty: refused

    QTest::newRow("https") << kWebsite << kWebsite;
    QTest::newRow("http, encoded") << "http://example.com/a b?x=1&y=2" << "http://example.com/a%20b?x=1&y=2";
    QTest::newRow("upper-case scheme") << "HTTPS://example.com/" << "https://example.com/";
    QTest::newRow("file") << "file:///etc/passwd" << QString();
    QTest::newRow("javascript") << "javascript:alert(1)" << QString();
    QTest::newRow("mailto") << "mailto:user@example.com" << QString();
    QTest::newRow("ftp") << "ftp://example.com/x" << QString();
    QTest::newRow("http without host") << "http:relative" << QString();
    QTest::newRow("relative") << "--help" << QString();
    QTest::newRow("empty") << "" << QString();
}

void TestCNewVersionInfo::browserOpen()
{
    QFETCH(QString, url);
    QFETCH(QString, argument);

    FakeBrowser browser;
    QVERIFY(browser.isValid());
    QObject parent;
    if (argument.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Refused to open")));

    // open either refuses and returns null, or returns a process that has parent as its QObject
    // parent.
    QProcess* process = CExternalBrowser::open(QUrl(url), &parent);
    if (argument.isEmpty()) {
        QVERIFY(!process);
        // A refused URL leaves no process behind under the parent either.
        QVERIFY(parent.findChildren<QProcess*>().isEmpty());
        QVERIFY(!browser.ran());
        return;
    }
    QVERIFY(process);
    QCOMPARE(process->parent(), &parent);
    QCOMPARE(process->openMode(), QIODevice::ReadWrite);
    // The fake browser must see the URL as a single argument, in its encoded form.
    QVERIFY(browser.finish(process));
    QCOMPARE(browser.last(), QStringList{argument});
}

void TestCNewVersionInfo::browserStartFailure()
{
    // Points the launcher at a program that does not exist, so starting it cannot succeed.
    CExternalBrowser::setProgram(QStringLiteral("/nonexistent/tarvex-opener"));
    QObject parent;
    QProcess* process = CExternalBrowser::open(QUrl(kWebsite), &parent);
    // Restored right after open and before any check, so a failed check below cannot leave later
    // tests with the missing program.
    CExternalBrowser::setProgram(QStringLiteral("xdg-open"));

    // The caller keeps the process and learns of the failure from it.
    QVERIFY(process);
    // The start failure reaches the process only once control returns to the event loop, hence the
    // retrying compare.
    QTRY_COMPARE(process->error(), QProcess::FailedToStart);
    QCOMPARE(process->state(), QProcess::NotRunning);
}

void TestCNewVersionInfo::linkAndDownloadOpenBrowser()
{
    FakeBrowser browser;
    QVERIFY(browser.isValid());
    CNewVersionInfo dialog;
    const Form form(dialog);
    QVERIFY(form.complete());
    dialog.setVersion(QStringLiteral("4.60"));
    const QString downloadUrl = QStringLiteral("https://downloads.ovelia.example/tarvex-manager-4.60.tar.gz");
    dialog.setDownloadUrl(downloadUrl);
    dialog.showVersionInfo(true);
    dialog.show();
    // The dialog must be on screen so the text is laid out and a mouse click on the viewport is
    // delivered.
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // The HTML before any click, used below to show that following a link leaves the message in
    // place.
    const QString text = form.text->toHtml();

    // A real click on the link: the address goes to the browser and the message stays.
    const QPoint onLink = linkPosition(form.text);
    // Confirms the point lies on the anchor before clicking, so a layout change fails here rather
    // than as a missed click.
    QCOMPARE(form.text->anchorAt(onLink), kWebsite);
    QTest::mouseClick(form.text->viewport(), Qt::LeftButton, {}, onLink);
    // A QPointer turns null when its object is deleted; that is how the replacement below is
    // observed.
    QPointer<QProcess> first = dialog.linkProcess();
    QVERIFY(browser.finish(first));
    QCOMPARE(browser.last(), QStringList{kWebsite});
    QCOMPARE(form.text->toHtml(), text);
    QVERIFY(!dialog.downloadStarted());

    // A second link takes the place of the first, which has ended and goes.
    dialog.slotHyperlinkClicked(QUrl(QStringLiteral("http://example.com/notes")));
    QVERIFY(browser.finish(dialog.linkProcess()));
    QCOMPARE(browser.last(), QStringList{QStringLiteral("http://example.com/notes")});
    // The first process had ended, and it was deleted once the second link replaced it.
    QVERIFY(first.isNull());

    // A link that is not a web address never reaches the opener.
    QPointer<QProcess> kept = dialog.linkProcess();
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Refused to open")));
    dialog.slotHyperlinkClicked(QUrl(QStringLiteral("javascript:alert(1)")));
    QVERIFY(!dialog.linkProcess());
    // A refused link still drops the previous process, leaving the dialog with none.
    QVERIFY(kept.isNull());
    // The fake browser was not started for the refused link.
    QVERIFY(!browser.ran());

    // The download button opens the URL given to setDownloadUrl through its own process and marks
    // the download as started.
    form.download->click();
    QVERIFY(dialog.downloadStarted());
    QVERIFY(browser.finish(dialog.downloadProcess()));
    QCOMPARE(browser.last(), QStringList{downloadUrl});
}

void TestCNewVersionInfo::okClose_data()
{
    QTest::addColumn<bool>("link");
    QTest::addColumn<bool>("download");

    // Link and download are opened in that order, so a download row always has a link process too.
    QTest::newRow("nothing opened") << false << false;
    QTest::newRow("link only") << true << false;
    QTest::newRow("link and download") << true << true;
}

void TestCNewVersionInfo::okClose()
{
    QFETCH(bool, link);
    QFETCH(bool, download);

    FakeBrowser browser;
    QVERIFY(browser.isValid());
    CNewVersionInfo dialog;
    const Form form(dialog);
    QVERIFY(form.complete());
    dialog.setDownloadUrl(kWebsite);
    dialog.showVersionInfo(true);
    dialog.show();
    if (link)
        dialog.slotHyperlinkClicked(QUrl(kWebsite));
    QPointer<QProcess> linkProcess = dialog.linkProcess();
    // The short-circuit skips finish when no link was opened; linkProcess is null then.
    QVERIFY(!link || browser.finish(linkProcess));
    if (download)
        form.download->click();
    QPointer<QProcess> downloadProcess = dialog.downloadProcess();
    QVERIFY(!download || browser.finish(downloadProcess));

    form.ok->click();
    QVERIFY(!dialog.isVisible());
    // Once a download was started the processes stay; otherwise the dialog drops what it opened.
    QCOMPARE(linkProcess.isNull(), !download);
    QCOMPARE(dialog.linkProcess() == nullptr, !download);
    QCOMPARE(downloadProcess.isNull(), !download);
}

// The Update button only emits emitDownloadSoftwareOnly, once per click, and does not count as a
// started download.
void TestCNewVersionInfo::updateButton()
{
    CNewVersionInfo dialog;
    const Form form(dialog);
    QVERIFY(form.complete());
    QSignalSpy requests(&dialog, &CNewVersionInfo::emitDownloadSoftwareOnly);

    form.update->click();
    QCOMPARE(requests.count(), 1);
    QVERIFY(!dialog.downloadStarted());
}

void TestCNewVersionInfo::handOver_data()
{
    QTest::addColumn<QString>("download"); // "deb", "ar archive", "other", "missing"
    QTest::addColumn<QString>("digest");   // "right", "upper case", "wrong", "none"
    QTest::addColumn<QString>("opener");   // "takes it", "refuses", "keeps running", "none"
    QTest::addColumn<int>("language");
    QTest::addColumn<CInstallerHandOver::Outcome>("outcome");
    QTest::addColumn<QStringList>("phrases"); // in the message; {file} stands for the kept package

    using O = CInstallerHandOver::Outcome;
    // The placeholder the test replaces with the kept package's path before searching the message.
    const QString file = QStringLiteral("{file}");
    // The manual install command the message must give when the opener refuses or is absent.
    const QString command = QStringLiteral("sudo apt install {file}");
    QTest::newRow("handed over") << "deb" << "right" << "takes it" << 1 << O::HandedOver
                                 << QStringList{"package installer", file};
    QTest::newRow("digest in capitals") << "deb" << "upper case" << "takes it" << 2 << O::HandedOver
                                        << QStringList{QString::fromUtf8("Le paquet est conservé ici"), file};
    // An opener still running when the wait ends counts as handed over.
    QTest::newRow("opener still running") << "deb" << "right" << "keeps running" << 1 << O::HandedOver
                                           << QStringList{file};
    QTest::newRow("opener refuses") << "deb" << "right" << "refuses" << 1 << O::OpenerFailed
                                    << QStringList{"opener ended with code 4: no method for this file", file, command};
    QTest::newRow("opener refuses, Russian") << "deb" << "right" << "refuses" << 3 << O::OpenerFailed
                                             << QStringList{QString::fromUtf8("opener завершился с кодом 4"), command};
    QTest::newRow("no opener") << "deb" << "right" << "none" << 4 << O::NoOpener
                               << QStringList{QString::fromUtf8("请打开终端"), file, command};
    // A mismatching digest, a missing digest, a file that is no package and an unreadable download
    // all stop before anything is kept or opened.
    QTest::newRow("wrong digest") << "deb" << "wrong" << "takes it" << 1 << O::WrongDigest
                                  << QStringList{"not the one", "Nothing was installed"};
    QTest::newRow("no digest") << "deb" << "none" << "takes it" << 1 << O::NoDigest << QStringList{"no SHA-256"};
    QTest::newRow("not a package") << "other" << "right" << "takes it" << 1 << O::NotDebPackage
                                   << QStringList{"not a Debian package"};
    // A static library is an ar archive too.
    QTest::newRow("ar archive, no package") << "ar archive" << "right" << "takes it" << 1 << O::NotDebPackage
                                            << QStringList{"not a Debian package"};
    // The message must carry the read error's text in parentheses.
    QTest::newRow("download missing") << "missing" << "right" << "takes it" << 1 << O::NotRead
                                      << QStringList{"could not be read (", "No such file"};
}

void TestCNewVersionInfo::handOver()
{
    QFETCH(QString, download);
    QFETCH(QString, digest);
    QFETCH(QString, opener);
    QFETCH(int, language);
    QFETCH(CInstallerHandOver::Outcome, outcome);
    QFETCH(QStringList, phrases);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The package bytes by default. The other row replaces them with a shell script; the ar
    // archive row uses an archive whose first member is not debian-binary.
    QByteArray bytes = debPackage();
    if (download == QLatin1String("other"))
        bytes = QByteArray("#!/bin/sh\necho installed\n");
    if (download == QLatin1String("ar archive"))
        bytes = QByteArray("!<arch>\nlibtarvex.o/    0           0     0     644     4         `\nELF\n");
    // The download's own name does not matter: the kept copy is named from the source URL, here
    // tarvex-manager_4.60_amd64.deb.
    const QString downloaded = dir.filePath(QStringLiteral("copynewtarvex.bat"));
    // For the missing row no file is written, so reading it fails.
    if (download != QLatin1String("missing")) {
        QFile file(downloaded);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    QString sha256 = sha256Of(bytes);
    if (digest == QLatin1String("upper case"))
        sha256 = QStringLiteral("  ") + sha256.toUpper() + QStringLiteral("\n");
    if (digest == QLatin1String("wrong"))
        sha256 = sha256Of(bytes + "x");
    if (digest == QLatin1String("none"))
        sha256.clear();

    // The kept package goes to an updates folder under the temporary directory; the permission
    // checks below expect the hand-over to create it.
    CInstallerHandOver handOver(dir.filePath(QStringLiteral("updates")));
    handOver.setLanguage(language);
    // Long enough for a refusal to come in on a busy machine, except where the opener is meant to outlast it.
    handOver.setOpenerWait(opener == QLatin1String("keeps running") ? 300 : 8000);
    // The none row points at a file that does not exist. The refuses opener exits with 4; the
    // keeps running opener sleeps one second and then exits with 0.
    handOver.setOpener(opener == QLatin1String("none")
                           ? dir.filePath(QStringLiteral("no-such-opener"))
                           : writeOpener(dir.path(), opener == QLatin1String("refuses") ? 4 : 0,
                                         QStringLiteral("no method for this file"),
                                         opener == QLatin1String("keeps running") ? 1 : 0));
    QSignalSpy finished(&handOver, &CInstallerHandOver::emitFinished);
    // start returns true when it takes the job; the result arrives later through emitFinished.
    QVERIFY(handOver.start(downloaded, sha256,
                           QUrl(QStringLiteral("https://updates.ovelia.example/dl/tarvex-manager_4.60_amd64.deb"))));
    QVERIFY(handOver.isBusy());
    QVERIFY(finished.wait(10000));
    QVERIFY(!handOver.isBusy());

    // emitFinished carries the outcome, the message and the kept path, in that order.
    const auto got = finished.first().at(0).value<CInstallerHandOver::Outcome>();
    const QString text = finished.first().at(1).toString();
    const QString saved = finished.first().at(2).toString();
    QCOMPARE(got, outcome);
    const QString package = dir.filePath(QStringLiteral("updates/tarvex-manager_4.60_amd64.deb"));
    for (const QString& phrase : phrases) {
        const QString expected = QString(phrase).replace(QLatin1String("{file}"), package);
        QVERIFY2(text.contains(expected), qPrintable(text + QStringLiteral("\n-- lacks: ") + expected));
    }

    // The three outcomes in which the download passed every check and a copy was kept.
    const bool checked = outcome == CInstallerHandOver::Outcome::HandedOver ||
                         outcome == CInstallerHandOver::Outcome::OpenerFailed ||
                         outcome == CInstallerHandOver::Outcome::NoOpener;
    QCOMPARE(saved, checked ? package : QString());
    QCOMPARE(QFile::exists(package), checked);
    // The opener has the checked copy, never the download: only what passed the checks reaches it.
    QFile opened(dir.filePath(QStringLiteral("opened")));
    const bool ran = opened.open(QIODevice::ReadOnly);
    // The opener runs only on a kept copy and only when it exists; the opened file is its trace.
    QCOMPARE(ran, checked && opener != QLatin1String("none"));
    if (ran) {
        // The script may not have written its line yet when the file is opened, so the size is
        // polled first.
        QTRY_VERIFY(opened.size() > 0);
        // Exactly one argument reaches the opener: the kept package's path.
        QCOMPARE(opened.readAll(), (package + QLatin1Char('\n')).toUtf8());
    }
    if (!checked)
        return;
    // Kept owner-only, in an owner-only folder, and not executable: it is for the installer to read.
    QFile kept(package);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), bytes);
    // In QFileDevice::Permissions, 0x7077 covers the owner, group and other bits and leaves out
    // the bits for the current user.
    const QFileDevice::Permissions everyone(0x7077);
    // The copy allows only owner read and write.
    QCOMPARE(kept.permissions() & everyone, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // The folder allows owner read, write and execute, and nothing to group or others.
    QCOMPARE(QFileInfo(dir.filePath(QStringLiteral("updates"))).permissions() & everyone,
             QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // An opener left running is let be, and goes once it has ended.
    QTRY_VERIFY_WITH_TIMEOUT(handOver.findChildren<QProcess*>().isEmpty(), 5000);
}

// A desktop without xdg-utils: GNOME's own opener takes the package.
void TestCNewVersionInfo::handOverWithoutXdgOpen()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The only program on the PATH set below is this script, named gio, so no xdg-open can be
    // found.
    QVERIFY(!writeOpener(dir.path(), 0, QString(), 0, QStringLiteral("gio")).isEmpty());
    const QByteArray bytes = debPackage();
    QFile download(dir.filePath(QStringLiteral("download")));
    QVERIFY(download.open(QIODevice::WriteOnly));
    download.write(bytes);
    download.close();

    const QByteArray path = qgetenv("PATH");
    // PATH holds only the temporary folder during start and the wait. The script still runs,
    // because its first line names /bin/sh by absolute path.
    qputenv("PATH", QFile::encodeName(dir.path()));
    CInstallerHandOver handOver(dir.filePath(QStringLiteral("updates")));
    QSignalSpy finished(&handOver, &CInstallerHandOver::emitFinished);
    QVERIFY(handOver.start(download.fileName(), sha256Of(bytes), QUrl(QStringLiteral("https://u.example/t.deb"))));
    const bool told = finished.wait(10000);
    // Restored before checking, so a timed-out wait does not leave PATH changed for later tests.
    qputenv("PATH", path);
    QVERIFY(told);

    QCOMPARE(finished.first().at(0).value<CInstallerHandOver::Outcome>(), CInstallerHandOver::Outcome::HandedOver);
    QFile opened(dir.filePath(QStringLiteral("opened")));
    QVERIFY(opened.open(QIODevice::ReadOnly));
    // gio receives open and then the kept package, named t.deb after the source URL.
    QCOMPARE(opened.readAll(), "open\n" + QFile::encodeName(dir.filePath(QStringLiteral("updates/t.deb"))) + '\n');
}

void TestCNewVersionInfo::handOverOneAtATime()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    CInstallerHandOver handOver(dir.path());
    // Before any setLanguage the title is English.
    QCOMPARE(handOver.title(), QStringLiteral("Software update"));
    handOver.setLanguage(3);
    // 9 is not a known code and is ignored, so the language stays 3.
    handOver.setLanguage(9);
    QCOMPARE(handOver.language(), 3);
    QCOMPARE(handOver.title(), QString::fromUtf8("Обновление программы"));

    QSignalSpy finished(&handOver, &CInstallerHandOver::emitFinished);
    const QUrl source(QStringLiteral("https://updates.ovelia.example/a.deb"));
    // A missing download with no digest is still accepted as a job. Only one-at-a-time handling is
    // checked here, not the outcome.
    QVERIFY(handOver.start(dir.filePath(QStringLiteral("missing")), QString(), source));
    // A second start while the first job is busy is refused and adds no second finished signal.
    QVERIFY(!handOver.start(dir.filePath(QStringLiteral("missing")), QString(), source));
    QVERIFY(finished.wait());
    QCOMPARE(finished.count(), 1);
    // Once the first job has finished, a new one is accepted.
    QVERIFY(handOver.start(dir.filePath(QStringLiteral("missing")), QString(), source));
    QVERIFY(finished.wait());
}

// Names come from the last path segment after decoding. .deb is kept or appended and its case
// lowered; blanks, quotes and semicolons become underscores; decoded slashes cut the name to its
// last part; leading dashes and dots are dropped; no segment gives tarvex-manager-update.deb.
void TestCNewVersionInfo::packageFileName_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("name");

    QTest::newRow("package") << "https://u.example/dl/tarvex-manager_4.60_amd64.deb"
                             << "tarvex-manager_4.60_amd64.deb";
    QTest::newRow("no suffix") << "https://u.example/dl/tarvex-4.60" << "tarvex-4.60.deb";
    QTest::newRow("upper-case suffix") << "https://u.example/dl/T.DEB" << "T.deb";
    QTest::newRow("blanks and quotes") << "https://u.example/dl/a%20b'c;d.deb" << "a_b_c_d.deb";
    QTest::newRow("encoded slashes") << "https://u.example/dl/..%2F..%2Fbin%2Fsh" << "sh.deb";
    QTest::newRow("option-like") << "https://u.example/dl/--install.deb" << "install.deb";
    QTest::newRow("hidden") << "https://u.example/dl/.profile" << "profile.deb";
    QTest::newRow("no name") << "https://u.example/" << "tarvex-manager-update.deb";
}

void TestCNewVersionInfo::packageFileName()
{
    QFETCH(QString, source);
    QFETCH(QString, name);

    QCOMPARE(CInstallerHandOver::packageFileName(QUrl(source)), name);
}

// QTEST_MAIN supplies a main that creates the application object and runs every test slot. The moc
// include supplies the meta-object for the class declared in this source file.
QTEST_MAIN(TestCNewVersionInfo)
#include "testCNewVersionInfo.moc"
