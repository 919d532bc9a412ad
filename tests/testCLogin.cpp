/*
 * Drives the CLogin dialog through its widgets and slots and checks the signals it emits. Form
 * looks up the dialog's child widgets by object name, and each test checks that every lookup
 * succeeded before it uses any pointer. Typing a password and pressing OK emits emitLoginRequest
 * with the e-mail and a digest, and the digest is then left in the password edit. slotLoadLogin
 * fills the edits from stored values. slotLoginValidate turns the server's XML answer into
 * emitSaveLogin or emitLoginFailed. slotSetLanguage sets the labels, the window title and the OK
 * button.
 */
#include "CLogin.h"

#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

namespace {
// Every request comparison expects this e-mail as its first argument.
const QString kEmail = QStringLiteral("user@example.com");
// MD5 of "password" and of "secret".
const QString kPasswordDigest = QStringLiteral("5f933566e6a228758725650790720349");
const QString kSecretDigest = QStringLiteral("5eb65d433a752f20d1da4eb86c784c8a");

// The dialog's widgets, found by the names the main window and the translations rely on.
struct Form
{
    // findChild returns null when no child has that name and type, so a renamed or retyped widget
    // makes complete() false instead of crashing a test.
    explicit Form(const CLogin& dialog)
        : email(dialog.findChild<QLineEdit*>(QStringLiteral("lineEdit_username"))),
          password(dialog.findChild<QLineEdit*>(QStringLiteral("lineEdit_password"))),
          emailLabel(dialog.findChild<QLabel*>(QStringLiteral("textLabel_email"))),
          passwordLabel(dialog.findChild<QLabel*>(QStringLiteral("textLabel_password"))),
          message(dialog.findChild<QLabel*>(QStringLiteral("textLabel_loginMsg"))),
          ok(dialog.findChild<QPushButton*>(QStringLiteral("Push_onOK")))
    {
    }
    // Each test verifies this before dereferencing any of the six pointers.
    bool complete() const { return email && password && emailLabel && passwordLabel && message && ok; }

    // The widgets are children owned by the dialog, so a Form must not outlive the dialog it was
    // built from.
    QLineEdit* email;
    QLineEdit* password;
    QLabel* emailLabel;
    QLabel* passwordLabel;
    QLabel* message;
    QPushButton* ok;
};
} // namespace

// QTest runs each slot once for every row added by its matching _data function, on a fresh dialog
// each time.
class TestCLogin : public QObject
{
    Q_OBJECT

private slots:
    void okSendsDigestOfTypedPassword_data();
    void okSendsDigestOfTypedPassword();
    void storedLogin_data();
    void storedLogin();
    void answer_data();
    void answer();
    void language_data();
    void language();
};

// Each row gives two passwords and their expected digests. The second password is typed after a
// digest is already in the edit, so a freshly typed value must be digested again.
void TestCLogin::okSendsDigestOfTypedPassword_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("firstDigest");
    QTest::addColumn<QString>("second");
    QTest::addColumn<QString>("secondDigest");

    QTest::newRow("ascii") << "password" << kPasswordDigest << "secret" << kSecretDigest;
    // The server digests the Latin-1 bytes: "ä" is one byte 0xe4, not UTF-8's two.
    QTest::newRow("latin-1") << QString::fromUtf8("pässwort") << "d2feeb85d0eddfa18121547111b1400a"
                             << "password" << kPasswordDigest;
}

