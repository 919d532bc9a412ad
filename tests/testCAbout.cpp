/*
 * Tests the About dialog. Each language switch must set its title, version label and notice with
 * its licence lines, while unknown language numbers are ignored. It also checks the image-only OK
 * button that closes the dialog, and its placement and modality when shown against a main-window
 * rectangle. By grabbing the rendered dialog, it checks that the background image fills it and
 * that its logo band stays uncovered. Widgets are found by object name through Form, and rendered
 * pixels are compared with a scaled copy of the resource image within a per-channel tolerance.
 */
#include "CAbout.h"

#include <QColor>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPalette>
#include <QPixmap>
#include <QPushButton>
#include <QRect>
#include <QTest>
#include <QTextEdit>

#include <cstdlib>

namespace {
// When this resource is absent the image loads as null, and the background test then expects the
// plain window colour instead.
const QString kBackground = QStringLiteral(":/images/credit_ovelia.png");

// One marker of each language's notice; a notice carries its own and none of the others.
const QStringList kMarkers = {QStringLiteral("All rights reserved"), QString::fromUtf8("Tous droits réservés"),
                              QString::fromUtf8("Все права защищены")};

// The dialog's widgets, found by the names the translations rely on.
struct Form
{
    // findChild gives null when no child has that name and type; complete() reports this before
    // any widget is used.
    explicit Form(const CAbout& dialog)
        : ok(dialog.findChild<QPushButton*>(QStringLiteral("push_OK"))),
          version(dialog.findChild<QLabel*>(QStringLiteral("label_versionDate"))),
          credit(dialog.findChild<QTextEdit*>(QStringLiteral("textEdit_credit")))
    {
    }
    bool complete() const { return ok && version && credit; }

    QPushButton* ok;
    QLabel* version;
    QTextEdit* credit;
};

bool near(QColor a, QColor b)
{
    // A pixel passes when each channel is within 24 of the expected value: for example, red 100
    // against 124 passes, and against 125 fails.
    const int tolerance = 24;
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}
} // namespace

class TestCAbout : public QObject
{
    Q_OBJECT

private slots:
    void language_data();
    void language();
    void unknownLanguageChangesNothing_data();
    void unknownLanguageChangesNothing();
    void okButton();
    void showAt_data();
    void showAt();
    void backgroundFillsDialog();
    void logoStaysClear();
};

void TestCAbout::language_data()
{
    QTest::addColumn<int>("language");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("marker");
    QTest::addColumn<QString>("version");

    // Languages 1, 2 and 3 are English, French and Russian, and 4 is expected to give the English
    // texts too.
    QTest::newRow("English") << 1 << "About Ovelia Tarvex Manager" << kMarkers[0] << "Version 4.51";
    QTest::newRow("French") << 2 << QString::fromUtf8("À propos de Ovelia Tarvex Manager") << kMarkers[1]
                            << "Version 4.51";
    QTest::newRow("Russian") << 3 << QString::fromUtf8("О программе Ovelia Tarvex Manager") << kMarkers[2]
                             << QString::fromUtf8("Версия 4.51");
    QTest::newRow("4 shows English") << 4 << "About Ovelia Tarvex Manager" << kMarkers[0] << "Version 4.51";
}

void TestCAbout::language()
{
    QFETCH(int, language);
    QFETCH(QString, title);
    QFETCH(QString, marker);
    QFETCH(QString, version);

    CAbout dialog;
    const Form form(dialog);
    QVERIFY(form.complete());
    // Start from another language, so every row really switches.
    dialog.slotSetLanguage(language == 2 ? 3 : 2);
    dialog.slotSetLanguage(language);

    QCOMPARE(dialog.language(), language);
    QCOMPARE(dialog.windowTitle(), title);
    QCOMPARE(form.version->text(), version);
    QVERIFY(form.credit->isReadOnly());

    const QString notice = form.credit->toPlainText();
    for (const QString& other : kMarkers)
        QCOMPARE(notice.contains(other), other == marker);
    const QString copyright = language == 3 ? QStringLiteral("©") : QStringLiteral("Copyright");
    for (const QString& expected :
         {copyright, QStringLiteral("Ovelia Tarvex Manager 4.51"), QStringLiteral("Qt"), QStringLiteral("LGPL v3"),
          QStringLiteral("Qt WebEngine"), QStringLiteral("Chromium"), QStringLiteral("BSD"), QStringLiteral("OpenSSL"),
          QStringLiteral("Apache"), QStringLiteral("libusb"), QStringLiteral("LGPL v2.1"), QStringLiteral("jsoncpp"), QStringLiteral("MIT"),
          QStringLiteral("tinyxml2"), QStringLiteral("zlib")})
        QVERIFY2(notice.contains(expected), qPrintable(expected));
}

void TestCAbout::unknownLanguageChangesNothing_data()
{
    QTest::addColumn<int>("language");

    QTest::newRow("0") << 0;
    QTest::newRow("7") << 7;
}

