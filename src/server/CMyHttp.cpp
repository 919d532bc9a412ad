#include "CMyHttp.h"

#include "Timing.h"
#include "WorkingFolder.h"

#include <QDir>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimer>

namespace {

// Kinds 7 to 9 and every kind above 12 go out like the self-update download.
bool isDownloadKind(int kind)
{
    return kind == CMyHttp::File || kind == 7 || kind == 8 || kind == 9 || kind > CMyHttp::PostEeprom;
}

bool isPostKind(int kind)
{
    return kind == CMyHttp::Program || kind == CMyHttp::Login || kind == CMyHttp::PostEeprom;
}

// Values put into a query or a form: a '&', '=' or blank in an e-mail must not change what the server reads.
QString encoded(const QString& value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

// The log gets the head of a long answer (a firmware file would fill the panel).
QString logHead(const QString& text)
{
    constexpr int Head = 2048;
    return text.size() <= Head ? text : text.left(Head) + QStringLiteral("… (%1 characters)").arg(text.size());
}

} // namespace

CMyHttp::CMyHttp(QObject* parent)
    : QObject(parent)
    , m_timerRequest(new QTimer(this))
    , m_eepromDeadline(new QTimer(this))
{
    m_timerRequest->setInterval(Timing::ms(Timing::Interval::HttpWatchdogPeriod));
    connect(m_timerRequest, &QTimer::timeout, this, &CMyHttp::slotTimerRequestDone);
    m_eepromDeadline->setSingleShot(true);
    connect(m_eepromDeadline, &QTimer::timeout, this, &CMyHttp::slotIsDownloadingTimeout);
    m_askRedirect = [](const QUrl& url) {
        return QMessageBox::question(nullptr, QStringLiteral("HTTP"),
                                     QStringLiteral("Redirect to %1 ?").arg(url.toString()),
                                     QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    };
}

CMyHttp::~CMyHttp()
{
    dropReply(true);
}

void CMyHttp::setHttpGetVar(int kind)
{
    m_kind = kind;
    m_kindCopy = kind;
    emit emitDebug(QStringLiteral("i_httpGetVarBk = %1").arg(kind));
}

void CMyHttp::setLogin(const QString& email, const QString& password)
{
    m_email = email;
    m_password = password;
}

void CMyHttp::setPostData(const QString& serial, const QString& data)
{
    m_serial = serial;
    m_data = data;
}

QString CMyHttp::userAgent() const
{
    return userAgentFor(m_osName, m_serviceNumber);
}

QString CMyHttp::userAgentFor(const QString& osText, const QString& serviceNumber)
{
    return QStringLiteral("Ovelia Tarvex Manager/%1 (%2) %3").arg(QLatin1String(ProgramVersion), osText, serviceNumber);
}

void CMyHttp::setTrustedCa(const QString& pemFile)
{
    m_trustedCa = pemFile;
}

QString CMyHttp::downloadFilePath() const
{
    const QString folder = m_workingFolder.isEmpty() ? workingFolder() : m_workingFolder;
    return QDir(folder).filePath(QStringLiteral("temp/") + QLatin1String(DownloadFileName));
}

void CMyHttp::slotChangingInternetConnectionType(const SInternetConnection& settings)
{
    m_connection = settings;
    switch (settings.type) {
    case SInternetConnection::NoProxy:
    case SInternetConnection::AutoDetect:
    case SInternetConnection::SystemProxy:
    case SInternetConnection::ManualProxy:
    case SInternetConnection::Socks5Proxy:
        m_appliedProxyType = settings.type;
        break;
    default:
        break;
    }
}

void CMyHttp::slotSetDomain(const QString& domain)
{
    m_domain = domain;
}

void CMyHttp::httpRequest(const QString& path, int proxyType)
{
    m_response.clear();
    m_resendCount = 0;
    m_eepromDeadline->stop();
    send(path, proxyType);
}

void CMyHttp::httpRequestWithProxy(const QString& path, int proxyType, const QString& host, int port,
                                   const QString& user, const QString& password, bool socks5)
{
    m_response.clear();
    m_catalogueRequest = path == QLatin1String(CatalogueOfTheProgram);
    m_connection.host = host;
    m_connection.port = port;
    m_connection.user = user;
    m_connection.password = password;
    m_connection.socks5 = socks5;
    m_connection.authentication = !user.isEmpty();
    m_resendCount = 0;
    m_eepromDeadline->stop();
    send(path, proxyType);
}

QUrl CMyHttp::requestUrl(const QString& path) const
{
    switch (m_kind) {
    case Program:
        return QUrl(m_domain);
    case Login:
        return QUrl(m_domain + QStringLiteral("xml/1.0/httppost.xml/"));
    case GetEeprom:
    case PostEeprom:
        return QUrl(QStringLiteral("%1%2.eeprom").arg(m_domain, encoded(m_serial)));
    default:
        break;
    }
    if (isDownloadKind(m_kind))
        return QUrl(path);
    if (!m_email.isEmpty() && !m_password.isEmpty())
        return QUrl(QStringLiteral("%1%2?email=%3&password=%4").arg(m_domain, path, encoded(m_email), encoded(m_password)));
    return QUrl(m_domain + path);
}

QByteArray CMyHttp::requestBody() const
{
    switch (m_kind) {
    case Program:
        return QStringLiteral(" action=firmware_program_post&serial=%1&address=0x00&data=%2\n")
            .arg(encoded(m_serial), encoded(m_data))
            .toLatin1();
    case Login:
        return QStringLiteral(" action=login&email=%1&md5password=%2\n").arg(encoded(m_email), encoded(m_password)).toLatin1();
    case PostEeprom:
        return QStringLiteral("%1\n").arg(m_data).toLatin1();
    default:
        return {};
    }
}

void CMyHttp::send(const QString& path, int proxyType)
{
    m_lastPath = path;
    m_lastProxyType = proxyType;
    m_connection.type = proxyType;
    m_dataSeen = false;
    if (!m_timerRequest->isActive())
        m_elapsedSeconds = 0;
    m_timerRequest->start();
    ++m_generation;

    slotChangingInternetConnectionType(m_connection);
    dropReply(false);
    // A new manager for every request: no connection, and no TLS decision, is carried over.
    delete m_manager;
    m_manager = new QNetworkAccessManager(this);
    applyProxy();

    const QUrl url = requestUrl(path);
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    request.setHeader(QNetworkRequest::UserAgentHeader, userAgent());
    if (!m_cookies.isEmpty())
        request.setHeader(QNetworkRequest::CookieHeader, QVariant::fromValue(m_cookies));
    // Redirects are the user's to accept (slotHttpFinished), never followed behind their back.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    if (!m_trustedCa.isEmpty()) {
        const QList<QSslCertificate> ca = QSslCertificate::fromPath(m_trustedCa);
        if (ca.isEmpty())
            emit emitDebug(QStringLiteral("trusted CA %1 could not be read; only the system's CAs are trusted").arg(m_trustedCa));
        tls.addCaCertificates(ca);
    }
    request.setSslConfiguration(tls);

    const QByteArray body = requestBody();
    if (m_kind == GetEeprom) {
        emit emitDebug(QStringLiteral("\nGet_EEprom_content: %1\n").arg(url.toString()));
        m_eepromPending = true;
        // Counted from the first attempt: a re-send does not put the deadline off.
        if (!m_eepromDeadline->isActive())
            m_eepromDeadline->start(Timing::ms(Timing::Interval::EepromDeadline));
    } else if (m_kind == PostEeprom) {
        emit emitDebug(QStringLiteral("\nPost: %1, Post_EEprom_content: %2\n").arg(url.toString(), QString::fromLatin1(body)));
    }

    if (isDownloadKind(m_kind)) {
        m_downloadFile.close();
        const QString file = downloadFilePath();
        QDir().mkdir(QFileInfo(file).absolutePath());
        m_downloadFile.setFileName(file);
        if (!m_downloadFile.open(QIODevice::WriteOnly | QIODevice::Truncate))
            emit emitDebug(QStringLiteral("download file %1 cannot be written; the data is discarded").arg(file));
    }

    m_reply = isPostKind(m_kind) ? m_manager->post(request, body) : m_manager->get(request);
    connect(m_reply, &QNetworkReply::finished, this, &CMyHttp::slotHttpFinished);
    connect(m_reply, &QNetworkReply::readyRead, this, &CMyHttp::slotHttpReadyRead);
    connect(m_reply, &QNetworkReply::downloadProgress, this, &CMyHttp::slotUpdateDataProgress);
    connect(m_manager, &QNetworkAccessManager::sslErrors, this, &CMyHttp::handleSslErrors);
}

void CMyHttp::applyProxy()
{
    switch (m_appliedProxyType) {
    case SInternetConnection::NoProxy: {
        QNetworkProxyFactory::setUseSystemConfiguration(false);
        const QNetworkProxy none(QNetworkProxy::NoProxy);
        m_manager->setProxy(none);
        QNetworkProxy::setApplicationProxy(none);
        break;
    }
    case SInternetConnection::AutoDetect: {
        QNetworkProxyFactory::setUseSystemConfiguration(false);
        const QList<QNetworkProxy> found = QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(QUrl(m_domain)));
        if (!found.isEmpty() && found.first().type() != QNetworkProxy::NoProxy) {
            m_manager->setProxy(found.first());
            QNetworkProxy::setApplicationProxy(found.first());
        }
        break;
    }
    case SInternetConnection::SystemProxy:
        QNetworkProxyFactory::setUseSystemConfiguration(true);
        break;
    case SInternetConnection::ManualProxy:
    case SInternetConnection::Socks5Proxy: {
        QNetworkProxyFactory::setUseSystemConfiguration(false);
        QNetworkProxy proxy(m_connection.socks5 ? QNetworkProxy::Socks5Proxy : QNetworkProxy::HttpProxy,
                            m_connection.host, quint16(m_connection.port));
        if (m_connection.authentication) {
            proxy.setUser(m_connection.user);
            proxy.setPassword(m_connection.password);
        }
        m_manager->setProxy(proxy);
        QNetworkProxy::setApplicationProxy(proxy);
        break;
    }
    default:
        break;
    }
}

