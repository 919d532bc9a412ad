#include "CExternalBrowser.h"
#include "CNewVersionInfo.h"
#include "FakeBrowser.h"

#include <QFile>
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
const QString kWebsite = QStringLiteral("https://www.ovelia.example/tarvex-manager");
const QString kWebsiteText = QStringLiteral("www.ovelia.example");

// The dialog's widgets, found by the names the main window and the translations rely on.
struct Form
{
    explicit Form(const CNewVersionInfo& dialog)
        : text(dialog.findChild<QTextBrowser*>(QStringLiteral("textBrowser_newVersionInfo"))),
          download(dialog.findChild<QPushButton*>(QStringLiteral("Push_onDownload"))),
          update(dialog.findChild<QPushButton*>(QStringLiteral("push_onUpdate"))),
          ok(dialog.findChild<QPushButton*>(QStringLiteral("Push_onOK")))
    {
    }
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
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment) {
            const QTextCharFormat format = fragment.fragment().charFormat();
            if (format.isAnchor())
                targets << format.anchorHref();
        }
    }
    return targets;
}

// A point on the link in the text browser, in its viewport's coordinates.
QPoint linkPosition(QTextBrowser* browser)
{
    QTextCursor cursor = browser->document()->find(kWebsiteText);
    if (cursor.isNull())
        return {};
    cursor.setPosition(cursor.selectionStart() + 2);
    return browser->cursorRect(cursor).center();
}
} // namespace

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
};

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
    if (running == QLatin1String("4.51"))
        QCOMPARE(CNewVersionInfo::isNewer(catalogue), newer);
}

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

    const QPixmap background(QStringLiteral(":/images/version_ovelia.png"));
    QVERIFY(!background.isNull());
    QVERIFY(dialog.autoFillBackground());
    QCOMPARE(dialog.palette().brush(QPalette::Window).texture().size(), background.size());
}

void TestCNewVersionInfo::versionText_data()
{
    QTest::addColumn<int>("language");
    QTest::addColumn<bool>("newer");
    QTest::addColumn<QString>("phrase"); // empty: the previous text stays
    QTest::addColumn<int>("leadingBreaks");

    QTest::newRow("English, newer") << 1 << true << "Please visit our website" << 2;
    QTest::newRow("English, latest") << 1 << false << "You have the lastest version." << 1;
    QTest::newRow("French, newer") << 2 << true << "Veuillez visiter notre site web" << 2;
    QTest::newRow("French, latest") << 2 << false << QString::fromUtf8("Vous avez la dernière version.") << 1;
    QTest::newRow("Russian, newer") << 3 << true << QString::fromUtf8("посетите наш веб-сайт") << 0;
    QTest::newRow("Russian, latest") << 3 << false << QString::fromUtf8("У вас установлена последняя версия") << 0;
    QTest::newRow("Chinese, newer") << 4 << true << QString::fromUtf8("请访问我们的网页") << 2;
    QTest::newRow("Chinese, latest") << 4 << false << QString::fromUtf8("你已安装最新版本") << 1;
    QTest::newRow("unknown, newer") << 7 << true << QString() << 0;
    QTest::newRow("unknown, latest") << 7 << false << QString() << 0;
}

void TestCNewVersionInfo::versionText()
{
    QFETCH(int, language);
    QFETCH(bool, newer);
    QFETCH(QString, phrase);
    QFETCH(int, leadingBreaks);

    CNewVersionInfo dialog;
    const Form form(dialog);
    QVERIFY(form.complete());
    // The button starts the other way round, so a visibility that is not set shows.
    form.download->setVisible(!newer);
    form.text->setPlainText(QStringLiteral("previous"));
    dialog.slotSetLanguage(language);
    dialog.setVersion(QStringLiteral("4.60"));

    dialog.showVersionInfo(newer);
    QCOMPARE(form.download->isVisibleTo(&dialog), newer);
    const QString plain = form.text->toPlainText();
    if (phrase.isEmpty()) {
        QCOMPARE(plain, QStringLiteral("previous"));
        return;
    }
    QVERIFY2(plain.contains(phrase), qPrintable(plain));
    // The line breaks survive as breaks, not as the spaces rich text would make of them.
    int breaks = 0;
    while (breaks < plain.size() && plain.at(breaks) == QLatin1Char('\n'))
        ++breaks;
    QCOMPARE(breaks, leadingBreaks);
    QCOMPARE(plain.at(breaks).isSpace(), false);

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

    QVERIFY2(form.text->toPlainText().contains(version), qPrintable(form.text->toPlainText()));
    QCOMPARE(links(form.text->document()), QStringList{kWebsite});
}

