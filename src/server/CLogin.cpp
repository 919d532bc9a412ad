#include "CLogin.h"

#include "TarvexResources.h"

#include "ui_LoginDlg.h"

#include <QCryptographicHash>
#include <QIcon>
#include <QPixmap>

#include <tinyxml2.h>

namespace {

struct LoginTexts
{
    int language;
    const char* password; // UTF-8
    const char* email;
    const char* title;
};

const LoginTexts kLoginTexts[] = {
    {1, "Password:", "Email:", "Login"},
    {2, "Mot de passe:", "Courriel électronique:", "Connexion en tant que"},
    {3, "пароль:", "электронная почта:", "Войти"},
    {4, "密码:", "电子邮件:", "登录"},
};

// The text of parent/child/error, trimmed; empty when the element is missing or has no text.
QString errorText(const tinyxml2::XMLElement* parent, const char* child)
{
    const tinyxml2::XMLElement* field = parent->FirstChildElement(child);
    const tinyxml2::XMLElement* error = field ? field->FirstChildElement("error") : nullptr;
    const char* text = error ? error->GetText() : nullptr;
    return text ? QString::fromUtf8(text).trimmed() : QString();
}

} // namespace

CLogin::CLogin(QWidget* parent) : QDialog(parent), ui(std::make_unique<Ui::LoginDlg>())
{
    initTarvexResources();
    ui->setupUi(this);
    setModal(true);
    showOkImage();
    connect(ui->Push_onOK, &QPushButton::clicked, this, &CLogin::onQuit);
}

CLogin::~CLogin() = default;

void CLogin::onQuit()
{
    m_email = ui->lineEdit_username->text();
    // The password edit holds the digest after every request, so only a text that differs from it was typed
    // by the user; digesting the digest again would send a wrong password.
    const QString typed = ui->lineEdit_password->text();
    if (typed != m_digest) {
        m_password = typed;
        const QByteArray md5 = QCryptographicHash::hash(m_password.toLatin1(), QCryptographicHash::Md5);
        m_digest = QString::fromLatin1(md5.toHex());
    }
    ui->lineEdit_password->setText(m_digest);
    emit emitLoginRequest(m_email, m_digest);
}

void CLogin::slotLoadLogin(const QString& email, const QString& digest)
{
    m_email = email;
    m_digest = digest;
    ui->lineEdit_username->setText(email);
    ui->lineEdit_password->setText(digest);
    // Signs in quietly at start-up; the dialog only opens when the user asks for it.
    if (!email.isEmpty() && !digest.isEmpty())
        emit emitLoginRequest(email, digest);
}

void CLogin::slotLoginValidate(const QString& answer)
{
    const QByteArray xml = answer.toUtf8();
    tinyxml2::XMLDocument doc;
    if (doc.Parse(xml.constData(), size_t(xml.size())) != tinyxml2::XML_SUCCESS)
        return;
    const tinyxml2::XMLElement* post = doc.FirstChildElement("httppost");
    if (!post)
        return;

    int errors = 0;
    if (const char* count = post->Attribute("errors")) {
        // A count that cannot be read is no answer to act on; above all it must not pass for a login.
        bool ok = false;
        errors = QString::fromUtf8(count).trimmed().toInt(&ok, 10);
        if (!ok)
            return;
    }

    if (errors > 0) {
        QString message = errorText(post, "email");
        const QString passwordError = errorText(post, "password");
        if (!passwordError.isEmpty())
            message = passwordError;
        ui->textLabel_loginMsg->setText(message);
        emit emitLoginFailed(1);
    } else if (errors == 0) {
        ui->textLabel_loginMsg->setText(QStringLiteral("Logged in"));
        emit emitSaveLogin(m_email, m_digest);
        accept();
    }
}

void CLogin::slotSetLanguage(int language)
{
    showOkImage();
    const LoginTexts* row = nullptr;
    for (const LoginTexts& texts : kLoginTexts) {
        if (texts.language == language)
            row = &texts;
    }
    ui->textLabel_password->setText(row ? QString::fromUtf8(row->password) : QString());
    ui->textLabel_email->setText(row ? QString::fromUtf8(row->email) : QString());
    setWindowTitle(row ? QString::fromUtf8(row->title) : QString());
}

void CLogin::showOkImage()
{
    showButtonImage(ui->Push_onOK, QStringLiteral(":/images/English/ok.png"));
}
