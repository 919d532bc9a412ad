// The proxy dialog: which settings each choice enables, what OK and setType report, the port's bounds
// and the texts of each language.
#include "CInternetConnection.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>

// Each private slot pair works as a Qt data-driven test: the X_data slot builds a table of named
// rows, and X reads one row per run through QFETCH, so every row below is a separate case with its
// own fresh dialog.
class TestCInternetConnection : public QObject
{
    Q_OBJECT

private slots:
    void choiceEnablesItsSettings_data();
    void choiceEnablesItsSettings();
    void okTakesTheForm_data();
    void okTakesTheForm();
    void closingWithoutOkPutsBackWhatWasOpened_data();
    void closingWithoutOkPutsBackWhatWasOpened();
    void setType_data();
    void setType();
    void portBounds_data();
    void portBounds();
    void languages_data();
    void languages();

private:
    // Looks up a widget by object name, searching every descendant, and ends the whole run through
    // qFatal when it is missing, so a renamed widget in the dialog's form fails loudly instead of
    // handing the caller a null pointer.
    template <typename T> static T* child(CInternetConnection& d, const char* name)
    {
        T* w = d.findChild<T*>(QLatin1String(name));
        if (!w)
            qFatal("no widget %s", name);
        return w;
    }
};

// Each row pairs a radio button with the authentication flag set before the click and the type()
// it must report: 0 no proxy, 1 auto-detect, 2 system, 3 manual. The credentials column is true
// only for manual with authentication already on.
void TestCInternetConnection::choiceEnablesItsSettings_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("authentication");
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("manual");      // address, port, both check boxes
    QTest::addColumn<bool>("credentials"); // user name and password

    QTest::newRow("no proxy") << "radioButton_noProxy" << true << 0 << false << false;
    QTest::newRow("auto-detect") << "radioButton_autoProxy" << true << 1 << false << false;
    QTest::newRow("system") << "radioButton_systemProxy" << true << 2 << false << false;
    QTest::newRow("manual, no authentication") << "radioButton_manualProxy" << false << 3 << true << false;
    QTest::newRow("manual with authentication") << "radioButton_manualProxy" << true << 3 << true << true;
}

// Clicks the row's button, then checks type() and, by object name, the enabled state of the four
// manual widgets and of the two credential edits.
void TestCInternetConnection::choiceEnablesItsSettings()
{
    QFETCH(QString, button);
    QFETCH(bool, authentication);
    QFETCH(int, type);
    QFETCH(bool, manual);
    QFETCH(bool, credentials);
    CInternetConnection dialog;
    dialog.setAuthentication(authentication);
    dialog.show();
    child<QRadioButton>(dialog, qPrintable(button))->click();
    QCOMPARE(dialog.type(), type);
    for (const char* name : {"Edit_proxyHost", "Edit_proxyPort", "checkBox_socks5", "checkBox_authentication"})
        QCOMPARE(child<QWidget>(dialog, name)->isEnabled(), manual);
    for (const char* name : {"Edit_username", "Edit_password"})
        QCOMPARE(child<QWidget>(dialog, name)->isEnabled(), credentials);

    if (manual) {
        // Ticking authentication opens the credentials, and SOCKS5 sets its flag.
        child<QCheckBox>(dialog, "checkBox_authentication")->click();
        // The click toggles the preset flag, so each expectation is its inverse: in the "manual,
        // no authentication" row authentication() becomes true and the user name edit becomes
        // enabled.
        QCOMPARE(dialog.authentication(), !authentication);
        QCOMPARE(child<QWidget>(dialog, "Edit_username")->isEnabled(), !authentication);
        child<QCheckBox>(dialog, "checkBox_socks5")->click();
        QVERIFY(dialog.socks5());
    }
}

// The user name and password typed into the form are taken on OK only while authentication is on;
// the second row checks that the earlier values then survive.
void TestCInternetConnection::okTakesTheForm_data()
{
    QTest::addColumn<bool>("authentication");
    QTest::newRow("with authentication") << true;
    QTest::newRow("without: credentials left as they were") << false;
}

// Presets old credentials, chooses the manual proxy, fills every edit and clicks OK; the host and
// port always come from the form, while the credentials depend on the row.
void TestCInternetConnection::okTakesTheForm()
{
    QFETCH(bool, authentication);
    CInternetConnection dialog;
    dialog.setUserName("old");
    dialog.setPassword("oldpw");
    dialog.setAuthentication(authentication);
    dialog.show();
    child<QRadioButton>(dialog, "radioButton_manualProxy")->click();
    child<QLineEdit>(dialog, "Edit_proxyHost")->setText("10.0.0.9");
    child<QLineEdit>(dialog, "Edit_proxyPort")->setText("8080");
    child<QLineEdit>(dialog, "Edit_username")->setText("new");
    child<QLineEdit>(dialog, "Edit_password")->setText("newpw");
    // The spy is attached after the setters, so the expected count of 1 covers the OK click alone.
    QSignalSpy closed(&dialog, &CInternetConnection::emitInternetConnectionClose);
    child<QPushButton>(dialog, "Push_onOK")->click();
    QCOMPARE(closed.count(), 1);
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.host(), QStringLiteral("10.0.0.9"));
    QCOMPARE(dialog.port(), 8080);
    QCOMPARE(dialog.userName(), authentication ? QStringLiteral("new") : QStringLiteral("old"));
    QCOMPARE(dialog.password(), authentication ? QStringLiteral("newpw") : QStringLiteral("oldpw"));
}

