/*
 * Runs an HTTPS test server on loopback. start() loads a PEM certificate and RSA key and binds its
 * own QSslServer to a CHttpListener, whose handler is onRequest(). Every request is recorded in
 * m_requests and announced by requestSeen(). answer() then builds a Reply for form posts, the
 * login, per-serial EEPROM records, files of the data folder or the compiled-in page. takeFault()
 * picks the first matching fault rule, and deliver() either sends the reply or alters it: error
 * codes, a redirect, a stall until clearFaults(), a delayed or cut body, byte-by-byte trickling,
 * or an endless filler body. Pending is shared through shared_ptr by the timers and lambdas that
 * finish an answer later.
 */
#include "CUpdateServer.h"

#include "CHttpListener.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QMetaEnum>
#include <QNetworkProxy>
#include <QPointer>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

namespace {

using Status = QHttpServerResponder::StatusCode;

// Accepted with or without its trailing slash.
constexpr const char* LoginPath = "xml/1.0/httppost.xml/";
constexpr const char* EepromSuffix = ".eeprom";
// The EEPROM serial is 1 to 32 hex digits.
constexpr int MaxSerialLength = 32;

// The fields of a form body. The client sends a blank before the first field and a line end after the
// last; '+' is kept as it is, for an e-mail address may hold one unencoded.
QHash<QString, QString> formFields(const QByteArray& body)
{
    QHash<QString, QString> fields;
    const QList<QByteArray> pairs = body.trimmed().split('&');
    for (const QByteArray& pair : pairs) {
        const qsizetype equals = pair.indexOf('=');
        const QByteArray key = equals < 0 ? pair : pair.left(equals);
        const QByteArray value = equals < 0 ? QByteArray() : pair.mid(equals + 1);
        fields.insert(QUrl::fromPercentEncoding(key), QUrl::fromPercentEncoding(value));
    }
    return fields;
}

QByteArray contentTypeOf(const QString& path)
{
    // The suffix is lower-cased, so "CATALOG.XML" is served as XML; .bin and unknown suffixes fall
    // back to octet-stream.
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("xml"))
        return "text/xml; charset=utf-8";
    if (suffix == QLatin1String("html") || suffix == QLatin1String("htm"))
        return "text/html; charset=utf-8";
    if (suffix == QLatin1String("inc") || suffix == QLatin1String("fin") || suffix == QLatin1String("txt"))
        return "text/plain; charset=iso-8859-1";
    if (suffix == QLatin1String("js"))
        return "application/javascript";
    if (suffix == QLatin1String("css"))
        return "text/css";
    return "application/octet-stream";
}

// The page the server shows (tools/update-server/page, compiled in): the resource behind a path, or an
// empty string for any other path. Only these names, so nothing else of the resources can be asked for.
QString pageResource(const QString& path)
{
    static const QHash<QString, QString> pages{
        {QString(), QStringLiteral(":/page/index.html")},
        {QStringLiteral("index.html"), QStringLiteral(":/page/index.html")},
        {QStringLiteral("app.js"), QStringLiteral(":/page/app.js")},
        {QStringLiteral("app.css"), QStringLiteral(":/page/app.css")},
        {QStringLiteral("noconnect/"), QStringLiteral(":/page/noconnect/index.html")},
        {QStringLiteral("noconnect/index.html"), QStringLiteral(":/page/noconnect/index.html")},
    };
    // value() returns an empty string for any other path.
    return pages.value(path);
}

bool isConnected(const QPointer<QTcpSocket>& socket)
{
    // The QPointer becomes null once the listener deletes the socket, so both a deleted and a
    // closed socket count as gone.
    return socket && socket->state() == QAbstractSocket::ConnectedState;
}

} // namespace

struct CUpdateServer::Reply
{
    Reply(Status status, const QByteArray& contentType, const QByteArray& body, const QByteArray& location = {})
        : status(status), contentType(contentType), body(body), location(location)
    {
    }