// Traced for the "ascii" row: typing "password" and pressing OK sends 5f4dcc3b... and leaves it in
// the edit. A second OK sends 5f4dcc3b... again. Typing "secret" then sends 5ebe2294....
void TestCLogin::okSendsDigestOfTypedPassword()
{
    QFETCH(QString, first);
    QFETCH(QString, firstDigest);
    QFETCH(QString, second);
    QFETCH(QString, secondDigest);

    CLogin dialog;
    const Form form(dialog);
    QVERIFY(form.complete());
    // After OK the edit holds the digest, so the masked echo mode also covers that text.
    QCOMPARE(form.password->echoMode(), QLineEdit::Password);
    // The spy exists before the first click, so request 0 is the first OK.
    QSignalSpy requests(&dialog, &CLogin::emitLoginRequest);

    form.email->setText(kEmail);
    form.password->setText(first);
    form.ok->click();
    QCOMPARE(requests.count(), 1);
    QCOMPARE(requests.at(0), (QVariantList{kEmail, firstDigest}));
    // The test relies on this write-back for its next step: the next OK sees digest text rather
    // than the typed password.
    QCOMPARE(form.password->text(), firstDigest);

    // OK again without typing: the digest in the edit is sent as it is, not digested once more.
    form.ok->click();
    QCOMPARE(requests.count(), 2);
    QCOMPARE(requests.at(1), (QVariantList{kEmail, firstDigest}));

    form.password->setText(second);
    form.ok->click();
    QCOMPARE(requests.count(), 3);
    QCOMPARE(requests.at(2), (QVariantList{kEmail, secondDigest}));
}

// Only a row where both values are non-empty expects a request. An empty QString in either column
// expects none.
void TestCLogin::storedLogin_data()
{
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("digest");
    QTest::addColumn<bool>("sent");

    QTest::newRow("e-mail and digest") << kEmail << kPasswordDigest << true;
    QTest::newRow("no e-mail") << QString() << kPasswordDigest << false;
    QTest::newRow("no digest") << kEmail << QString() << false;
}

void TestCLogin::storedLogin()
{
    QFETCH(QString, email);
    QFETCH(QString, digest);
    QFETCH(bool, sent);

    CLogin dialog;
    const Form form(dialog);
    QVERIFY(form.complete());
    QSignalSpy requests(&dialog, &CLogin::emitLoginRequest);

    // The dialog stays hidden, both edits receive the given values even when one is empty, and a
    // request goes out without any click.
    dialog.slotLoadLogin(email, digest);
    QVERIFY(!dialog.isVisible());
    QCOMPARE(form.email->text(), email);
    QCOMPARE(form.password->text(), digest);
    QCOMPARE(requests.count(), sent ? 1 : 0);
    // When nothing was sent, there is no request to inspect or repeat.
    if (!sent)
        return;
    QCOMPARE(requests.at(0), (QVariantList{email, digest}));

    // Opening the dialog later and pressing OK keeps the stored digest.
    form.ok->click();
    // The loaded digest goes out unchanged, just like a digest left in the edit by an earlier OK.
    QCOMPARE(requests.count(), 2);
    QCOMPARE(requests.at(1), (QVariantList{email, digest}));
}

// Accepted answers have errors="0" or no errors attribute. A positive count fails with an error
// text taken from the XML. A negative or non-numeric count, text that is not XML, an empty answer
// or a root other than httppost changes nothing and emits nothing.
void TestCLogin::answer_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("message"); // "previous" where the label must stay as it was
    QTest::addColumn<bool>("saved");
    QTest::addColumn<bool>("failed");

    const QString wrongPassword = QString::fromUtf8("Неверный пароль");
    const QString bothErrors = QString::fromUtf8("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                                 "<httppost errors=\"2\">\n"
                                                 "  <email><error>Unknown e-mail</error></email>\n"
                                                 "  <password><error>Неверный пароль</error></password>\n"
                                                 "</httppost>\n");

    QTest::newRow("logged in") << R"(<?xml version="1.0"?><httppost errors="0"/>)" << "Logged in" << true << false;
    QTest::newRow("no count") << "<httppost><email/><password/></httppost>" << "Logged in" << true << false;
    // Both the e-mail and the password elements carry an error, and the password's text is the one
    // shown.
    QTest::newRow("password error wins") << bothErrors << wrongPassword << false << true;
    QTest::newRow("e-mail error only")
        << R"(<httppost errors="1"><email><error>Unknown e-mail</error></email></httppost>)"
        << "Unknown e-mail" << false << true;
    QTest::newRow("password error only")
        << R"(<httppost errors="1"><email/><password><error>Wrong password</error></password></httppost>)"
        << "Wrong password" << false << true;
    // An error element is present, but a negative count is still treated like an unreadable
    // answer.
    QTest::newRow("negative count")
        << R"(<httppost errors="-1"><email><error>Unknown e-mail</error></email></httppost>)"
        << "previous" << false << false;
    QTest::newRow("count not a number") << R"(<httppost errors="none"/>)" << "previous" << false << false;
    QTest::newRow("not XML") << "<html><body>502 Bad Gateway" << "previous" << false << false;
    QTest::newRow("empty") << "" << "previous" << false << false;
    QTest::newRow("other root") << R"(<response errors="0"/>)" << "previous" << false << false;
}

