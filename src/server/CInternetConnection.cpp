/*
 * Drives the proxy-settings dialog. The radio-button and check-box slots store the choice in
 * members and enable only the fields that choice uses. OK copies the typed fields into the
 * members, and the setters fill members and fields together for the caller. Each show takes a
 * snapshot of the members with keep(), and reject() writes that snapshot back to both members and
 * form, so unsaved edits are undone. Test hands the form's current settings, taken or not, to a
 * CConnectionTest and shows its localised outcome in a label added under the form.
 */
#include "CInternetConnection.h"

#include "CConnectionTest.h"

#include "TarvexResources.h"

#include "ui_InternetConnectionDlg.h"

#include <QIcon>
#include <QIntValidator>
#include <QPixmap>

namespace {

// The dialog's texts by language: English, French, Russian, Chinese. The first row is the title; each
// other row names the widget whose text it is.
struct TextRow
{
    // Object name that slotSetLanguage looks up with findChild; null marks the window-title row.
    const char* widget;
    // Indexed by language minus one: 0 English, 1 French, 2 Russian, 3 Chinese.
    const char* texts[4];
};
// A row whose widget is not found is skipped, so Push_onCancel and Push_onTest match only because
// the constructor gives the added buttons those object names.
const TextRow kTexts[] = {
    {nullptr,
     {"Set proxy server", "Configuration du serveur proxy", "Конфигурация Прокси-сервера", "设置代理服务器"}},
    {"radioButton_noProxy", {"No prox&y", "&Pas de proxy", "Нет прокси", "没有代理服务器"}},
    {"radioButton_autoProxy",
     {"Auto-detect proxy settings for this net&work", "&Auto-détection des paramètres de proxy pour ce réseau",
      "Автоматическое определение параметров прокси-сервера для этой сети", "为这个网络自动检测代理服务器设置"}},
    {"radioButton_systemProxy",
     {"Use system proxy settings", "&Utiliser les paramètres proxy du système",
      "Используйте системные настройки прокси", "使用系统代理服务器设置"}},
    {"radioButton_manualProxy",
     {"&Manual proxy configuration", "&Configuration manuelle du proxy", "Настроить Прокси-сервер вручную",
      "&手动配置代理服务器"}},
    {"checkBox_socks5", {"Socks 5", "Socks 5", "Протокол Socks 5", "Socks 5"}},
    {"Text_address", {"IP address:", "Adresse ip:", "IP адрес:", "IP地址:"}},
    {"Text_port", {"Port:", "Port:", "Порт:", "端口:"}},
    {"checkBox_authentication",
     {"Proxy server requires authentication", "Le serveur requiert une authentification",
      "Прокси-сервер требует авторизации", "代理服务器要求身份鉴定"}},
    {"Text_username", {"Username:", "Nom d'utilisateur:", "Имя пользователя:", "用户名:"}},
    {"Text_password", {"Password:", "Mot de passe:", "пароль:", "密码:"}},
    {"Push_onCancel", {"Cancel", "Annuler", "Отмена", "取消"}},
    {"Push_onTest", {"&Test", "&Tester", "Проверить", "测试(&T)"}},
};

// What Test found, by CConnectionTest outcome; %1 the HTTP status or the network error number, %2 the server.
const char* const kTestTexts[][4] = {
    {"The update server %2 answered through these settings: they work.",
     "Le serveur de mise à jour %2 a répondu avec ces paramètres\u00a0: ils fonctionnent.",
     "Сервер обновлений %2 ответил при этих настройках: они работают.",
     "更新服务器 %2 已通过这些设置响应：设置可用。"},
    {"The update server %2 was reached through these settings, but answered with error %1: the settings work, the "
     "server has a problem.",
     "Le serveur de mise à jour %2 a été joint avec ces paramètres, mais a répondu par l'erreur %1\u00a0: les "
     "paramètres fonctionnent, le serveur a un problème.",
     "Сервер обновлений %2 доступен при этих настройках, но ответил ошибкой %1: настройки работают, неполадка на "
     "сервере.",
     "已通过这些设置连接到更新服务器 %2，但它返回错误 %1：设置可用，服务器有问题。"},
    {"The proxy could not be reached, or it refused the connection. Check its address and port.",
     "Le proxy est injoignable ou a refusé la connexion. Vérifiez son adresse et son port.",
     "Прокси недоступен или отклонил соединение. Проверьте его адрес и порт.",
     "无法连接代理，或代理拒绝了连接。请检查其地址和端口。"},
    {"The proxy wants a user name and password, or refused those given. Check them.",
     "Le proxy demande un nom d'utilisateur et un mot de passe, ou a refusé ceux donnés. Vérifiez-les.",
     "Прокси требует имя пользователя и пароль или отклонил указанные. Проверьте их.",
     "代理需要用户名和密码，或拒绝了所填的用户名和密码。请检查。"},
    {"The update server %2 refused the connection. It may be down; try again later.",
     "Le serveur de mise à jour %2 a refusé la connexion. Il est peut-être arrêté\u00a0; réessayez plus tard.",
     "Сервер обновлений %2 отклонил соединение. Возможно, он не работает; повторите позже.",
     "更新服务器 %2 拒绝了连接。它可能已停止；请稍后重试。"},
    {"The name of the update server (or of the proxy) was not found. Check the internet connection, or choose a "
     "proxy.",
     "Le nom du serveur de mise à jour (ou du proxy) est introuvable. Vérifiez la connexion internet, ou choisissez "
     "un proxy.",
     "Имя сервера обновлений (или прокси) не найдено. Проверьте подключение к интернету или выберите прокси.",
     "找不到更新服务器（或代理）的名称。请检查网络连接，或选择代理。"},
    {"The secure connection to the update server failed (certificate or TLS). Check this computer's date and time.",
     "La connexion sécurisée au serveur de mise à jour a échoué (certificat ou TLS). Vérifiez la date et l'heure de "
     "cet ordinateur.",
     "Не удалось установить защищённое соединение с сервером обновлений (сертификат или TLS). Проверьте дату и "
     "время на компьютере.",
     "与更新服务器的安全连接失败（证书或 TLS）。请检查本机的日期和时间。"},
    {"No answer in time. Check the internet connection and the proxy settings.",
     "Pas de réponse à temps. Vérifiez la connexion internet et les paramètres du proxy.",
     "Нет ответа вовремя. Проверьте подключение к интернету и настройки прокси.",
     "未及时收到响应。请检查网络连接和代理设置。"},
    {"The test failed (network error %1).", "Le test a échoué (erreur réseau %1).",
     "Проверка не удалась (сетевая ошибка %1).", "测试失败（网络错误 %1）。"},
};
// Shown while a test runs; testResult() returns it until finished replaces it.
const char* const kTesting[4] = {"Trying the update server…", "Essai du serveur de mise à jour…",
                                 "Проверка сервера обновлений…", "正在测试更新服务器…"};

// The same image for every language.
const char* const kOkImage = ":/images/English/ok.png";

} // namespace

