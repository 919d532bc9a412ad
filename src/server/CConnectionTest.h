#pragma once

#include "SInternetConnection.h"

#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

// One look at the update server through connection settings that need not be in force yet (those of the
// proxy dialog's form): the program's own requests and proxy are left alone. Says whether the server was
// reached and, if not, where it stopped.
class CConnectionTest : public QObject
{
    Q_OBJECT

public:
    enum Outcome {
        Reached,          // the server answered (detail: the HTTP status)
        ServerError,      // the server was reached but answered with an error status (detail: the status)
        ProxyRefused,     // the proxy could not be reached, or closed or refused the connection
        ProxyCredentials, // the proxy wants a user name and password, or refused those given
        Refused,          // nothing listens at the server's address
        NameNotFound,     // the server's (or the proxy's) name is not known
        Tls,              // the secure connection failed: certificate or protocol
        Timeout,          // no answer in time
        Other,            // detail: the network error number
    };
    Q_ENUM(Outcome)

    static constexpr int DefaultTimeoutMs = 15000;

    explicit CConnectionTest(QObject* parent = nullptr);
    ~CConnectionTest() override;

    // Each test has a manager of its own by default, so that nothing of an earlier test (a connection, proxy
    // credentials, a TLS session) is carried over. A look repeated for as long as a server is away keeps one
    // while the proxy stays the same: no network thread is made and ended for every look.
    void setKeepManager(bool keep) { m_keepManager = keep; }

    // Starts a test of `server` through `settings`; a test still running is dropped. `trustedCa`: a PEM file
    // trusted beside the system's CAs (empty for none).
    void start(const QUrl& server, const QString& trustedCa, const SInternetConnection& settings,
               int timeoutMs = DefaultTimeoutMs);
    bool isRunning() const { return m_reply != nullptr; }

signals:
    // `detail`: the HTTP status for Reached and ServerError, the network error number otherwise; `text`:
    // the network layer's own words, for the log.
    void finished(int outcome, int detail, const QString& text);

private:
    void onFinished();
    void drop();

    QNetworkAccessManager* m_manager;
    QTimer* m_deadline;
    QNetworkReply* m_reply = nullptr; // the test under way
    bool m_timedOut = false;
    bool m_viaProxy = false;
    bool m_keepManager = false;
    QList<QSslCertificate> m_trusted; // the trusted CAs the manager's connections were made with
    QByteArray m_trustedPem;          // the CA file they were decoded from
};
