/*
 * Runs real proxy servers (tinyproxy or dante) as child processes for tests, adds a temporary
 * loopback name to a hosts file, and serves an in-process HTTP CONNECT proxy that demands Basic
 * credentials. ProxyPeer writes a configuration for a freshly chosen port into its folder, starts
 * the program in its own process group, polls until the port accepts connections, and kills the
 * whole group on stop(). HostsAlias appends one marked line when made and removes every marked
 * line when it goes. BasicAuthProxy buffers each client up to a full request head, answers 407
 * until a CONNECT carries the expected credentials, then relays bytes both ways.
 */
#include "ProxyPeers.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkProxy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <csignal>
#include <sys/types.h>
#include <unistd.h>

namespace {

// Used for the wait for the process to start, the poll for its port, and the wait in stop().
constexpr int StartTimeoutMs = 10000;
// Put on every line HostsAlias adds, so that removeOurLines() finds them, including stale ones
// from an earlier run.
const char* const HostsMark = "# added by a Tarvex Manager test";

// A port of 127.0.0.1 that nothing listens on right now.
quint16 freePort()
{
    QTcpServer probe;
    // No proxy, so that an application-wide proxy setting cannot route the probe elsewhere.
    probe.setProxy(QNetworkProxy::NoProxy);
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

// One try of up to 200 ms; abort() drops the connection without a graceful close, so the proxy
// sees a short-lived client.
bool acceptsConnections(quint16 port)
{
    QTcpSocket socket;
    socket.setProxy(QNetworkProxy::NoProxy);
    socket.connectToHost(QHostAddress::LocalHost, port);
    const bool up = socket.waitForConnected(200);
    socket.abort();
    return up;
}

} // namespace

ProxyPeer::ProxyPeer(Kind kind, const QString& folder) : m_kind(kind), m_folder(folder)
{
    // Its own process group, so that stop() reaches the children too.
    m_process.setChildProcessModifier([] { ::setpgid(0, 0); });
    // Merged output, so the failure message in start() shows everything the program printed.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.setStandardInputFile(QProcess::nullDevice());
}

ProxyPeer::~ProxyPeer()
{
    stop();
}

void ProxyPeer::setBasicAuth(const QString& user, const QString& password)
{
    m_user = user;
    m_password = password;
}

// Read only by the tinyproxy configuration and only when start() writes it, so ports must be added
// before start().
void ProxyPeer::allowConnectPort(quint16 port)
{
    m_connectPorts << port;
}

QString ProxyPeer::program() const
{
    // Fixed install paths; start() reports the package when the program is not executable there.
    return m_kind == Kind::Tinyproxy ? QStringLiteral("/usr/bin/tinyproxy") : QStringLiteral("/usr/sbin/danted");
}

QString ProxyPeer::package() const
{
    return m_kind == Kind::Tinyproxy ? QStringLiteral("tinyproxy") : QStringLiteral("dante-server");
}

QString ProxyPeer::writeConfig()
{
    // Returns the configuration's path, empty when it cannot be written.
    const QString name = m_kind == Kind::Tinyproxy ? QStringLiteral("tinyproxy") : QStringLiteral("danted");
    const QString log = QDir(m_folder).filePath(name + QStringLiteral(".log"));
    const QString path = QDir(m_folder).filePath(name + QStringLiteral(".conf"));
    // The old log is removed, so logLines() reports only this run.
    QFile::remove(log);
    QString text;
    if (m_kind == Kind::Tinyproxy) {
        text = QStringLiteral("Port %1\nListen 127.0.0.1\nTimeout 30\nLogFile \"%2\"\nLogLevel Info\nMaxClients 20\n"
                              "Allow 127.0.0.1\n")
                   .arg(m_port)
                   .arg(log);
        // Authentication is configured only when setBasicAuth() gave a user.
        if (!m_user.isEmpty())
            text += QStringLiteral("BasicAuth %1 %2\n").arg(m_user, m_password);
        // CONNECT is limited to the ports listed once any is.
        text += QStringLiteral("ConnectPort 443\n");
        for (quint16 port : m_connectPorts)
            text += QStringLiteral("ConnectPort %1\n").arg(port);
    } else {
        // No authentication: dante's username method checks system accounts, which a test must not create.
        // Clients, and the hosts they may reach, are limited to loopback.
        text = QStringLiteral("logoutput: %1\ninternal: 127.0.0.1 port = %2\nexternal: 127.0.0.1\n"
                              "socksmethod: none\nclientmethod: none\n")
                   .arg(log)
                   .arg(m_port);
        // As root dante wants to know whom to run as; as a user it stays that user.
        if (::geteuid() == 0)
            text += QStringLiteral("user.privileged: root\nuser.unprivileged: root\n");
        // Only loopback clients may connect, only to loopback destinations, and only with the
        // connect command.
        text += QStringLiteral(
            "client pass {\n    from: 127.0.0.0/8 to: 127.0.0.0/8\n    log: connect disconnect error\n}\n"
            "socks pass {\n    from: 127.0.0.0/8 to: 127.0.0.0/8\n    command: connect\n"
            "    log: connect disconnect error\n}\n");
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QString();
    file.write(text.toUtf8());
    return path;
}

bool ProxyPeer::start()
{
    // Any running process is stopped first, so a second start() replaces it on a new port with a
    // rewritten configuration.
    stop();
    m_error.clear();
    m_missing = !QFileInfo(program()).isExecutable();
    if (m_missing) {
        m_error = QStringLiteral("%1 is not installed (package %2)").arg(program(), package());
        return false;
    }
    m_port = freePort();
    const QString config = writeConfig();
    if (m_port == 0 || config.isEmpty()) {
        m_error = QStringLiteral("no free port or no configuration file in %1").arg(m_folder);
        return false;
    }
    // -d keeps tinyproxy in the foreground, so QProcess follows the server itself rather than a
    // parent that exits at once.
    if (m_kind == Kind::Tinyproxy)
        m_process.start(program(), {QStringLiteral("-d"), QStringLiteral("-c"), config});
    else
        m_process.start(program(), {QStringLiteral("-f"), config, QStringLiteral("-N"), QStringLiteral("1")});
    if (!m_process.waitForStarted(StartTimeoutMs)) {
        m_error = QStringLiteral("%1 did not start: %2").arg(program(), m_process.errorString());
        return false;
    }
    // Polls every 20 ms until the port accepts a connection, the process ends, or 10 s pass.
    const QDeadlineTimer deadline(StartTimeoutMs);
    while (!deadline.hasExpired()) {
        if (m_process.state() != QProcess::Running)
            break;
        if (acceptsConnections(m_port))
            return true;
        QThread::msleep(20);
    }
    // Read before stop(), after which the process is never running, to tell an early exit from a
    // server that took no connection.
    const bool ended = m_process.state() != QProcess::Running;
    stop();
    // Output buffered before the kill is still readable after stop().
    m_error = QStringLiteral("%1 %2; its output:\n%3\nits log:\n%4")
                  .arg(program(), ended ? QStringLiteral("ended at once") : QStringLiteral("took no connection"),
                       QString::fromLocal8Bit(m_process.readAll()), logLines().join(QLatin1Char('\n')));
    return false;
}

void ProxyPeer::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    // setpgid(0, 0) in the child made it leader of a group whose id is its pid, so the negative
    // pid signals every process in that group.
    const qint64 pid = m_process.processId();
    if (pid > 0)
        ::kill(-pid_t(pid), SIGKILL);
    m_process.kill();
    m_process.waitForFinished(StartTimeoutMs);
}

bool ProxyPeer::isRunning() const
{
    return m_process.state() == QProcess::Running;
}

// An empty text returns all non-empty lines; otherwise only lines containing it.
QStringList ProxyPeer::logLines(const QString& text) const
{
    const QString name = m_kind == Kind::Tinyproxy ? QStringLiteral("tinyproxy.log") : QStringLiteral("danted.log");
    QFile file(QDir(m_folder).filePath(name));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines;
    for (const QString& line : QString::fromLocal8Bit(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (text.isEmpty() || line.contains(text))
            lines << line;
    }
    return lines;
}

HostsAlias::HostsAlias(const QString& name, const QString& hostsFile) : m_name(name), m_file(hostsFile)
{
    // Without root the alias stays inactive and m_reason says why; the destructor then touches
    // nothing.
    if (::geteuid() != 0) {
        m_reason = QStringLiteral("only root may add %1 to %2").arg(name, hostsFile);
        return;
    }
    // Marked lines from before are removed first, so the file holds exactly one marked line
    // afterwards.
    if (!removeOurLines()) {
        m_reason = QStringLiteral("%1 cannot be rewritten").arg(hostsFile);
        return;
    }
    QFile file(m_file);
    if (!file.open(QIODevice::Append)) {
        m_reason = QStringLiteral("%1 is not writable: %2").arg(hostsFile, file.errorString());
        return;
    }
    file.write(QStringLiteral("127.0.0.1 %1 %2\n").arg(name, QLatin1String(HostsMark)).toUtf8());
    // Set only after the append, so the destructor cleans up only what this object added.
    m_active = true;
}

HostsAlias::~HostsAlias()
{
    if (m_active)
        removeOurLines();
}

bool HostsAlias::removeOurLines()
{
    QFile file(m_file);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray before = file.readAll();
    file.close();
    // Every other line is kept as it was, blank ones too; the file ends in a newline, ready for an append.
    QList<QByteArray> lines = before.split('\n');
    // Splitting a file that ends in a newline yields a final empty part; dropping it keeps the
    // newline from doubling. For example "a\nb\n" splits into "a", "b", "" and is rebuilt as
    // "a\nb\n".
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    QByteArray after;
    for (const QByteArray& line : lines) {
        if (!line.contains(HostsMark))
            after += line + '\n';
    }
    // Unchanged content is not written back; a file lacking a final newline differs and is
    // rewritten with one.
    if (after == before)
        return true;
    // Rewritten in place: the file may be a mount point, which a rename cannot replace.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(after) == after.size();
}

// The expected header value is "Basic " followed by the Base64 of "user:password", compared byte
// for byte with the client's.
BasicAuthProxy::BasicAuthProxy(const QString& user, const QString& password)
    : m_expected("Basic " + (user + QLatin1Char(':') + password).toUtf8().toBase64())
{
    m_server.setProxy(QNetworkProxy::NoProxy);
    // Any free port on 127.0.0.1.
    m_server.listen(QHostAddress::LocalHost);
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* client = m_server.nextPendingConnection()) {
            // Each client gets its own buffer for partial heads, deleted when the client object is
            // destroyed.
            auto* buffer = new QByteArray;
            connect(client, &QObject::destroyed, this, [buffer] { delete buffer; });
            connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
            connect(client, &QTcpSocket::readyRead, this, [this, client, buffer] {
                // Once a tunnel is open, the relay in onHead() reads the client, and this handler
                // must not take those bytes as a head.
                if (client->property("tunnel").toBool())
                    return;
                *buffer += client->readAll();
                int end;
                // Several heads sent back to back are handled in turn, until one of them opens a
                // tunnel.
                while (!client->property("tunnel").toBool() && (end = buffer->indexOf("\r\n\r\n")) >= 0) {
                    const QByteArray head = buffer->left(end);
                    buffer->remove(0, end + 4);
                    onHead(client, head);
                }
            });
        }
    });
}