    Status status;
    QByteArray contentType;
    QByteArray body;
    // Empty except for Fault::Redirect answers.
    QByteArray location; // where a redirection points
};

struct CUpdateServer::Pending
{
    QHttpServerResponder responder;
    QPointer<QTcpSocket> socket; // the listener deletes a socket once its client is gone
    Reply reply;

    // The status line and headers, with the length of the whole body whatever part of it follows.
    void writeHead()
    {
        responder.writeStatusLine(reply.status);
        responder.writeHeader("Content-Type", reply.contentType);
        // Content-Length is always the full body size, so a client that gets only part of the body
        // (CloseMidBody) can tell it is short.
        responder.writeHeader("Content-Length", QByteArray::number(reply.body.size()));
        if (!reply.location.isEmpty())
            responder.writeHeader("Location", reply.location);
    }

    void send()
    {
        // If the client has left, the reply is dropped without a word.
        if (!isConnected(socket))
            return;
        writeHead();
        responder.writeBody(reply.body);
    }
};

QByteArray CUpdateServer::Seen::header(const QByteArray& name) const
{
    // Header names match without regard to case, and the first match wins; a missing header and an
    // empty one both give an empty array.
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return QByteArray();
}

CUpdateServer::CUpdateServer(QObject* parent) : QObject(parent)
{
    // The page's resources live in a static library: nothing would pull them into the program otherwise.
    Q_INIT_RESOURCE(page);
}

CUpdateServer::~CUpdateServer()
{
    stop();
}

bool CUpdateServer::start(const Options& options)
{
    // Stopping first lets start() be called again to replace a running listener.
    stop();
    m_error.clear();

    QFile certificateFile(options.certificateFile);
    QFile keyFile(options.keyFile);
    if (!certificateFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly)) {
        m_error = QStringLiteral("cannot read the certificate %1 or the key %2")
                      .arg(options.certificateFile, options.keyFile);
        return false;
    }
    const QSslCertificate certificate(&certificateFile, QSsl::Pem);
    const QSslKey key(&keyFile, QSsl::Rsa, QSsl::Pem);
    if (certificate.isNull() || key.isNull()) {
        m_error = QStringLiteral("the certificate %1 or the key %2 is not a PEM certificate and RSA key")
                      .arg(options.certificateFile, options.keyFile);
        return false;
    }
    if (options.dataFolder.isEmpty() || !QDir().mkpath(options.dataFolder)) {
        m_error = QStringLiteral("no usable data folder: '%1'").arg(options.dataFolder);
        return false;
    }

    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(certificate);
    configuration.setPrivateKey(key);
    // The server asks clients for no certificate of their own.
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);

    m_http = new CHttpListener([this](const QHttpServerRequest& request,
                                      QHttpServerResponder&& responder) { onRequest(request, std::move(responder)); },
                               this);
    // QAbstractHttpServer::listen() would do, but a QSslServer of our own can be kept off an application
    // proxy that a test may have set: with one, listening is refused on anything but loopback.
    auto* tcp = new QSslServer(m_http);
    // Listening only on 127.0.0.1. With port 0 the system picks a free port, which is read back
    // into m_port below.
    tcp->setSslConfiguration(configuration);
    tcp->setProxy(QNetworkProxy::NoProxy);
    if (!tcp->listen(QHostAddress::LocalHost, options.port)) {
        m_error = QStringLiteral("cannot listen on 127.0.0.1:%1: %2").arg(options.port).arg(tcp->errorString());
        // The QSslServer is a child of the listener, so deleting the listener deletes it too.
        delete m_http;
        m_http = nullptr;
        return false;
    }
    m_http->bind(tcp);
    m_port = tcp->serverPort();
    m_dataFolder = options.dataFolder;
    return true;
}