CInternetConnection::CInternetConnection(QWidget* parent)
    : QDialog(parent)
    , ui(std::make_unique<Ui::InternetConnectionDlg>())
{
    // Registers the resources before setupUi builds the form and before showButtonImage can load
    // kOkImage.
    initTarvexResources();
    ui->setupUi(this);
    // 65536 is let through on purpose: the port has always been taken as typed, up to that value.
    ui->Edit_proxyPort->setValidator(new QIntValidator(1, 65536, ui->Edit_proxyPort));
    // Shows the default port 80 until a setter or OK changes it.
    ui->Edit_proxyPort->setText(QString::number(m_port));

    // clicked, not toggled, fires only on user clicks, so code that calls setChecked (setType,
    // reject, the constructor) must also call the matching slot or chooseType itself.
    connect(ui->radioButton_noProxy, &QRadioButton::clicked, this, &CInternetConnection::slotNoProxy);
    connect(ui->radioButton_autoProxy, &QRadioButton::clicked, this, &CInternetConnection::slotAutoProxy);
    connect(ui->radioButton_systemProxy, &QRadioButton::clicked, this, &CInternetConnection::slotSystemProxy);
    connect(ui->radioButton_manualProxy, &QRadioButton::clicked, this, &CInternetConnection::slotManualProxy);
    connect(ui->checkBox_authentication, &QCheckBox::clicked, this, &CInternetConnection::slotProxyAuthentication);
    connect(ui->checkBox_socks5, &QCheckBox::clicked, this, &CInternetConnection::slotSocks5Proxy);
    connect(ui->Push_onOK, &QPushButton::clicked, this, &CInternetConnection::slotPushOk);
    // Beside OK: closes without taking the form.
    m_cancel = new QPushButton(this);
    // The name lets slotSetLanguage find this button through the Push_onCancel row.
    m_cancel->setObjectName(QStringLiteral("Push_onCancel"));
    // Not auto-default, so giving it focus does not take Enter away from the dialog's default
    // button.
    m_cancel->setAutoDefault(false);
    // Inserted at OK's index, which puts Cancel just left of OK.
    ui->horizontalLayout_buttons->insertWidget(ui->horizontalLayout_buttons->indexOf(ui->Push_onOK), m_cancel);
    // Goes through the overridden reject(), which restores the snapshot before closing.
    connect(m_cancel, &QPushButton::clicked, this, &CInternetConnection::reject);
    // Test: the form's settings tried at once, before they are taken.
    m_test = new QPushButton(this);
    m_test->setObjectName(QStringLiteral("Push_onTest"));
    m_test->setAutoDefault(false);
    // Index 0: leftmost in the button row.
    ui->horizontalLayout_buttons->insertWidget(0, m_test);
    m_testResult = new QLabel(this);
    // No kTexts row has this name, so language changes leave its text alone; it only ever shows
    // test texts.
    m_testResult->setObjectName(QStringLiteral("label_testResult"));
    m_testResult->setWordWrap(true);
    m_testResult->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Hidden until the first test, which is what makes testResult() return empty before any test.
    m_testResult->hide();
    ui->verticalLayout->insertWidget(ui->verticalLayout->count() - 1, m_testResult); // above the buttons
    // Owned by the dialog as its Qt parent; this one tester is reused for every test.
    m_tester = new CConnectionTest(this);
    connect(m_test, &QPushButton::clicked, this, &CInternetConnection::slotTest);
    // The third argument is not used; the server text comes from m_testServer instead.
    connect(m_tester, &CConnectionTest::finished, this, [this](int outcome, int detail, const QString&) {
        // m_language only ever holds 1 to 4, since slotSetLanguage stores nothing outside that
        // range, so l is a valid column.
        const int l = m_language - 1;
        // An outcome outside the table, such as -1 or 9, is shown with the CConnectionTest::Other
        // row.
        const int row = outcome >= 0 && outcome < int(std::size(kTestTexts)) ? outcome : CConnectionTest::Other;
        // Placed by hand: a text names the number, the server, both or neither.
        QString text = QString::fromUtf8(kTestTexts[row][l]);
        // Example: outcome 1 with detail 503 puts "503" for %1 and the server for %2; a row with
        // no placeholder is left unchanged by the replace.
        text.replace(QLatin1String("%1"), QString::number(detail));
        // %2 is filled after %1, so a server text that itself holds "%1" is not touched.
        text.replace(QLatin1String("%2"), m_testServer);
        m_testResult->setText(text);
        // Re-enabled only here, so a second test cannot start before the running one reports.
        m_test->setEnabled(true);
    });

    // Matches m_type's default, AutoDetect; slotAutoProxy is called by hand because setChecked
    // does not emit clicked, and it disables the manual fields.
    ui->radioButton_autoProxy->setChecked(true);
    slotAutoProxy();
    // Starts in English and sets the OK image.
    slotSetLanguage(1);
}