// Cancel, Escape or the window's close button: nothing of what was changed is kept, neither in the getters
// nor in the form shown next time; OK then reports the values as they were.
void TestCInternetConnection::closingWithoutOkPutsBackWhatWasOpened_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("Cancel") << "cancel";
    QTest::newRow("Escape") << "escape";
    QTest::newRow("close button") << "close";
}

// Presets host proxy.old, port 3128, user old and NoProxy, then changes the choice, both edits,
// both check boxes and the user name before leaving by the row's way.
void TestCInternetConnection::closingWithoutOkPutsBackWhatWasOpened()
{
    QFETCH(QString, how);
    CInternetConnection dialog;
    dialog.setHost("proxy.old");
    dialog.setPort(3128);
    dialog.setUserName("old");
    dialog.setType(SInternetConnection::NoProxy);
    QSignalSpy closed(&dialog, &CInternetConnection::emitInternetConnectionClose);
    dialog.show();
    // The form is edited only once the window is exposed, so the Escape key and close() act on a
    // window that is really shown.
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    child<QRadioButton>(dialog, "radioButton_manualProxy")->click();
    child<QLineEdit>(dialog, "Edit_proxyHost")->setText("10.0.0.9");
    child<QLineEdit>(dialog, "Edit_proxyPort")->setText("8080");
    child<QCheckBox>(dialog, "checkBox_authentication")->click();
    child<QCheckBox>(dialog, "checkBox_socks5")->click();
    child<QLineEdit>(dialog, "Edit_username")->setText("new");
    if (how == "cancel")
        child<QPushButton>(dialog, "Push_onCancel")->click();
    else if (how == "escape")
        QTest::keyClick(&dialog, Qt::Key_Escape);
    else
        dialog.close();
    QVERIFY(!dialog.isVisible());
    // None of the three ways emits the close signal, which OK alone sends.
    QCOMPARE(closed.count(), 0);
    QCOMPARE(dialog.type(), int(SInternetConnection::NoProxy));
    QCOMPARE(dialog.host(), QStringLiteral("proxy.old"));
    QCOMPARE(dialog.port(), 3128);
    QVERIFY(!dialog.authentication());
    QVERIFY(!dialog.socks5());
    QCOMPARE(dialog.userName(), QStringLiteral("old"));
    // The widgets are rolled back too: NoProxy is checked again, the edits show the old host and
    // port, and the host edit is disabled, as choiceEnablesItsSettings expects for a choice other
    // than manual.
    QVERIFY(child<QRadioButton>(dialog, "radioButton_noProxy")->isChecked());
    QCOMPARE(child<QLineEdit>(dialog, "Edit_proxyHost")->text(), QStringLiteral("proxy.old"));
    QCOMPARE(child<QLineEdit>(dialog, "Edit_proxyPort")->text(), QStringLiteral("3128"));
    QVERIFY(!child<QLineEdit>(dialog, "Edit_proxyHost")->isEnabled());
    QVERIFY(!child<QCheckBox>(dialog, "checkBox_authentication")->isChecked());

    // Reopening and pressing OK commits whatever the form now holds; the unchanged NoProxy and
    // proxy.old show that none of the discarded edits stayed in the widgets.
    dialog.show();
    child<QPushButton>(dialog, "Push_onOK")->click();
    QCOMPARE(closed.count(), 1);
    QCOMPARE(dialog.type(), int(SInternetConnection::NoProxy));
    QCOMPARE(dialog.host(), QStringLiteral("proxy.old"));
}

// Types 0 to 3 are taken as they are; 5 sets the SOCKS5 flag and check box but keeps the preset
// type 2; 4 changes neither and still reports.
void TestCInternetConnection::setType_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("expected");
    QTest::addColumn<bool>("socks5");
    QTest::newRow("0") << 0 << 0 << false;
    QTest::newRow("1") << 1 << 1 << false;
    QTest::newRow("2") << 2 << 2 << false;
    QTest::newRow("3") << 3 << 3 << false;
    QTest::newRow("5 sets SOCKS5 and keeps the type") << 5 << 2 << true;
    QTest::newRow("4 only reports") << 4 << 2 << false;
}

