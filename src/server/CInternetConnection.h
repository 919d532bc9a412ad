#pragma once

#include "SInternetConnection.h"

#include <QDialog>

#include <memory>

class CConnectionTest;
class QLabel;
class QPushButton;

namespace Ui {
class InternetConnectionDlg;
}

// "Set proxy server": no proxy, auto-detect, the system's settings, or a manual proxy with its address,
// port, SOCKS5 flag and optional credentials. The values live in the dialog; OK reports them with
// emitInternetConnectionClose, and whoever keeps the settings reads them through the getters. Cancel,
// Escape and the window's close button put back what the dialog held when it was opened.
class CInternetConnection : public QDialog
{
    Q_OBJECT

public:
    explicit CInternetConnection(QWidget* parent = nullptr);
    ~CInternetConnection() override;

    int type() const { return m_type; }
    int port() const { return m_port; }
    QString host() const { return m_host; }
    QString userName() const { return m_userName; }
    QString password() const { return m_password; }
    bool authentication() const { return m_authentication; }
    bool socks5() const { return m_socks5; }

    // The setters fill the form; OK (or setType) takes the values from it.
    void setPort(int port);
    void setHost(const QString& host);
    void setUserName(const QString& user);
    void setPassword(const QString& password);
    void setAuthentication(bool on);
    void setSocks5(bool on);
    // 0 to 3 choose the matching button; 5 sets the SOCKS5 flag and keeps the type. Then OK runs, so the
    // dialog reports itself closed.
    void setType(int type);

    // Closes without taking the form: the choices and fields go back to those held when it was opened.
    void reject() override;

    // What Test tries: the update server, and the CA file trusted beside the system's.
    void setTestTarget(const QString& server, const QString& trustedCa);
    // The settings as the form shows them now, taken or not.
    SInternetConnection formSettings() const;
    QString testResult() const;

signals:
    void emitInternetConnectionClose();

public slots:
    void slotSetLanguage(int language);
    void slotPushOk();
    void slotNoProxy();
    void slotAutoProxy();
    void slotSystemProxy();
    void slotManualProxy();
    void slotProxyAuthentication();
    void slotSocks5Proxy();
    // Tries the update server through the form's settings and says what happened.
    void slotTest();

protected:
    void showEvent(QShowEvent* event) override;

private:
    // What OK last took (or the setters gave): what Cancel goes back to.
    void keep();
    // Only a manual proxy has settings of its own; credentials only when the proxy asks for them.
    void chooseType(int type);
    void enableManualSettings(bool on);
    void enableCredentials(bool on);

    std::unique_ptr<Ui::InternetConnectionDlg> ui;
    int m_type = SInternetConnection::AutoDetect;
    int m_port = 80;
    QString m_host;
    QString m_userName;
    QString m_password;
    bool m_authentication = false;
    bool m_socks5 = false;
    SInternetConnection m_kept;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_test = nullptr;
    QLabel* m_testResult = nullptr;
    CConnectionTest* m_tester = nullptr;
    QString m_testServer;
    QString m_testCa;
    int m_language = 1;
};