CInternetConnection::~CInternetConnection() = default;

void CInternetConnection::slotSetLanguage(int language)
{
    // Done before the range check, so even a refused language sets the OK image.
    showButtonImage(ui->Push_onOK, QString::fromLatin1(kOkImage));
    // Out of range: the texts and m_language stay as they were.
    if (language < 1 || language > 4)
        return;
    m_language = language;
    for (const TextRow& row : kTexts) {
        const QString text = QString::fromUtf8(row.texts[language - 1]);
        if (!row.widget) {
            setWindowTitle(text);
        } else if (auto* button = findChild<QAbstractButton*>(QLatin1String(row.widget))) {
            button->setText(text);
        } else if (auto* label = findChild<QLabel*>(QLatin1String(row.widget))) {
            label->setText(text);
        }
    }
}

void CInternetConnection::setTestTarget(const QString& server, const QString& trustedCa)
{
    // While this is empty, slotTest does nothing.
    m_testServer = server;
    m_testCa = trustedCa;
}

SInternetConnection CInternetConnection::formSettings() const
{
    SInternetConnection form;
    form.type = m_type;
    form.host = ui->Edit_proxyHost->text();
    // A port text that is not acceptable (empty, or out of range) gives the port last taken, so
    // the tester never gets the 0 that toInt would make of an empty field.
    form.port = ui->Edit_proxyPort->hasAcceptableInput() ? ui->Edit_proxyPort->text().toInt() : m_port;
    form.socks5 = ui->checkBox_socks5->isChecked();
    form.authentication = ui->checkBox_authentication->isChecked();
    // Without authentication the user and password stay empty, even if the fields hold text.
    if (form.authentication) {
        form.user = ui->Edit_username->text();
        form.password = ui->Edit_password->text();
    }
    return form;
}

