#pragma once

#include <QDialog>
#include <QString>

#include <memory>

namespace Ui {
class LoginDlg;
}

// Signs in to the user's account on the update server. Only the MD5 digest of the password leaves the
// dialog: the main window posts it and saves it in the settings, and feeds the server's XML answer back
// to slotLoginValidate().
class CLogin : public QDialog
{
    Q_OBJECT

public:
    explicit CLogin(QWidget* parent = nullptr);
    ~CLogin() override;

signals:
    void emitSaveLogin(const QString& email, const QString& digest);
    void emitLoginRequest(const QString& email, const QString& digest);
    void emitLoginFailed(int);

public slots:
    void onQuit();
    void slotLoadLogin(const QString& email, const QString& digest);
    void slotLoginValidate(const QString& answer);
    void slotSetLanguage(int language);

private:
    void showOkImage();

    std::unique_ptr<Ui::LoginDlg> ui;
    QString m_email;
    QString m_password;
    QString m_digest;
};