void TestCAbout::unknownLanguageChangesNothing()
{
    QFETCH(int, language);

    CAbout dialog;
    const Form form(dialog);
    QVERIFY(form.complete());
    dialog.slotSetLanguage(3);
    const QString title = dialog.windowTitle();
    const QString notice = form.credit->toPlainText();

    // 0 and 7 lie outside the numbers the dialog accepts, so title, notice, version and language
    // must all stay Russian.
    dialog.slotSetLanguage(language);
    QCOMPARE(dialog.language(), 3);
    QCOMPARE(dialog.windowTitle(), title);
    QCOMPARE(form.credit->toPlainText(), notice);
    QCOMPARE(form.version->text(), QString::fromUtf8("Версия 4.51"));
}

void TestCAbout::okButton()
{
    CAbout dialog;
    const Form form(dialog);
    QVERIFY(form.complete());

    const QPixmap image(QStringLiteral(":/images/English/ok.png"));
    QVERIFY(!image.isNull());
    // The button shows only an image, sized to the English ok.png.
    QVERIFY(form.ok->text().isEmpty());
    QVERIFY(!form.ok->icon().isNull());
    QCOMPARE(form.ok->iconSize(), image.size());

    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // The click comes after the window is exposed, so it reaches a visible button, and it must
    // hide the dialog.
    QTest::mouseClick(form.ok, Qt::LeftButton);
    QVERIFY(!dialog.isVisible());
}

void TestCAbout::showAt_data()
{
    QTest::addColumn<QRect>("mainWindow");
    QTest::addColumn<QPoint>("expected");

    // The dialog goes a quarter of the width and a third of the height into the main window. Even:
    // 100 + 1000/4 = 350 and 80 + 600/3 = 280. Odd: 10 + 803/4 = 210 and 20 + 605/3 = 221.
    QTest::newRow("even") << QRect(100, 80, 1000, 600) << QPoint(350, 280);
    // Quarters and thirds round down.
    QTest::newRow("odd") << QRect(10, 20, 803, 605) << QPoint(210, 221);
}

void TestCAbout::showAt()
{
    QFETCH(QRect, mainWindow);
    QFETCH(QPoint, expected);

    CAbout dialog;
    // The dialog is not modal until showAt makes it so.
    QVERIFY(!dialog.isModal());
    dialog.showAt(mainWindow);

    QVERIFY(dialog.isVisible());
    QVERIFY(dialog.isModal());
    QCOMPARE(dialog.pos(), expected);
}

// The corners lie in the layout's margins, where only the background shows: the image stretched over the
// whole dialog at any size, or the plain window colour while the image is not among the resources.
void TestCAbout::backgroundFillsDialog()
{
    CAbout dialog;
    const QImage source(kBackground);
    // Whether the image loads must match whether the resource exists, so an unreadable image
    // cannot pass as an absent one.
    QCOMPARE(source.isNull(), !QFile::exists(kBackground));

    // Two sizes prove that the image stretches with the dialog rather than fitting one fixed size.
    for (const QSize size : {QSize(560, 380), QSize(800, 500)}) {
        dialog.resize(size);
        const QImage shown = dialog.grab().toImage();
        QCOMPARE(shown.size(), size);
        const QImage expected =
            source.isNull() ? QImage() : source.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        for (const QPoint corner : {QPoint(2, 2), QPoint(size.width() - 3, size.height() - 3)}) {
            const QColor want =
                expected.isNull() ? dialog.palette().color(QPalette::Window) : QColor(expected.pixel(corner));
            QVERIFY2(near(shown.pixelColor(corner), want), qPrintable(QStringLiteral("%1x%2 at (%3, %4)")
                                                                          .arg(size.width())
                                                                          .arg(size.height())
                                                                          .arg(corner.x())
                                                                          .arg(corner.y())));
        }
    }
}

// The image's top band (its first 85 of 380 rows) carries the maker's logo: at any size the notice starts below
// it, and the logo shows as drawn, not covered.
void TestCAbout::logoStaysClear()
{
    const QImage source(kBackground);
    if (source.isNull())
        QSKIP("the credit image is not among the resources");
    CAbout dialog;
    const Form form(dialog);
    QVERIFY(form.complete());

    for (const QSize size : {QSize(560, 380), QSize(800, 500), QSize(480, 600)}) {
        dialog.resize(size);
        const QImage shown = dialog.grab().toImage();
        // Rounds 85/380 of the height up: for example, 380 gives 85, 500 gives 112 and 600 gives
        // 135.
        const int band = (size.height() * 85 + 379) / 380;
        QVERIFY2(form.credit->geometry().top() >= band,
                 qPrintable(QStringLiteral("%1 at %2").arg(form.credit->geometry().top()).arg(size.height())));
        const QImage expected = source.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        // The logo's mark and its name, in the image's coordinates.
        for (const QPoint inImage : {QPoint(40, 30), QPoint(62, 55), QPoint(100, 45)}) {
            // Scales the image point to the dialog's size: for example, at 800x500, (40, 30) maps
            // to (57, 39).
            const QPoint at(inImage.x() * size.width() / 560, inImage.y() * size.height() / 380);
            QVERIFY2(near(shown.pixelColor(at), QColor(expected.pixel(at))),
                     qPrintable(QStringLiteral("%1x%2 at (%3, %4)")
                                    .arg(size.width())
                                    .arg(size.height())
                                    .arg(at.x())
                                    .arg(at.y())));
        }
    }
}

// The moc include below is needed because the Q_OBJECT class is declared in this source file.
QTEST_MAIN(TestCAbout)
#include "testCAbout.moc"