QString CInternetConnection::testResult() const
{
    // Empty before any test; afterwards the last text shown, which is the testing notice while a
    // test is still running.
    return m_testResult->isHidden() ? QString() : m_testResult->text();
}

void CInternetConnection::slotTest()
{
    // No target from setTestTarget: nothing to try, and the button stays enabled.
    if (m_testServer.isEmpty())
        return;
    m_testResult->setText(QString::fromUtf8(kTesting[m_language - 1]));
    m_testResult->show();
    // Disabled until finished arrives, so tests do not overlap.
    m_test->setEnabled(false);
    // The form's settings go to the tester as typed, before OK takes them.
    m_tester->start(QUrl(m_testServer), m_testCa, formSettings());
}

void CInternetConnection::keep()
{
    // Copies the members, not the form fields, so text typed since the last OK is not part of the
    // snapshot.
    m_kept.type = m_type;
    m_kept.port = m_port;
    m_kept.host = m_host;
    m_kept.user = m_userName;
    m_kept.password = m_password;
    m_kept.authentication = m_authentication;
    m_kept.socks5 = m_socks5;
}

void CInternetConnection::showEvent(QShowEvent* event)
{
    // A snapshot on every show, so Cancel returns to the values the dialog opened with, including
    // any the setters gave before it was shown.
    keep();
    QDialog::showEvent(event);
}

void CInternetConnection::reject()
{
    // The fields as they were, and the choice with the settings it enables.
    setHost(m_kept.host);
    setPort(m_kept.port);
    setUserName(m_kept.user);
    setPassword(m_kept.password);
    // Authentication is restored before chooseType runs, because chooseType reads m_authentication
    // to decide whether the credential fields are enabled.
    setAuthentication(m_kept.authentication);
    setSocks5(m_kept.socks5);
    QRadioButton* const buttons[] = {ui->radioButton_noProxy, ui->radioButton_autoProxy, ui->radioButton_systemProxy,
                                     ui->radioButton_manualProxy};
    // A kept type outside 0 to 3 checks no button; chooseType still stores it and disables the
    // manual fields.
    if (m_kept.type >= 0 && m_kept.type < 4)
        buttons[m_kept.type]->setChecked(true);
    chooseType(m_kept.type);
    QDialog::reject();
}

void CInternetConnection::enableManualSettings(bool on)
{
    ui->Edit_proxyHost->setEnabled(on);
    ui->Edit_proxyPort->setEnabled(on);
    ui->checkBox_socks5->setEnabled(on);
    ui->checkBox_authentication->setEnabled(on);
}

void CInternetConnection::enableCredentials(bool on)
{
    ui->Edit_username->setEnabled(on);
    ui->Edit_password->setEnabled(on);
}

