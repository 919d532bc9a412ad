#include "CMyHttp.h"

#include "Timing.h"
#include "WorkingFolder.h"

#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimer>
#include <QUrlQuery>

#include <algorithm>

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

QString CMyHttp::shownAddress(const QUrl& url)
{
    QString text = url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment).toString();
    if (url.hasQuery()) {
        QStringList keys;
        const QList<QPair<QString, QString>> items = QUrlQuery(url).queryItems();
        for (const auto& item : items)
            keys << item.first + QStringLiteral("=<hidden>");
        text += QLatin1Char('?') + keys.join(QLatin1Char('&'));
    }
    return text;
}

namespace {

// Every spelling of an address that a message may carry (Qt's error texts name the whole address).
QStringList spellings(const QUrl& url)
{
    QStringList forms{url.toString(), url.toString(QUrl::FullyEncoded), url.toDisplayString()};
    forms.removeDuplicates();
    forms.removeAll(QString());
    // The longest first: a shorter spelling may lie inside a longer one.
    std::sort(forms.begin(), forms.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
    return forms;
}

constexpr qint64 AnswerMargin = 64 * 1024;
constexpr qint64 ReadAhead = 1024 * 1024;

} // namespace

CMyHttp::CMyHttp(QObject* parent)
    : QObject(parent)
    , m_timerRequest(new QTimer(this))
    , m_eepromDeadline(new QTimer(this))
    , m_deadline(new QTimer(this))
{
    m_timerRequest->setInterval(Timing::ms(Timing::Interval::HttpWatchdogPeriod));
    connect(m_timerRequest, &QTimer::timeout, this, &CMyHttp::slotTimerRequestDone);
    m_eepromDeadline->setSingleShot(true);
    connect(m_eepromDeadline, &QTimer::timeout, this, &CMyHttp::slotIsDownloadingTimeout);
    // However it trickles, an answer is whole by the deadline or the request is over.
    m_deadline->setSingleShot(true);
    connect(m_deadline, &QTimer::timeout, this, [this] {
        fail(500, QNetworkReply::TimeoutError,
             QStringLiteral("no whole answer within %1 s; the request is given up")
                 .arg(Timing::baseMs(Timing::Interval::HttpRequestDeadline) / 1000));
    });
    // Without someone to ask, a redirect is declined.
    m_askRedirect = [](const QUrl&) { return false; };
}

CMyHttp::~CMyHttp()
{
    dropReply(true);
}

void CMyHttp::setHttpGetVar(int kind)
{
    m_kind = kind;
    m_kindCopy = kind;
    debug(QStringLiteral("i_httpGetVarBk = %1").arg(kind));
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

qint64 CMyHttp::answerLimitFor(qint64 expectedSize)
{
    // A file of CR LF lines served for one the catalogue measured with LF lines is 1/44 longer; an eighth
    // and a little more covers that and any such difference with room to spare.
    return expectedSize > 0 ? expectedSize + expectedSize / 8 + AnswerMargin : 0;
}

QString CMyHttp::userAgent() const
{
    return userAgentFor(m_osName, m_serviceNumber);
}

QString CMyHttp::userAgentFor(const QString& osText, const QString& serviceNumber)
{
    return QStringLiteral("Ovelia Tarvex Manager/%1 (%2) %3").arg(QLatin1String(ProgramVersion), osText, serviceNumber);
}

QNetworkProxy CMyHttp::manualProxy(const SInternetConnection& settings)
{
    QNetworkProxy proxy(settings.socks5 ? QNetworkProxy::Socks5Proxy : QNetworkProxy::HttpProxy, settings.host,
                        quint16(settings.port));
    if (settings.authentication) {
        proxy.setUser(settings.user);
        proxy.setPassword(settings.password);
    }
    return proxy;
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
    begin(path, proxyType);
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
    begin(path, proxyType);
}

void CMyHttp::begin(const QString& path, int proxyType)
{
    m_response.clear();
    m_resendCount = 0;
    m_eepromDeadline->stop();
    m_answerLimit = m_nextAnswerLimit;
    m_nextAnswerLimit = 0;
    m_deadline->start(Timing::ms(Timing::Interval::HttpRequestDeadline));
    send(path, proxyType);
}

qint64 CMyHttp::answerLimit() const
{
    const qint64 cap = isDownloadKind(m_kind) ? MaxDownloadToFile : MaxAnswerInMemory;
    return m_answerLimit > 0 ? std::min(cap, m_answerLimit) : cap;
}

QString CMyHttp::scrubbed(const QString& text) const
{
    QString clean = text;
    for (const QString& form : spellings(m_requestUrl))
        clean.replace(form, shownAddress(m_requestUrl));
    if (m_reply && m_reply->url() != m_requestUrl) {
        for (const QString& form : spellings(m_reply->url()))
            clean.replace(form, shownAddress(m_reply->url()));
    }
    // Whatever else names them: a form or query field, or the values themselves.
    static const QRegularExpression fields(QStringLiteral("((?:md5)?password)=[^&\\s]*"),
                                           QRegularExpression::CaseInsensitiveOption);
    clean.replace(fields, QStringLiteral("\\1=<hidden>"));
    for (const QString& secret : {m_password, encoded(m_password), m_connection.password, encoded(m_connection.password)}) {
        if (!secret.isEmpty())
            clean.replace(secret, QStringLiteral("<hidden>"), Qt::CaseInsensitive);
    }
    return clean;
}

void CMyHttp::debug(const QString& text)
{
    emit emitDebug(scrubbed(text));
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
    m_received = 0;
    if (!m_timerRequest->isActive())
        m_elapsedSeconds = 0;
    m_timerRequest->start();
    ++m_generation;

    slotChangingInternetConnectionType(m_connection);
    dropReply(false);
    // A new manager for every request: no connection, and no TLS decision, is carried over. The old one goes
    // later, for this may run from a signal of one of its replies.
    if (m_manager)
        m_manager->deleteLater();
    m_manager = new QNetworkAccessManager(this);
    applyProxy();

    const QUrl url = requestUrl(path);
    m_requestUrl = url;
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
            debug(QStringLiteral("trusted CA %1 could not be read; only the system's CAs are trusted").arg(m_trustedCa));
        tls.addCaCertificates(ca);
    }
    request.setSslConfiguration(tls);

    const QByteArray body = requestBody();
    if (m_kind == GetEeprom) {
        debug(QStringLiteral("\nGet_EEprom_content: %1\n").arg(shownAddress(url)));
        m_eepromPending = true;
        // Counted from the first attempt: a re-send does not put the deadline off.
        if (!m_eepromDeadline->isActive())
            m_eepromDeadline->start(Timing::ms(Timing::Interval::EepromDeadline));
    } else if (m_kind == PostEeprom) {
        debug(QStringLiteral("\nPost: %1, Post_EEprom_content: %2\n").arg(shownAddress(url), logHead(QString::fromLatin1(body))));
    }

    if (isDownloadKind(m_kind)) {
        m_downloadFile.close();
        const QString file = downloadFilePath();
        QDir().mkdir(QFileInfo(file).absolutePath());
        m_downloadFile.setFileName(file);
        if (!m_downloadFile.open(QIODevice::WriteOnly | QIODevice::Truncate))
            debug(QStringLiteral("download file %1 cannot be written; the data is discarded").arg(file));
    }

    m_reply = isPostKind(m_kind) ? m_manager->post(request, body) : m_manager->get(request);
    // The network thread reads no further ahead than this: what the answer holds is counted here, not
    // piled up unseen in queued chunks.
    m_reply->setReadBufferSize(ReadAhead);
    connect(m_reply, &QNetworkReply::finished, this, &CMyHttp::slotHttpFinished);
    connect(m_reply, &QNetworkReply::readyRead, this, &CMyHttp::slotHttpReadyRead);
    connect(m_reply, &QNetworkReply::downloadProgress, this, &CMyHttp::slotUpdateDataProgress);
    connect(m_reply, &QNetworkReply::metaDataChanged, this, &CMyHttp::checkAnnouncedLength);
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
        const QNetworkProxy proxy = manualProxy(m_connection);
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

void CMyHttp::checkAnnouncedLength()
{
    if (!m_reply || sender() != m_reply)
        return;
    const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
    if (!length.isValid())
        return;
    const qint64 announced = length.toLongLong();
    if (refuseOversize(announced, true))
        return;
    // One block for the whole answer, instead of copies as it grows.
    if (!isDownloadKind(m_kind) && announced > 0 && m_response.isEmpty())
        m_response.reserve(announced);
}

bool CMyHttp::refuseOversize(qint64 length, bool announced)
{
    const qint64 limit = answerLimit();
    if (length <= limit)
        return false;
    fail(500, QNetworkReply::OperationCanceledError,
         announced ? QStringLiteral("the answer is larger than the %1 bytes allowed: %2 bytes announced").arg(limit).arg(length)
                   : QStringLiteral("the answer is larger than the %1 bytes allowed: cut off").arg(limit));
    return true;
}

void CMyHttp::slotHttpReadyRead()
{
    if (!m_reply)
        return;
    m_dataSeen = true;
    if (refuseOversize(m_received + m_reply->bytesAvailable(), false))
        return;
    const QByteArray bytes = m_reply->readAll();
    m_received += bytes.size();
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
    if (m_reply && refuseOversize(std::max(received, total), total > 0 && total > received))
        return;
    if (m_timerRequest->isActive() && received > 0) {
        m_timerRequest->stop();
        debug(QStringLiteral("timerRequest->isActive() && (bytesRead>0)"));
    }
    emit emitHttpUpdateDataProgress(received, total);
}

void CMyHttp::slotStateDebug(QAbstractSocket::SocketState state)
{
    debug(QStringLiteral("%1").arg(int(state)));
}

void CMyHttp::slotDebug(const QString& text)
{
    debug(QStringLiteral("%1").arg(text));
}

void CMyHttp::slotTimerRequestDone()
{
    ++m_elapsedSeconds;
    if (m_elapsedSeconds >= ResendAlways || (m_elapsedSeconds >= ResendAfterError && m_lastErrorCode == 500)) {
        resendCurrentRequest();
        debug(QStringLiteral("resendCurrentRequest"));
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
        fail(500, QNetworkReply::TimeoutError, QStringLiteral("no answer from the server after %1 attempts").arg(m_resendCount));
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
        debug(QStringLiteral("i_httpGetVar != __XML_, i_httpGetVar=%1").arg(m_kind));
    }
    const QUrl target = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();

    if (reply->error() != QNetworkReply::NoError) {
        // The caller hears of the failure and the request is over: no watchdog may send it again later on
        // its own, where its answer or its error would land on whatever the caller does by then.
        fail(500, int(reply->error()), reply->errorString());
        return;
    }
    if (target.isValid() && !target.isEmpty()) {
        const QUrl resolved = reply->url().resolved(target);
        if (!m_askRedirect || !m_askRedirect(resolved)) {
            // Declined: nothing else will come for this request, so it ends here, and the client is free.
            fail(500, QNetworkReply::OperationCanceledError,
                 QStringLiteral("redirect to %1 declined").arg(shownAddress(resolved)));
            return;
        }
        dropReply(false);
        // The redirect stays on our server: its path is asked of the domain, the kind unchanged. A download
        // takes the whole address, as it always names one. The same request goes on: its deadline and its
        // limit hold.
        QString path = resolved.path();
        if (path.startsWith(QLatin1Char('/')))
            path.remove(0, 1);
        m_response.clear();
        m_resendCount = 0;
        m_eepromDeadline->stop();
        send(isDownloadKind(m_kind) ? resolved.toString() : path, m_lastProxyType);
        return;
    }

    QString text;
    QString logged;
    if (isDownloadKind(m_kind)) {
        m_downloadFile.close();
        text = QStringLiteral("EXE");
        logged = text;
    } else if (m_kind == Bin) {
        // A firmware file is read from responseBytes(): a text copy would double what it holds.
        logged = QStringLiteral("(%1 bytes)").arg(m_response.size());
    } else {
        text = QString::fromLatin1(m_response);
        logged = logHead(text);
    }
    m_eepromPending = false;
    m_eepromDeadline->stop();
    m_deadline->stop();
    // Answered: the watchdog has nothing left to watch (an answer without data never stopped it).
    m_timerRequest->stop();
    // Announced a moment later, as it always was, without holding the thread.
    const quint64 generation = m_generation;
    QTimer::singleShot(Timing::ms(Timing::Interval::HttpAnnounceWait), this, [this, generation, text, logged] {
        if (generation != m_generation)
            return;
        debug(QStringLiteral("\nemitHttpReceiveCompleted: %1\n").arg(logged));
        emit emitHttpReceiveCompleted(text);
    });
    dropReply(false);
}

void CMyHttp::slotIsDownloadingTimeout()
{
    if (!m_eepromPending)
        return;
    // The deadline ends the request: an answer that came later would write a configuration that the caller
    // was told had failed.
    fail(501, m_reply ? int(m_reply->error()) : int(QNetworkReply::NoError), m_reply ? m_reply->errorString() : QString());
}

void CMyHttp::fail(int code, int networkError, const QString& text)
{
    // The text is made clean while the reply, whose address it may name, is still known.
    const QString clean = scrubbed(text);
    dropReply(true);
    m_timerRequest->stop();
    m_eepromDeadline->stop();
    m_deadline->stop();
    m_eepromPending = false;
    m_downloadFile.close();
    m_kind = None;
    m_lastErrorCode = code;
    ++m_generation; // nothing of this request is announced any more
    debug(QStringLiteral("b_httpRequestAborted %1 %2").arg(code).arg(clean));
    emit emitHttpError(code, networkError, clean);
}

void CMyHttp::handleSslErrors(QNetworkReply* reply, const QList<QSslError>& errors)
{
    Q_UNUSED(reply)
    // Logged, and not ignored: the request fails as a network error. Only a chain that ends in a trusted
    // CA (the system's, or the one the settings name) reaches the server.
    debug(QStringLiteral("handleSslErrors: "));
    for (const QSslError& error : errors)
        debug(QStringLiteral("ssl error: %1").arg(error.errorString()));
}
