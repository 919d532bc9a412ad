#include "CConnectionTest.h"

#include "CMyHttp.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimer>

namespace {

QNetworkProxy proxyFor(const SInternetConnection& settings, const QUrl& server)
{
    switch (settings.type) {
    case SInternetConnection::AutoDetect:
    case SInternetConnection::SystemProxy: {
        const QList<QNetworkProxy> found = QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(server));
        return found.isEmpty() ? QNetworkProxy(QNetworkProxy::NoProxy) : found.first();
    }
    case SInternetConnection::ManualProxy:
    case SInternetConnection::Socks5Proxy:
        return CMyHttp::manualProxy(settings);
    default:
        return QNetworkProxy(QNetworkProxy::NoProxy);
    }
}

} // namespace

CConnectionTest::CConnectionTest(QObject* parent)
    : QObject(parent)
    , m_manager(new QNetworkAccessManager(this))
    , m_deadline(new QTimer(this))
{
    m_deadline->setSingleShot(true);
    connect(m_deadline, &QTimer::timeout, this, [this] {
        m_timedOut = true;
        if (m_reply)
            m_reply->abort(); // finishes it, with the outcome Timeout
    });
}

CConnectionTest::~CConnectionTest()
{
    drop();
}

void CConnectionTest::drop()
{
    m_deadline->stop();
    if (!m_reply)
        return;
    QNetworkReply* reply = m_reply;
    m_reply = nullptr;
    disconnect(reply, nullptr, this, nullptr);
    reply->abort();
    reply->deleteLater();
}

void CConnectionTest::start(const QUrl& server, const QString& trustedCa, const SInternetConnection& settings,
                            int timeoutMs)
{
    drop();
    m_timedOut = false;
    const QNetworkProxy proxy = proxyFor(settings, server);
    // The CA file is read at every test, as it is now, but decoded again only when it says something else: a look
    // every half minute would otherwise decode it every time.
    QByteArray pem;
    QList<QSslCertificate> trusted;
    if (!trustedCa.isEmpty()) {
        QFile file(trustedCa);
        if (file.open(QIODevice::ReadOnly))
            pem = file.readAll();
        trusted = !pem.isEmpty() && pem == m_trustedPem ? m_trusted : QSslCertificate::fromData(pem, QSsl::Pem);
    }
    // A fresh manager: no connection, proxy credentials or TLS session of an earlier test is reused. Looks that keep
    // theirs take a fresh one all the same when the proxy or the trusted CAs changed, for a connection the manager
    // keeps would go on with the ones it was made with.
    if (!m_keepManager || m_manager->proxy() != proxy || trusted != m_trusted) {
        m_manager->deleteLater();
        m_manager = new QNetworkAccessManager(this);
        m_manager->setProxy(proxy);
    }
    m_trusted = trusted;
    m_trustedPem = pem;
    m_viaProxy = m_manager->proxy().type() != QNetworkProxy::NoProxy;

    QNetworkRequest request(server);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificates(trusted);
    request.setSslConfiguration(tls);
    m_reply = m_manager->get(request);
    connect(m_reply, &QNetworkReply::finished, this, &CConnectionTest::onFinished);
    m_deadline->start(timeoutMs);
}

void CConnectionTest::onFinished()
{
    QNetworkReply* reply = m_reply;
    if (!reply || sender() != reply)
        return;
    m_reply = nullptr;
    m_deadline->stop();
    reply->deleteLater();

    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QNetworkReply::NetworkError error = reply->error();
    const QString text = reply->errorString();
    int outcome = Other;
    int detail = int(error);
    if (status > 0) {
        outcome = status >= 400 ? ServerError : Reached;
        detail = status;
    } else if (m_timedOut) {
        outcome = Timeout;
    } else {
        switch (error) {
        case QNetworkReply::ProxyConnectionRefusedError:
        case QNetworkReply::ProxyConnectionClosedError:
        case QNetworkReply::ProxyNotFoundError:
        case QNetworkReply::ProxyTimeoutError:
        case QNetworkReply::UnknownProxyError:
            outcome = ProxyRefused;
            break;
        case QNetworkReply::ProxyAuthenticationRequiredError:
            outcome = ProxyCredentials;
            break;
        case QNetworkReply::ConnectionRefusedError:
        case QNetworkReply::UnknownNetworkError:
        case QNetworkReply::RemoteHostClosedError:
            // Through a proxy, the connection refused or closed is the proxy's.
            outcome = m_viaProxy ? ProxyRefused : error == QNetworkReply::ConnectionRefusedError ? Refused : Other;
            break;
        case QNetworkReply::HostNotFoundError:
            outcome = NameNotFound;
            break;
        case QNetworkReply::SslHandshakeFailedError:
            outcome = Tls;
            break;
        case QNetworkReply::TimeoutError:
            outcome = Timeout;
            break;
        default:
            break;
        }
    }
    emit finished(outcome, detail, text);
}