void CInternetConnection::chooseType(int type)
{
    m_type = type;
    // Any type other than ManualProxy, Socks5Proxy included, disables host, port, SOCKS5 and
    // authentication.
    const bool manual = type == SInternetConnection::ManualProxy;
    enableManualSettings(manual);
    // Both must hold: manual with the box unchecked leaves the credential fields disabled.
    enableCredentials(manual && m_authentication);
}

void CInternetConnection::slotNoProxy()
{
    chooseType(SInternetConnection::NoProxy);
}

void CInternetConnection::slotAutoProxy()
{
    chooseType(SInternetConnection::AutoDetect);
}

void CInternetConnection::slotSystemProxy()
{
    chooseType(SInternetConnection::SystemProxy);
}

void CInternetConnection::slotManualProxy()
{
    chooseType(SInternetConnection::ManualProxy);
}

void CInternetConnection::slotProxyAuthentication()
{
    // The box is enabled only in manual mode, so enabling the credentials straight from it agrees
    // with chooseType.
    m_authentication = ui->checkBox_authentication->isChecked();
    enableCredentials(m_authentication);
}

void CInternetConnection::slotSocks5Proxy()
{
    // Only records the flag; no field's enabled state depends on it.
    m_socks5 = ui->checkBox_socks5->isChecked();
}

void CInternetConnection::slotPushOk()
{
    // m_type is not set here: the radio slots stored it when they were clicked.
    m_host = ui->Edit_proxyHost->text();
    // The validator lets a number in range be typed, but not keep one out of it (65537, or nothing): such
    // a port is not taken, and the field shows the port still in force.
    if (ui->Edit_proxyPort->hasAcceptableInput())
        m_port = ui->Edit_proxyPort->text().toInt();
    else
        ui->Edit_proxyPort->setText(QString::number(m_port));
    // Without authentication, the previous user name and password stay in the members untouched.
    if (m_authentication) {
        m_userName = ui->Edit_username->text();
        m_password = ui->Edit_password->text();
    }
    keep(); // taken: closing now keeps it
    // Emitted before close, so a receiver that reads the getters sees the values just taken.
    emit emitInternetConnectionClose();
    // Closing a visible QDialog goes through reject(), which restores m_kept; the keep() just
    // above makes that snapshot the values taken here.
    close();
}

void CInternetConnection::setPort(int port)
{
    m_port = port;
    // Field and member change together, so the getter returns the new port before any OK.
    ui->Edit_proxyPort->setText(QString::number(port));
}

void CInternetConnection::setHost(const QString& host)
{
    m_host = host;
    ui->Edit_proxyHost->setText(host);
}

void CInternetConnection::setUserName(const QString& user)
{
    m_userName = user;
    ui->Edit_username->setText(user);
}

void CInternetConnection::setPassword(const QString& password)
{
    m_password = password;
    ui->Edit_password->setText(password);
}

void CInternetConnection::setAuthentication(bool on)
{
    m_authentication = on;
    // setChecked does not emit clicked, so the credential fields are not re-enabled here;
    // chooseType or the box's next click does that.
    ui->checkBox_authentication->setChecked(on);
}

void CInternetConnection::setSocks5(bool on)
{
    m_socks5 = on;
    ui->checkBox_socks5->setChecked(on);
}

void CInternetConnection::setType(int type)
{
    switch (type) {
    case SInternetConnection::NoProxy:
        ui->radioButton_noProxy->setChecked(true);
        slotNoProxy();
        break;
    case SInternetConnection::AutoDetect:
        ui->radioButton_autoProxy->setChecked(true);
        slotAutoProxy();
        break;
    case SInternetConnection::SystemProxy:
        ui->radioButton_systemProxy->setChecked(true);
        slotSystemProxy();
        break;
    case SInternetConnection::ManualProxy:
        ui->radioButton_manualProxy->setChecked(true);
        slotManualProxy();
        break;
    // Socks5Proxy checks no button: it only sets the flag, and the current type remains.
    case SInternetConnection::Socks5Proxy:
        setSocks5(true);
        break;
    // Any other value changes nothing before OK runs.
    default:
        break;
    }
    // Takes whatever the form now holds, snapshots it and closes, so every setType call ends by
    // emitting emitInternetConnectionClose.
    slotPushOk();
}