void CUpdateServer::stop()
{
    // Stalled answers are dropped here without being sent.
    m_stalled.clear();
    if (m_http) {
        // The listener goes later, for stop() may come from a slot while it is handling a request; its
        // port and connections end now. Answers still waiting on a timer find their sockets closed.
        const QList<QTcpServer*> servers = m_http->servers();
        for (QTcpServer* server : servers) {
            server->close();
            // The accepted sockets are found as the server's children and aborted at once, not
            // closed gracefully.
            const QList<QTcpSocket*> sockets = server->findChildren<QTcpSocket*>();
            for (QTcpSocket* socket : sockets)
                socket->abort();
        }
        m_http->deleteLater();
        m_http = nullptr;
    }
    m_port = 0;
}

bool CUpdateServer::isListening() const
{
    return m_http != nullptr;
}

QUrl CUpdateServer::baseUrl() const
{
    // After stop() m_port is 0, so the URL then names port 0.
    return QUrl(QStringLiteral("https://127.0.0.1:%1/").arg(m_port));
}

void CUpdateServer::setFault(const QString& path, Fault fault, int delayMs, const QString& redirectTo, int times,
                            qint64 bodySize)
{
    // A count of 0 adds nothing. A negative count is never decremented in takeFault(), so such a
    // rule stays until clearFaults().
    if (times == 0)
        return;
    // Rules are checked in the order they were added, and the first one matching a path wins.
    m_faults.append({path, fault, delayMs, redirectTo, times, bodySize});
}

void CUpdateServer::clearFaults()
{
    m_faults.clear();
    // The list is taken out before sending; a moved-from container is valid but unspecified, so it
    // is cleared explicitly.
    const auto stalled = std::move(m_stalled);
    m_stalled.clear();
    for (const auto& pending : stalled)
        pending->send();
}

QByteArray CUpdateServer::storedEeprom(const QString& serial) const
{
    // Serials are keyed in lower case, so "ABC" and "abc" share one record; an unknown serial
    // gives an empty array.
    return m_eeprom.value(serial.toLower());
}

void CUpdateServer::setStoredEeprom(const QString& serial, const QByteArray& text)
{
    const QString key = serial.toLower();
    // m_eepromOrder lists serials from least to most recently stored; storing again moves a serial
    // to the end. Once over MaxEepromRecords, the oldest records are evicted, so the map holds at
    // most that many after the insert.
    m_eepromOrder.removeOne(key);
    m_eepromOrder.append(key);
    while (m_eepromOrder.size() > MaxEepromRecords)
        m_eeprom.remove(m_eepromOrder.takeFirst());
    m_eeprom.insert(key, text);
}

void CUpdateServer::onRequest(const QHttpServerRequest& request, QHttpServerResponder&& responder)
{
    Seen seen;
    // The enum key is upper-cased, so Get becomes "GET"; a value with no key becomes "UNKNOWN".
    const char* method = QMetaEnum::fromType<QHttpServerRequest::Method>().valueToKey(int(request.method()));
    seen.method = QByteArray(method ? method : "Unknown").toUpper();
    const QUrl url = request.url();
    // The path is decoded and its leading slash removed: "/firmware/all/tarvex.xml" becomes
    // "firmware/all/tarvex.xml". The query is kept encoded.
    seen.path = url.path(QUrl::FullyDecoded);
    if (seen.path.startsWith(QLatin1Char('/')))
        seen.path.remove(0, 1);
    seen.query = url.query(QUrl::FullyEncoded);
    seen.body = request.body();
    seen.headers = request.headers();
    // Recorded before any answer, so tests also see requests that are refused or faulted.
    m_requests.append(seen);
    emit requestSeen();

    // The socket is taken before the responder is moved into Pending.
    QPointer<QTcpSocket> socket = responder.socket();
    auto pending = std::make_shared<Pending>(Pending{std::move(responder), socket, answer(seen)});
    // The normal answer is computed first, and the fault, if any, may replace it or change how it
    // is sent.
    deliver(pending, takeFault(seen.path));
}

