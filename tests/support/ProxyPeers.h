#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTcpServer>

// A proxy program of the system, run for a test in the foreground on a free port of 127.0.0.1 with a
// configuration written into the test's folder: tinyproxy (HTTP, with basic auth) or dante (SOCKS5). Its log
// goes to a file in that folder, so a test can prove that a request went through it. Stopping it kills its
// whole process group: dante carries every session in a child process, and those must end with it.
class ProxyPeer
{
public:
    enum class Kind
    {
        Tinyproxy,
        Dante
    };

    ProxyPeer(Kind kind, const QString& folder);
    ~ProxyPeer();
    ProxyPeer(const ProxyPeer&) = delete;
    ProxyPeer& operator=(const ProxyPeer&) = delete;

    // tinyproxy: ask for these credentials (none unless set), and let CONNECT reach this port besides 443.
    void setBasicAuth(const QString& user, const QString& password);
    void allowConnectPort(quint16 port);

    // Starts the program and waits until it takes connections. False with errorText() (its output and log)
    // when it could not; binaryMissing() then tells whether the program is not installed at all.
    bool start();
    // Kills it, and every process it started, at once; open sessions are cut.
    void stop();
    bool isRunning() const;

    quint16 port() const { return m_port; }
    QString errorText() const { return m_error; }
    bool binaryMissing() const { return m_missing; }
    QString program() const;
    QString package() const;
    // The lines of its log file that contain `text` (all of them when empty).
    QStringList logLines(const QString& text = QString()) const;

private:
    QString writeConfig();

    Kind m_kind;
    QString m_folder;
    QString m_user;
    QString m_password;
    QList<quint16> m_connectPorts;
    quint16 m_port = 0;
    QString m_error;
    bool m_missing = false;
    QProcess m_process;
};

// A dotted name for 127.0.0.1 in /etc/hosts while the object lives, so that the web engine sends requests
// for it through its proxy (it sends loopback addresses and dot-less names direct) and the proxy resolves it
// back to loopback. Only root can write the file: isActive() is false otherwise, with reason() saying why.
class HostsAlias
{
public:
    explicit HostsAlias(const QString& name, const QString& hostsFile = QStringLiteral("/etc/hosts"));
    ~HostsAlias();
    HostsAlias(const HostsAlias&) = delete;
    HostsAlias& operator=(const HostsAlias&) = delete;

    bool isActive() const { return m_active; }
    QString reason() const { return m_reason; }

private:
    // Drops the lines this class adds, a crashed run's too.
    bool removeOurLines();

    QString m_name;
    QString m_file;
    bool m_active = false;
    QString m_reason;
};

// An HTTP proxy in the test's process that asks for basic auth the way the standard says, with a 407 for
// missing and for refused credentials alike, on a connection it keeps open (tinyproxy answers refused
// credentials with a 401 and closes). With the right credentials it tunnels a CONNECT to that port of
// 127.0.0.1, whatever the name asked for: the traffic never leaves loopback.
class BasicAuthProxy : public QObject
{
public:
    BasicAuthProxy(const QString& user, const QString& password);
    quint16 port() const { return m_server.serverPort(); }
    // Every request head's first line, in order, and how many were refused with a 407.
    QList<QByteArray> requestLines;
    int refused = 0;

private:
    void onHead(class QTcpSocket* client, const QByteArray& head);

    QTcpServer m_server;
    QByteArray m_expected; // the Proxy-Authorization value that opens the tunnel
};