void CMyHttp::dropReply(bool abort)
{
    if (!m_reply)
        return;
    // Disconnected first: an aborted reply finishes at once, and that is no answer to report.
    disconnect(m_reply, nullptr, this, nullptr);
    if (m_manager)
        disconnect(m_manager, &QNetworkAccessManager::sslErrors, this, &CMyHttp::handleSslErrors);
    if (abort)
        m_reply->abort();
    m_reply->deleteLater();
    m_reply = nullptr;
}

void CMyHttp::slotHttpReadyRead()
{
    if (!m_reply)
        return;
    m_dataSeen = true;
    const QByteArray bytes = m_reply->readAll();
    if (isDownloadKind(m_kind)) {
        if (m_downloadFile.isOpen())
            m_downloadFile.write(bytes);
    } else {
        m_response += bytes;
    }
}

void CMyHttp::slotUpdateDataProgress(qint64 received, qint64 total)
{
    m_dataSeen = true;
    if (m_timerRequest->isActive() && received > 0) {
        m_timerRequest->stop();
        emit emitDebug(QStringLiteral("timerRequest->isActive() && (bytesRead>0)"));
    }
    emit emitHttpUpdateDataProgress(received, total);
}

void CMyHttp::slotStateDebug(QAbstractSocket::SocketState state)
{
    emit emitDebug(QStringLiteral("%1").arg(int(state)));
}