void BasicAuthProxy::onHead(QTcpSocket* client, const QByteArray& head)
{
    const QList<QByteArray> lines = head.split('\n');
    const QByteArray first = lines.value(0).trimmed();
    // Each request line is recorded, refused or not, for the tests to inspect.
    requestLines << first;
    QByteArray authorization;
    for (const QByteArray& line : lines) {
        // Header names are matched case-insensitively; the last such header wins.
        if (line.toLower().startsWith("proxy-authorization:"))
            authorization = line.mid(line.indexOf(':') + 1).trimmed();
    }
    const QList<QByteArray> parts = first.split(' ');
    const quint16 port = parts.value(1).mid(parts.value(1).lastIndexOf(':') + 1).toUShort();
    // Wrong or missing credentials, another method, or an unreadable port all give a 407 that
    // keeps the connection open, so the client can retry on it.
    if (authorization != m_expected || parts.value(0) != "CONNECT" || port == 0) {
        ++refused;
        client->write("HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"test\"\r\n"
                      "Content-Length: 0\r\nConnection: keep-alive\r\n\r\n");
        return;
    }
    client->setProperty("tunnel", true);
    // A child of the client socket, so it is destroyed together with the client.
    auto* server = new QTcpSocket(client);
    server->setProxy(QNetworkProxy::NoProxy);
    // The 200 reply is sent only once the upstream connection exists.
    connect(server, &QTcpSocket::connected, client,
            [client] { client->write("HTTP/1.1 200 Connection established\r\n\r\n"); });
    connect(server, &QTcpSocket::readyRead, client, [client, server] { client->write(server->readAll()); });
    connect(client, &QTcpSocket::readyRead, server, [client, server] { server->write(client->readAll()); });
    // Either side closing closes the other.
    connect(server, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
    connect(client, &QTcpSocket::disconnected, server, &QTcpSocket::disconnectFromHost);
    server->connectToHost(QHostAddress::LocalHost, port);
}
