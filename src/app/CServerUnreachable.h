#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

// What the page area shows when the update server's page cannot be loaded: which server, why in plain words,
// what to do, and the two ways on (try again, the proxy settings). In the window's language.
class CServerUnreachable : public QWidget
{
    Q_OBJECT

public:
    explicit CServerUnreachable(QWidget* parent = nullptr);

    // `address`: the server as it may be shown (no credentials). `cause`: a PageLoadFailure::Cause; `code`: the
    // engine's error number, or the HTTP status.
    void setFailure(const QString& address, int cause, int code);
    void setLanguage(int language);
    // Shown while a new attempt runs: the buttons wait for its outcome.
    void setTrying(bool trying);

    QString title() const;
    QString text() const;

signals:
    void retryRequested();
    void proxySettingsRequested();

private:
    void updateTexts();

    QLabel* m_title;
    QLabel* m_text;
    QPushButton* m_retry;
    QPushButton* m_proxy;
    QString m_address;
    int m_cause = 0;
    int m_code = 0;
    int m_language = 1;
    bool m_trying = false;
};