void TestCInternetConnection::setType()
{
    QFETCH(int, type);
    QFETCH(int, expected);
    QFETCH(bool, socks5);
    CInternetConnection dialog;
    // The preset type 2 is the value that the rows for 4 and 5 expect to survive.
    dialog.setType(2);
    dialog.setHost("h.example");
    dialog.setPort(3128);
    // The spy is attached after the presets, so the count of 1 comes from the single setType call
    // under test and not from the one above.
    QSignalSpy closed(&dialog, &CInternetConnection::emitInternetConnectionClose);
    dialog.setType(type);
    QCOMPARE(closed.count(), 1); // every call reports, as OK does
    QCOMPARE(dialog.type(), expected);
    QCOMPARE(dialog.socks5(), socks5);
    QCOMPARE(child<QCheckBox>(dialog, "checkBox_socks5")->isChecked(), socks5);
    // setType leaves the host and port untouched for every row.
    QCOMPARE(dialog.host(), QStringLiteral("h.example"));
    QCOMPARE(dialog.port(), 3128);
}

// Typed is what the keys enter, shown is what the edit then holds, and port is what OK leaves; a
// rejected entry keeps the preset 3128. For example, 8a0 loses its letter and shows 80, while
// 65537 can be typed but is not taken.
void TestCInternetConnection::portBounds_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("port"); // after OK
    QTest::newRow("65536 is accepted") << "65536" << "65536" << 65536;
    QTest::newRow("1") << "1" << "1" << 1;
    QTest::newRow("letters cannot be typed") << "8a0" << "80" << 80;
    QTest::newRow("65537 is not taken") << "65537" << "65537" << 3128;
    QTest::newRow("nothing is not taken") << "" << "" << 3128;
}

// Calls slotPushOk directly, without showing the dialog, and checks both the getter and the edit
// afterwards.
void TestCInternetConnection::portBounds()
{
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    QFETCH(int, port);
    CInternetConnection dialog;
    dialog.setPort(3128);
    // Selects the manual proxy first, since the port edit is enabled only for that choice and the
    // typed keys must reach it.
    dialog.setType(3);
    auto* edit = child<QLineEdit>(dialog, "Edit_proxyPort");
    // Clearing first makes the keys replace the preset 3128 instead of being appended to it.
    edit->clear();
    QTest::keyClicks(edit, typed);
    QCOMPARE(edit->text(), shown);
    dialog.slotPushOk();
    QCOMPARE(dialog.port(), port);
    // After OK the edit is rewritten from port(), so a refused 65537 or empty entry shows 3128
    // again.
    QCOMPARE(edit->text(), QString::number(port));
    // The password edit must hide what is typed, whatever port was entered.
    QCOMPARE(child<QLineEdit>(dialog, "Edit_password")->echoMode(), QLineEdit::Password);
}

// Language codes 1 to 4, with the window title, the manual radio text and the password label each
// must produce.
void TestCInternetConnection::languages_data()
{
    QTest::addColumn<int>("language");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("manual");
    QTest::addColumn<QString>("password");
    QTest::newRow("English") << 1 << "Set proxy server" << "&Manual proxy configuration" << "Password:";
    QTest::newRow("French") << 2 << "Configuration du serveur proxy" << "&Configuration manuelle du proxy"
                            << "Mot de passe:";
    QTest::newRow("Russian") << 3 << "Конфигурация Прокси-сервера" << "Настроить Прокси-сервер вручную"
                             << "пароль:";
    QTest::newRow("Chinese") << 4 << "设置代理服务器" << "&手动配置代理服务器" << "密码:";
}

// Switches the language on a fresh dialog and compares the texts; Cancel must have some text in
// every language, while OK shows only an icon.
void TestCInternetConnection::languages()
{
    QFETCH(int, language);
    QFETCH(QString, title);
    QFETCH(QString, manual);
    QFETCH(QString, password);
    CInternetConnection dialog;
    dialog.slotSetLanguage(language);
    QCOMPARE(dialog.windowTitle(), title);
    QCOMPARE(child<QRadioButton>(dialog, "radioButton_manualProxy")->text(), manual);
    QCOMPARE(child<QLabel>(dialog, "Text_password")->text(), password);
    QVERIFY(!child<QPushButton>(dialog, "Push_onCancel")->text().isEmpty());
    auto* ok = child<QPushButton>(dialog, "Push_onOK");
    QVERIFY(ok->text().isEmpty());
    QVERIFY(!ok->icon().isNull());
    QCOMPARE(ok->iconSize(), QPixmap(":/images/English/ok.png").size()); // the image's own size
    // Without this check, an image that cannot be loaded would give two empty sizes and the
    // comparison above would pass anyway.
    QVERIFY(!ok->iconSize().isEmpty());
}

// QTEST_MAIN creates the application object that the dialog's widgets need, then runs every
// private slot in declaration order.
QTEST_MAIN(TestCInternetConnection)
#include "testCInternetConnection.moc"
