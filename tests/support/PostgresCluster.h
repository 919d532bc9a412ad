#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// A throw-away PostgreSQL server for one test run: a cluster made by initdb in a temporary folder, trusting every
// connection, listening on 127.0.0.1 only at a free port, its socket in that folder. Run as root, the server's
// programs run as the `postgres` system user (initdb will not run as root), and the folder is handed over to it.
// The server is stopped (immediately) when the object goes, whatever happened before.
class PostgresCluster
{
public:
    PostgresCluster();
    ~PostgresCluster();
    PostgresCluster(const PostgresCluster&) = delete;
    PostgresCluster& operator=(const PostgresCluster&) = delete;

    // Why no server can be had on this machine (its programs are missing), empty when it can.
    static QString unavailable();

    // Makes the cluster and starts it; false with error() when something failed.
    bool start();
    // Stops the server at once, as a crash or a power cut would; start() or resume() brings it back.
    void stop();
    // Starts the stopped server again on its port, with its databases.
    bool resume();
    bool isRunning() const { return m_running; }
    QString error() const { return m_error; }
    quint16 port() const { return m_port; }
    QString user() const { return QStringLiteral("tarvex"); }

    // A new, empty database: its address ("postgresql://tarvex@127.0.0.1:port/name"), empty on failure.
    QString createDatabase();

    // A TCP port on 127.0.0.1 nobody listened on a moment ago.
    static quint16 freePort();

private:
    bool run(const QString& program, const QStringList& arguments, QString* output = nullptr);
    QString logTail() const;
    bool launch();

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_bin;
    QString m_data;
    quint16 m_port = 0;
    bool m_running = false;
    int m_databases = 0;
    QString m_error;
};
