#include "CServerUnreachable.h"

#include "PageLoadFailure.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// English, French, Russian, Chinese.
using Texts = const char* const[4];

Texts kTitle = {"The update server cannot be reached", "Le serveur de mise à jour est injoignable",
                "Сервер обновлений недоступен", "无法连接更新服务器"};
// %1 the server, %2 the cause, %3 what to do.
Texts kText = {"The firmware page of %1 could not be loaded: %2.\n\n%3",
               "La page des micrologiciels de %1 n'a pas pu être chargée\u00a0: %2.\n\n%3",
               "Не удалось загрузить страницу прошивок %1: %2.\n\n%3",
               "无法加载 %1 的固件页面：%2。\n\n%3"};
Texts kRetry = {"Try again", "Réessayer", "Повторить", "重试"};
Texts kTrying = {"Trying…", "Nouvel essai…", "Попытка…", "正在重试…"};
Texts kProxy = {"Proxy settings…", "Paramètres du proxy…", "Настройки прокси…", "代理设置…"};

struct CauseTexts
{
    int cause;
    Texts why;  // %1: the error number or HTTP status
    Texts todo;
};

const CauseTexts kCauses[] = {
    {PageLoadFailure::Refused,
     {"the server refused the connection", "le serveur a refusé la connexion", "сервер отклонил соединение",
      "服务器拒绝了连接"},
     {"The server may be down for maintenance. Try again in a few minutes.",
      "Le serveur est peut-être en maintenance. Réessayez dans quelques minutes.",
      "Возможно, сервер на обслуживании. Повторите через несколько минут.", "服务器可能正在维护。请几分钟后重试。"}},
    {PageLoadFailure::NameNotFound,
     {"the server's name was not found", "le nom du serveur est introuvable", "имя сервера не найдено",
      "找不到服务器名称"},
     {"Check that this computer is connected to the internet, and that the server address in the settings is right.",
      "Vérifiez que cet ordinateur est connecté à internet et que l'adresse du serveur dans les paramètres est juste.",
      "Проверьте, что компьютер подключён к интернету и что адрес сервера в настройках указан верно.",
      "请检查本机是否已连接互联网，以及设置中的服务器地址是否正确。"}},
    {PageLoadFailure::Tls,
     {"the secure connection failed (certificate or TLS error %1)",
      "la connexion sécurisée a échoué (erreur de certificat ou TLS %1)",
      "не удалось установить защищённое соединение (ошибка сертификата или TLS %1)",
      "安全连接失败（证书或 TLS 错误 %1）"},
     {"Check this computer's date and time. A network that inspects secure connections must let the update server "
      "through.",
      "Vérifiez la date et l'heure de cet ordinateur. Un réseau qui inspecte les connexions sécurisées doit laisser "
      "passer le serveur de mise à jour.",
      "Проверьте дату и время на компьютере. Сеть, которая проверяет защищённые соединения, должна пропускать "
      "сервер обновлений.",
      "请检查本机的日期和时间。若网络会检查安全连接，须放行更新服务器。"}},
    {PageLoadFailure::ProxyRefused,
     {"the proxy could not be reached or refused the connection", "le proxy est injoignable ou a refusé la connexion",
      "прокси недоступен или отклонил соединение", "代理无法连接或拒绝了连接"},
     {"Check the proxy settings: address, port, user name and password.",
      "Vérifiez les paramètres du proxy\u00a0: adresse, port, nom d'utilisateur et mot de passe.",
      "Проверьте настройки прокси: адрес, порт, имя пользователя и пароль.", "请检查代理设置：地址、端口、用户名和密码。"}},
    {PageLoadFailure::Timeout,
     {"the server did not answer in time", "le serveur n'a pas répondu à temps", "сервер не ответил вовремя",
      "服务器未及时响应"},
     {"Check the internet connection and try again.", "Vérifiez la connexion internet et réessayez.",
      "Проверьте подключение к интернету и повторите.", "请检查网络连接后重试。"}},
    {PageLoadFailure::NoNetwork,
     {"this computer has no connection to the server", "cet ordinateur n'a pas de connexion vers le serveur",
      "у компьютера нет соединения с сервером", "本机无法连接到服务器"},
     {"Check the network cable or Wi-Fi, then try again.", "Vérifiez le câble réseau ou le Wi-Fi, puis réessayez.",
      "Проверьте сетевой кабель или Wi-Fi и повторите.", "请检查网线或 Wi-Fi，然后重试。"}},
    {PageLoadFailure::HttpStatus,
     {"the server answered with error %1", "le serveur a répondu par l'erreur %1", "сервер ответил ошибкой %1",
      "服务器返回错误 %1"},
     {"The server has a problem. Try again later.", "Le serveur rencontre un problème. Réessayez plus tard.",
      "На сервере неполадки. Повторите позже.", "服务器出现问题。请稍后重试。"}},
    {PageLoadFailure::Other,
     {"network error %1", "erreur réseau %1", "сетевая ошибка %1", "网络错误 %1"},
     {"Check the internet connection and try again.", "Vérifiez la connexion internet et réessayez.",
      "Проверьте подключение к интернету и повторите.", "请检查网络连接后重试。"}},
};