void CMyHttp::slotDebug(const QString& text)
{
    emit emitDebug(QStringLiteral("%1").arg(text));
}

void CMyHttp::slotTimerRequestDone()
{
    ++m_elapsedSeconds;
    if (m_elapsedSeconds >= ResendAlways || (m_elapsedSeconds >= ResendAfterError && m_lastErrorCode == 500)) {
        resendCurrentRequest();
        emit emitDebug(QStringLiteral("resendCurrentRequest"));
        return;
    }
    if (m_elapsedSeconds <= 1) {
        emit emitHttpConnectionRetry(m_elapsedSeconds);
        return;
    }
    if (m_kind != Inc && m_kind != Fin)
        emit emitHttpConnectionRetry(m_elapsedSeconds);
    if (m_elapsedSeconds >= ResendWithoutData && !m_dataSeen)
        resendCurrentRequest();
}

void CMyHttp::resendCurrentRequest()
{
    dropReply(true);
    ++m_resendCount;
    if (!m_catalogueRequest && m_resendCount >= MaxResends) {
        // Given up: the watchdog stops, the client is free again, and the caller hears of the failure
        // instead of waiting for an answer that will not come.
        m_timerRequest->stop();
        m_eepromDeadline->stop();
        m_eepromPending = false;
        m_downloadFile.close();
        m_kind = None;
        m_lastErrorCode = 500;
        const QString why = QStringLiteral("no answer from the server after %1 attempts").arg(m_resendCount);
        emit emitDebug(QStringLiteral("request abandoned: %1").arg(why));
        emit emitHttpError(500, QNetworkReply::TimeoutError, why);
        return;
    }
    m_kind = m_kindCopy;
    m_lastErrorCode = 0;
    m_elapsedSeconds = 0;
    m_dataSeen = false;
    // A new attempt starts a new answer: what the aborted one gathered would stand in front of it.
    m_response.clear();
    send(m_lastPath, m_lastProxyType);
    emit emitHttpRetryDownload(m_resendCount);
}