CUpdateServer::Reply CUpdateServer::answer(const Seen& request)
{
    const bool post = request.method == "POST";
    // A POST to the root path is the unit report form, told apart by its action field.
    if (post && request.path.isEmpty()) {
        // The report of a programmed unit: taken, never checked.
        if (formFields(request.body).value(QStringLiteral("action")) == QLatin1String("firmware_program_post"))
            return {Status::Ok, "text/plain; charset=utf-8", "OK"};
        return {Status::BadRequest, "text/plain; charset=utf-8", "Unknown action\n"};
    }
    const QString loginPath = QLatin1String(LoginPath);
    if (post && (request.path == loginPath || request.path == loginPath.chopped(1)))
        return login(request.body);
    // Only a top-level "<serial>.eeprom" name counts; the suffix's seven characters are cut to get
    // the serial.
    if (request.path.endsWith(QLatin1String(EepromSuffix)) && !request.path.contains(QLatin1Char('/')))
        return eeprom(request, request.path.chopped(int(qstrlen(EepromSuffix))));
    if (request.method == "GET") {
        // A file of the data folder first; the compiled-in page for its own names when the folder has none.
        const Reply file = serveFile(request.path);
        const QString page = pageResource(request.path);
        if (file.status == Status::NotFound && !page.isEmpty()) {
            QFile resource(page);
            if (resource.open(QIODevice::ReadOnly))
                return {Status::Ok, contentTypeOf(page), resource.readAll()};
        }
        // A compiled-in page that fails to open falls back to the folder's 404.
        return file;
    }
    // Any other method, such as PUT, gets 404.
    return {Status::NotFound, "text/plain; charset=utf-8", "Not found\n"};
}

CUpdateServer::Reply CUpdateServer::serveFile(const QString& path) const
{
    const Reply notFound{Status::NotFound, "text/plain; charset=utf-8", "Not found\n"};
    // Only plain names below the data folder: nothing that climbs, nothing absolute, no control characters.
    if (path.isEmpty() || path.startsWith(QLatin1Char('/')))
        return notFound;
    // "a//b" and a trailing slash both produce an empty segment and are refused; "noconnect/" is
    // therefore served only by the compiled-in page.
    const QStringList segments = path.split(QLatin1Char('/'));
    for (const QString& segment : segments) {
        if (segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String(".."))
            return notFound;
    }
    for (const QChar c : path) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return notFound;
    }
    // And what the name resolves to, links followed, must still lie inside the folder.
    const QString root = QFileInfo(m_dataFolder).canonicalFilePath();
    const QString real = QFileInfo(QDir(root).filePath(path)).canonicalFilePath();
    if (root.isEmpty() || real.isEmpty() || !real.startsWith(root + QLatin1Char('/')) || !QFileInfo(real).isFile())
        return notFound;
    QFile file(real);
    if (!file.open(QIODevice::ReadOnly))
        return notFound;
    return {Status::Ok, contentTypeOf(real), file.readAll()};
}

CUpdateServer::Reply CUpdateServer::login(const QByteArray& body) const
{
    const QHash<QString, QString> fields = formFields(body);
    if (fields.value(QStringLiteral("action")) != QLatin1String("login"))
        return {Status::BadRequest, "text/plain; charset=utf-8", "Unknown action\n"};
    const QByteArray xml = "text/xml; charset=utf-8";
    // Every login answer is 200; the outcome is in the errors count: 1 for an unknown e-mail
    // (compared without regard to case), 2 for a wrong password, 0 for success.
    if (fields.value(QStringLiteral("email")).compare(QLatin1String(AccountEmail), Qt::CaseInsensitive) != 0) {
        return {Status::Ok, xml, "<httppost errors=\"1\"><email><error>Unknown account</error></email></httppost>\n"};
    }
    // The client must send the hex MD5 of the account password; hex case does not matter.
    const QString digest =
        QString::fromLatin1(QCryptographicHash::hash(QByteArray(AccountPassword), QCryptographicHash::Md5).toHex());
    if (fields.value(QStringLiteral("md5password")).compare(digest, Qt::CaseInsensitive) != 0) {
        return {Status::Ok, xml,
                "<httppost errors=\"2\"><email><error>Login failed</error></email>"
                "<password><error>Wrong password</error></password></httppost>\n"};
    }
    return {Status::Ok, xml, "<httppost errors=\"0\"/>\n"};
}