const CauseTexts& causeTexts(int cause)
{
    for (const CauseTexts& row : kCauses) {
        if (row.cause == cause)
            return row;
    }
    return kCauses[std::size(kCauses) - 1];
}

} // namespace

CServerUnreachable::CServerUnreachable(QWidget* parent)
    : QWidget(parent)
    , m_title(new QLabel(this))
    , m_text(new QLabel(this))
    , m_retry(new QPushButton(this))
    , m_proxy(new QPushButton(this))
{
    setObjectName(QStringLiteral("widget_serverUnreachable"));
    // Opaque: it lies over the page's view.
    setAutoFillBackground(true);
    m_title->setObjectName(QStringLiteral("label_serverUnreachableTitle"));
    m_text->setObjectName(QStringLiteral("label_serverUnreachable"));
    m_retry->setObjectName(QStringLiteral("pushButton_retryServer"));
    m_proxy->setObjectName(QStringLiteral("pushButton_proxySettings"));
    QFont big = m_title->font();
    big.setPointSizeF(big.pointSizeF() * 1.4);
    big.setBold(true);
    m_title->setFont(big);
    m_title->setWordWrap(true);
    m_text->setWordWrap(true);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_retry->setDefault(true);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_retry);
    buttons->addWidget(m_proxy);
    buttons->addStretch(1);
    auto* column = new QVBoxLayout;
    column->addWidget(m_title);
    column->addWidget(m_text);
    column->addSpacing(8);
    column->addLayout(buttons);
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(32, 32, 32, 32);
    page->addStretch(1);
    page->addLayout(column);
    page->addStretch(2);
    setMaximumWidth(QWIDGETSIZE_MAX);

    connect(m_retry, &QPushButton::clicked, this, &CServerUnreachable::retryRequested);
    connect(m_proxy, &QPushButton::clicked, this, &CServerUnreachable::proxySettingsRequested);
    updateTexts();
}

void CServerUnreachable::setFailure(const QString& address, int cause, int code)
{
    m_address = address;
    m_cause = cause;
    m_code = code;
    m_trying = false;
    updateTexts();
}

void CServerUnreachable::setLanguage(int language)
{
    m_language = language >= 1 && language <= 4 ? language : 1;
    updateTexts();
}

void CServerUnreachable::setTrying(bool trying)
{
    m_trying = trying;
    updateTexts();
}

QString CServerUnreachable::title() const
{
    return m_title->text();
}

QString CServerUnreachable::text() const
{
    return m_text->text();
}

void CServerUnreachable::updateTexts()
{
    const int l = m_language - 1;
    const CauseTexts& row = causeTexts(m_cause);
    QString why = QString::fromUtf8(row.why[l]);
    if (why.contains(QLatin1String("%1")))
        why = why.arg(m_code);
    m_title->setText(QString::fromUtf8(kTitle[l]));
    m_text->setText(QString::fromUtf8(kText[l]).arg(m_address, why, QString::fromUtf8(row.todo[l])));
    m_retry->setText(QString::fromUtf8(m_trying ? kTrying[l] : kRetry[l]));
    m_retry->setEnabled(!m_trying);
    m_proxy->setText(QString::fromUtf8(kProxy[l]));
}