// The dialog is shown and OK pressed first, so it holds the e-mail and digest that emitSaveLogin
// must report. The label is then overwritten so that an answer which leaves it alone is visible.
void TestCLogin::answer()
{
    QFETCH(QString, answer);
    QFETCH(QString, message);
    QFETCH(bool, saved);
    QFETCH(bool, failed);

    CLogin dialog;
    const Form form(dialog);
    QVERIFY(form.complete());
    dialog.show();
    QVERIFY(dialog.isVisible());
    form.email->setText(kEmail);
    form.password->setText(QStringLiteral("password"));
    form.ok->click();
    form.message->setText(QStringLiteral("previous"));

    // The spies are created after the click, so they see only what slotLoginValidate emits.
    QSignalSpy saves(&dialog, &CLogin::emitSaveLogin);
    QSignalSpy failures(&dialog, &CLogin::emitLoginFailed);
    dialog.slotLoginValidate(answer);

    QCOMPARE(form.message->text(), message);
    QCOMPARE(saves.count(), saved ? 1 : 0);
    if (saved)
        QCOMPARE(saves.at(0), (QVariantList{kEmail, kPasswordDigest}));
    QCOMPARE(failures.count(), failed ? 1 : 0);
    if (failed)
        QCOMPARE(failures.at(0).at(0).toInt(), 1);
    // A successful answer hides the dialog, and every other answer leaves it shown.
    QCOMPARE(dialog.isVisible(), !saved);
}

// Codes 1 to 4 give text in a language. Codes 0 and 5 clear both labels and the title to empty
// strings.
void TestCLogin::language_data()
{
    QTest::addColumn<int>("language");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("title");

    QTest::newRow("English") << 1 << "Password:" << "Email:" << "Login";
    QTest::newRow("French") << 2 << "Mot de passe:" << QString::fromUtf8("Courriel électronique:")
                            << "Connexion en tant que";
    QTest::newRow("Russian") << 3 << QString::fromUtf8("пароль:") << QString::fromUtf8("электронная почта:")
                             << QString::fromUtf8("Войти");
    QTest::newRow("Chinese") << 4 << QString::fromUtf8("密码:") << QString::fromUtf8("电子邮件:")
                             << QString::fromUtf8("登录");
    QTest::newRow("none") << 0 << QString() << QString() << QString();
    QTest::newRow("unknown") << 5 << QString() << QString() << QString();
}

void TestCLogin::language()
{
    QFETCH(int, language);
    QFETCH(QString, password);
    QFETCH(QString, email);
    QFETCH(QString, title);

    CLogin dialog;
    const Form form(dialog);
    QVERIFY(form.complete());
    // Placeholder text is set first, so the comparisons show what slotSetLanguage wrote, including
    // a clear.
    form.passwordLabel->setText(QStringLiteral("stale"));
    form.emailLabel->setText(QStringLiteral("stale"));
    dialog.setWindowTitle(QStringLiteral("stale"));
    form.ok->setText(QStringLiteral("OK"));

    dialog.slotSetLanguage(language);
    QCOMPARE(form.passwordLabel->text(), password);
    QCOMPARE(form.emailLabel->text(), email);
    QCOMPARE(dialog.windowTitle(), title);

    // For every code, including 0 and 5, OK ends with no text and the English ok.png icon at that
    // image's size. Loading the image directly first checks that the resource exists.
    const QPixmap image(QStringLiteral(":/images/English/ok.png"));
    QVERIFY(!image.isNull());
    QVERIFY(form.ok->text().isEmpty());
    QVERIFY(!form.ok->icon().isNull());
    QCOMPARE(form.ok->iconSize(), image.size());
}

// QTEST_MAIN creates the application object that a widget dialog needs.
QTEST_MAIN(TestCLogin)
#include "testCLogin.moc"