CUpdateServer::Reply CUpdateServer::eeprom(const Seen& request, const QString& serial)
{
    // A serial that is not 1 to 32 hex digits gets the same 404 as a missing file.
    static const QRegularExpression hex(QStringLiteral("^[0-9a-fA-F]{1,%1}$").arg(MaxSerialLength));
    if (!hex.match(serial).hasMatch())
        return {Status::NotFound, "text/plain; charset=utf-8", "Not found\n"};
    if (request.method == "GET")
        return {Status::Ok, "text/plain; charset=iso-8859-1", storedEeprom(serial)};
    if (request.method != "POST")
        return {Status::MethodNotAllowed, "text/plain; charset=utf-8", "Method not allowed\n"};
    // The 2 extra bytes allow for a CR LF line end beyond MaxEepromBytes.
    if (request.body.size() > MaxEepromBytes + 2)
        return {Status::PayloadTooLarge, "text/plain; charset=utf-8", "Record too large\n"};
    // The text comes with one line end, which is the form's and not the backup's.
    QByteArray text = request.body;
    // At most one "\n" and then one "\r" are removed: "abc\r\n" becomes "abc", and "abc\n\n"
    // becomes "abc\n".
    if (text.endsWith('\n'))
        text.chop(1);
    if (text.endsWith('\r'))
        text.chop(1);
    setStoredEeprom(serial, text);
    return {Status::Ok, "text/plain; charset=utf-8", "OK"};
}

CUpdateServer::FaultRule CUpdateServer::takeFault(const QString& path)
{
    for (qsizetype i = 0; i < m_faults.size(); ++i) {
        FaultRule& rule = m_faults[i];
        // A rule with an empty path matches every request.
        if (!rule.path.isEmpty() && rule.path != path)
            continue;
        // A copy is taken because removeAt() ends the life of the referenced rule. With times 2,
        // the first match leaves 1 and the second removes the rule.
        const FaultRule taken = rule;
        if (rule.remaining > 0 && --rule.remaining == 0)
            m_faults.removeAt(i);
        return taken;
    }
    return {};
}

void CUpdateServer::deliver(const std::shared_ptr<Pending>& pending, const FaultRule& rule)
{
    switch (rule.fault) {
    case Fault::None:
        pending->send();
        return;
    case Fault::Error500:
        pending->reply = {Status::InternalServerError, "text/plain; charset=utf-8", "Internal server error\n"};
        pending->send();
        return;
    case Fault::Error500WithoutBody:
        pending->reply = {Status::InternalServerError, "text/plain; charset=utf-8", QByteArray()};
        pending->send();
        return;
    case Fault::Redirect:
        pending->reply = {Status::Found, "text/plain; charset=utf-8", QByteArray(), rule.redirectTo.toUtf8()};
        pending->send();
        return;
    case Fault::StallWithoutData:
        // Nothing is written; the answer waits in m_stalled until clearFaults() sends it or stop()
        // drops it.
        m_stalled.push_back(pending);
        return;
    case Fault::DelayFirstByte:
        if (!isConnected(pending->socket))
            return;
        pending->writeHead();
        pending->responder.writeBody(QByteArray()); // ends the headers: the client has them, and no body yet
        // The lambda holds the shared Pending, which keeps the responder alive until the timer
        // fires.
        QTimer::singleShot(rule.delayMs, this, [pending] {
            if (isConnected(pending->socket))
                pending->responder.writeBody(pending->reply.body);
        });
        return;
    case Fault::CloseMidBody:
        if (!isConnected(pending->socket))
            return;
        pending->writeHead();
        // For a 10-byte body, 5 bytes follow a Content-Length of 10.
        pending->responder.writeBody(pending->reply.body.left(pending->reply.body.size() / 2));
        // Leaves once what was written went out, so the client gets the half and then the end of it.
        pending->socket->disconnectFromHost();
        return;
    case Fault::Trickle:
        trickle(pending, rule.delayMs);
        return;
    case Fault::HugeBody:
    case Fault::HugeBodyUnannounced:
        // HugeBody announces its length, while HugeBodyUnannounced sends Connection: close and
        // ends the body by closing the connection.
        pour(pending, rule.bodySize, rule.fault == Fault::HugeBody);
        return;
    }
}