void TestCNewVersionInfo::language_data()
{
    QTest::addColumn<int>("language");
    QTest::addColumn<QString>("title"); // "stale": left as it was
    QTest::addColumn<QString>("image");

    QTest::newRow("English") << 1 << "New Version" << ":/images/English/Download.png";
    QTest::newRow("French") << 2 << "Nouvelle Version" << ":/images/French/Download_Fr.png";
    QTest::newRow("Russian") << 3 << QString::fromUtf8("новая версия") << ":/images/Russian/Download_Ru.png";
    QTest::newRow("Chinese") << 4 << "Nouvelle Version" << ":/images/English/Download_Fr.png";
    QTest::newRow("unknown") << 0 << "stale" << QString();
}

void TestCNewVersionInfo::language()
{
    QFETCH(int, language);
    QFETCH(QString, title);
    QFETCH(QString, image);

    CNewVersionInfo dialog;
    const Form form(dialog);
    QVERIFY(form.complete());
    dialog.setWindowTitle(QStringLiteral("stale"));
    form.ok->setText(QStringLiteral("OK"));
    form.ok->setIcon(QIcon());

    dialog.slotSetLanguage(language);
    QCOMPARE(dialog.language(), language);
    QCOMPARE(dialog.windowTitle(), title);

    const QPixmap ok(QStringLiteral(":/images/English/ok.png"));
    QVERIFY(!ok.isNull());
    QVERIFY(form.ok->text().isEmpty());
    QVERIFY(!form.ok->icon().isNull());
    QCOMPARE(form.ok->iconSize(), ok.size());
    if (image.isEmpty())
        return;
    const QPixmap download(image);
    QVERIFY(!download.isNull());
    QVERIFY(form.download->text().isEmpty());
    QVERIFY(!form.download->icon().isNull());
    QCOMPARE(form.download->iconSize(), download.size());
    QCOMPARE(form.download->icon().pixmap(download.size()).toImage(), download.toImage());
}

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

    QProcess* process = CExternalBrowser::open(QUrl(url), &parent);
    if (argument.isEmpty()) {
        QVERIFY(!process);
        QVERIFY(parent.findChildren<QProcess*>().isEmpty());
        QVERIFY(!browser.ran());
        return;
    }
    QVERIFY(process);
    QCOMPARE(process->parent(), &parent);
    QCOMPARE(process->openMode(), QIODevice::ReadWrite);
    QVERIFY(browser.finish(process));
    QCOMPARE(browser.last(), QStringList{argument});
}

void TestCNewVersionInfo::browserStartFailure()
{
    CExternalBrowser::setProgram(QStringLiteral("/nonexistent/tarvex-opener"));
    QObject parent;
    QProcess* process = CExternalBrowser::open(QUrl(kWebsite), &parent);
    CExternalBrowser::setProgram(QStringLiteral("xdg-open"));

    // The caller keeps the process and learns of the failure from it.
    QVERIFY(process);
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
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    const QString text = form.text->toHtml();

    // A real click on the link: the address goes to the browser and the message stays.
    const QPoint onLink = linkPosition(form.text);
    QCOMPARE(form.text->anchorAt(onLink), kWebsite);
    QTest::mouseClick(form.text->viewport(), Qt::LeftButton, {}, onLink);
    QPointer<QProcess> first = dialog.linkProcess();
    QVERIFY(browser.finish(first));
    QCOMPARE(browser.last(), QStringList{kWebsite});
    QCOMPARE(form.text->toHtml(), text);
    QVERIFY(!dialog.downloadStarted());

    // A second link takes the place of the first, which has ended and goes.
    dialog.slotHyperlinkClicked(QUrl(QStringLiteral("http://example.com/notes")));
    QVERIFY(browser.finish(dialog.linkProcess()));
    QCOMPARE(browser.last(), QStringList{QStringLiteral("http://example.com/notes")});
    QVERIFY(first.isNull());

    // A link that is not a web address never reaches the opener.
    QPointer<QProcess> kept = dialog.linkProcess();
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Refused to open")));
    dialog.slotHyperlinkClicked(QUrl(QStringLiteral("javascript:alert(1)")));
    QVERIFY(!dialog.linkProcess());
    QVERIFY(kept.isNull());
    QVERIFY(!browser.ran());

    form.download->click();
    QVERIFY(dialog.downloadStarted());
    QVERIFY(browser.finish(dialog.downloadProcess()));
    QCOMPARE(browser.last(), QStringList{downloadUrl});
}

void TestCNewVersionInfo::okClose_data()
{
    QTest::addColumn<bool>("link");
    QTest::addColumn<bool>("download");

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

QTEST_MAIN(TestCNewVersionInfo)
#include "testCNewVersionInfo.moc"