void CMyHttp::slotHttpFinished()
{
    QNetworkReply* reply = m_reply;
    if (!reply || sender() != reply)
        return;
    if (m_kind != Xml) {
        m_timerRequest->stop();
        emit emitDebug(QStringLiteral("i_httpGetVar != __XML_, i_httpGetVar=%1").arg(m_kind));
    }
    const QUrl target = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();

    if (reply->error() != QNetworkReply::NoError) {
        // The caller hears of the failure and the request is over: no watchdog may send it again later on
        // its own, where its answer or its error would land on whatever the caller does by then.
        m_timerRequest->stop();
        m_eepromDeadline->stop();
        m_eepromPending = false;
        m_downloadFile.close();
        m_kind = None;
        m_lastErrorCode = 500;
        emit emitDebug(QStringLiteral("b_httpRequestAborted %1 %2").arg(500).arg(reply->errorString()));
        emit emitHttpError(500, int(reply->error()), reply->errorString());
    } else if (target.isValid() && !target.isEmpty()) {
        const QUrl resolved = reply->url().resolved(target);
        if (m_askRedirect && m_askRedirect(resolved)) {
            dropReply(false);
            // The redirect stays on our server: its path is asked of the domain, the kind unchanged. A
            // download takes the whole address, as it always names one.
            QString path = resolved.path();
            if (path.startsWith(QLatin1Char('/')))
                path.remove(0, 1);
            httpRequest(isDownloadKind(m_kind) ? resolved.toString() : path, m_lastProxyType);
            return;
        }
    } else {
        QString text;
        if (isDownloadKind(m_kind)) {
            m_downloadFile.close();
            text = QStringLiteral("EXE");
        } else {
            text = QString::fromLatin1(m_response);
        }
        m_eepromPending = false;
        m_eepromDeadline->stop();
        // Answered: the watchdog has nothing left to watch (an answer without data never stopped it).
        m_timerRequest->stop();
        // Announced a moment later, as it always was, without holding the thread.
        const quint64 generation = m_generation;
        QTimer::singleShot(Timing::ms(Timing::Interval::HttpAnnounceWait), this, [this, generation, text] {
            if (generation != m_generation)
                return;
            emit emitDebug(QStringLiteral("\nemitHttpReceiveCompleted: %1\n").arg(logHead(text)));
            emit emitHttpReceiveCompleted(text);
        });
    }
    dropReply(false);
}

void CMyHttp::slotIsDownloadingTimeout()
{
    if (!m_eepromPending)
        return;
    const int networkError = m_reply ? int(m_reply->error()) : int(QNetworkReply::NoError);
    const QString errorText = m_reply ? m_reply->errorString() : QString();
    // The deadline ends the request: an answer that came later would write a configuration that the caller
    // was told had failed.
    dropReply(true);
    m_timerRequest->stop();
    m_eepromPending = false;
    m_kind = None;
    emit emitDebug(QStringLiteral("EEPROM download abandoned: no answer before its deadline"));
    emit emitHttpError(501, networkError, errorText);
}

void CMyHttp::handleSslErrors(QNetworkReply* reply, const QList<QSslError>& errors)
{
    Q_UNUSED(reply)
    // Logged, and not ignored: the request fails as a network error. Only a chain that ends in a trusted
    // CA (the system's, or the one the settings name) reaches the server.
    emit emitDebug(QStringLiteral("handleSslErrors: "));
    for (const QSslError& error : errors)
        emit emitDebug(QStringLiteral("ssl error: %1").arg(error.errorString()));
}