void CUpdateServer::trickle(const std::shared_ptr<Pending>& pending, int periodMs)
{
    if (!isConnected(pending->socket))
        return;
    pending->writeHead();
    pending->responder.writeBody(QByteArray()); // ends the headers
    // The timer is parented to the server and deletes itself once the body is sent or the client
    // is gone; a 1000-byte body at 5 ms per byte takes about 5 seconds. The bytes go straight to
    // the socket, because the headers have already been ended.
    auto* timer = new QTimer(this);
    auto sent = std::make_shared<qsizetype>(0);
    connect(timer, &QTimer::timeout, this, [pending, timer, sent] {
        if (!isConnected(pending->socket) || *sent >= pending->reply.body.size()) {
            timer->deleteLater();
            return;
        }
        pending->socket->write(pending->reply.body.mid((*sent)++, 1));
    });
    // A period below 1 ms is raised to 1.
    timer->start(std::max(1, periodMs));
}

// Filler bytes, a little at a time and only as fast as the client takes them: the server never holds the
// body, however long it is.
void CUpdateServer::pour(const std::shared_ptr<Pending>& pending, qint64 size, bool announced)
{
    if (!isConnected(pending->socket))
        return;
    pending->responder.writeStatusLine(Status::Ok);
    pending->responder.writeHeader("Content-Type", "application/octet-stream");
    if (announced)
        pending->responder.writeHeader("Content-Length", QByteArray::number(size));
    else
        pending->responder.writeHeader("Connection", "close");
    pending->responder.writeBody(QByteArray()); // ends the headers
    // Writing stops once 1 MiB waits in the socket; for a 3 MiB body the first call writes 16
    // chunks of 64 KiB, and each bytesWritten signal refills the queue.
    static constexpr qint64 Chunk = 64 * 1024;
    static constexpr qint64 Queued = 1024 * 1024;
    auto left = std::make_shared<qint64>(size);
    const QByteArray filler(Chunk, '0');
    QTcpSocket* socket = pending->socket;
    auto* ssl = qobject_cast<QSslSocket*>(socket);
    // Bytes still waiting both before and after encryption are counted, because on a TLS socket
    // the plain buffer drains into the encrypted one before anything is sent.
    auto queued = [socket, ssl] { return socket->bytesToWrite() + (ssl ? ssl->encryptedBytesToWrite() : 0); };
    auto more = [pending, left, filler, socket, queued, announced] {
        if (!isConnected(pending->socket))
            return;
        while (*left > 0 && queued() < Queued) {
            const qint64 n = std::min(*left, Chunk);
            socket->write(filler.constData(), n);
            *left -= n;
        }
        if (*left == 0 && !announced) {
            *left = -1;
            socket->disconnectFromHost();
        }
    };
    // Both signals drive the refill, since a TLS socket reports progress on either.
    connect(socket, &QIODevice::bytesWritten, this, more);
    if (ssl)
        connect(ssl, &QSslSocket::encryptedBytesWritten, this, more);
    // The first fill happens now; after that, only socket progress triggers more.
    more();
}
