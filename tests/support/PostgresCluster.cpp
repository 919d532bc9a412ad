/*
 * Builds and runs a throw-away PostgreSQL cluster by driving initdb, pg_ctl and createdb as child
 * processes. start() checks the machine with unavailable(), makes a temporary folder (handed to
 * the postgres user when root), runs initdb, appends listening and durability settings to
 * postgresql.conf, then tries up to three free ports through launch(). Every program goes through
 * run(), which puts runuser in front when root, strips the caller's PG* and TZ variables and
 * records a failure in m_error. stop() ends the server at once but keeps the folder, so resume()
 * can relaunch it on the same port with the same databases.
 */
#include "PostgresCluster.h"

#include <QCollator>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>

#include <algorithm>

#include <pwd.h>
#include <unistd.h>

namespace {

// With an effective uid of 0, every server program runs through runuser as the postgres user, and
// the folder is chowned to that user.
bool asRoot() { return ::geteuid() == 0; }

// The folder of initdb and pg_ctl: Debian keeps them out of PATH, under /usr/lib/postgresql/<version>/bin.
QString binFolder()
{
    // Version folders are sorted numerically, newest first, so that "16" comes before "9" (a plain
    // string order would put "9" first).
    QDir versions(QStringLiteral("/usr/lib/postgresql"));
    QStringList names = versions.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QCollator numeric;
    numeric.setNumericMode(true);
    std::sort(names.begin(), names.end(), [&](const QString& a, const QString& b) { return numeric.compare(a, b) > 0; });
    for (const QString& name : names) {
        const QString bin = versions.filePath(name + QStringLiteral("/bin"));
        // A version counts only when both initdb and pg_ctl are executable there; the first such
        // version wins.
        if (QFileInfo(bin + QStringLiteral("/initdb")).isExecutable() && QFileInfo(bin + QStringLiteral("/pg_ctl")).isExecutable())
            return bin;
    }
    // Fallback for systems that put the programs on PATH; both must be found, and the folder of
    // initdb is returned.
    const QString initdb = QStandardPaths::findExecutable(QStringLiteral("initdb"));
    if (!initdb.isEmpty() && !QStandardPaths::findExecutable(QStringLiteral("pg_ctl")).isEmpty())
        return QFileInfo(initdb).absolutePath();
    return QString();
}

// Searched only in the listed system folders, not on PATH; empty when runuser is missing.
QString runuser()
{
    return QStandardPaths::findExecutable(QStringLiteral("runuser"),
                                          {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"),
                                           QStringLiteral("/usr/bin"), QStringLiteral("/bin")});
}

} // namespace

PostgresCluster::PostgresCluster() = default;

PostgresCluster::~PostgresCluster() { stop(); }

// The root-only checks (runuser, the postgres user) are made only when running as root.
QString PostgresCluster::unavailable()
{
    if (binFolder().isEmpty())
        return QStringLiteral("PostgreSQL's server programs (initdb, pg_ctl) are not installed "
                              "(Debian: the postgresql package)");
    if (asRoot()) {
        if (runuser().isEmpty())
            return QStringLiteral("run as root, the server needs runuser to run as the postgres user, and it is missing");
        if (!::getpwnam("postgres"))
            return QStringLiteral("run as root, the server needs the postgres system user, and there is none");
    }
    return QString();
}

// Port 0 lets the kernel pick a free port; the probe closes when it goes out of scope, so another
// process may take the port before the server binds it, which start() retries. 0 when nothing
// could listen.
quint16 PostgresCluster::freePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

bool PostgresCluster::run(const QString& program, const QStringList& arguments, QString* output)
{
    QString executable = QDir(m_bin).filePath(program);
    QStringList args = arguments;
    if (asRoot()) {
        // For example, run("initdb", {"-D", data}) as root becomes runuser -u postgres --
        // <bin>/initdb -D data.
        args = QStringList{QStringLiteral("-u"), QStringLiteral("postgres"), QStringLiteral("--"), executable} + args;
        executable = runuser();
    }
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setWorkingDirectory(m_dir->path()); // one the postgres user may enter
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString& name : env.keys()) {
        if (name.startsWith(QLatin1String("PG")) || name == QLatin1String("TZ"))
            env.remove(name); // the caller's libpq settings and time zone are not the server's
    }
    // A fixed C locale keeps the programs' messages and behaviour independent of the caller's
    // locale.
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    process.setProcessEnvironment(env);
    // Standard input is the null device, so a program that tries to read a prompt gets end of file
    // instead of waiting.
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(executable, args);
    // Up to 30 s to start and 120 s to finish; false when either wait fails.
    const bool finished = process.waitForStarted(30000) && process.waitForFinished(120000);
    const QString text = QString::fromLocal8Bit(process.readAll()).trimmed();
    if (output)
        *output = text;
    // A program that timed out is killed so that no child outlives this call.
    if (!finished) {
        process.kill();
        process.waitForFinished(5000);
    }
    // For example: "initdb -D <data> ... failed (exit code 1): <its output>"; on a timeout the
    // process's error text replaces the exit code.
    if (!finished || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        m_error = QStringLiteral("%1 %2 failed (%3): %4")
                      .arg(program, arguments.join(QLatin1Char(' ')),
                           finished ? QStringLiteral("exit code %1").arg(process.exitCode()) : process.errorString(), text);
        return false;
    }
    return true;
}

// The last 2000 bytes of the log that pg_ctl is told to write with -l; empty when there is no log
// yet.
QString PostgresCluster::logTail() const
{
    QFile log(m_dir->filePath(QStringLiteral("server.log")));
    if (!log.open(QIODevice::ReadOnly))
        return QString();
    const QByteArray all = log.readAll();
    return QString::fromLocal8Bit(all.right(2000));
}

bool PostgresCluster::start()
{
    m_error.clear();
    const QString why = unavailable();
    if (!why.isEmpty()) {
        m_error = why;
        return false;
    }
    m_bin = binFolder();
    // Under /tmp when root: the postgres user must be able to reach the folder, whatever TMPDIR says.
    m_dir = std::make_unique<QTemporaryDir>(asRoot() ? QStringLiteral("/tmp/tarvex-pg-XXXXXX")
                                                     : QDir::tempPath() + QStringLiteral("/tarvex-pg-XXXXXX"));
    if (!m_dir->isValid()) {
        m_error = QStringLiteral("no temporary folder: ") + m_dir->errorString();
        return false;
    }
    if (asRoot()) {
        // Not null here: unavailable() above already required the postgres user when root.
        const passwd* postgres = ::getpwnam("postgres");
        if (::chown(QFile::encodeName(m_dir->path()).constData(), postgres->pw_uid, postgres->pw_gid) != 0) {
            m_error = QStringLiteral("cannot hand %1 to the postgres user").arg(m_dir->path());
            return false;
        }
    }
    m_data = m_dir->filePath(QStringLiteral("data"));
    // The cluster's superuser is user(), every connection is trusted so no password is needed, and
    // --no-sync skips flushing the new files.
    if (!run(QStringLiteral("initdb"), {QStringLiteral("-D"), m_data, QStringLiteral("-U"), user(), QStringLiteral("-A"),
                                        QStringLiteral("trust"), QStringLiteral("-E"), QStringLiteral("UTF8"),
                                        QStringLiteral("--locale=C"), QStringLiteral("--no-sync"),
                                        QStringLiteral("--no-instructions")}))
        return false;

    // Only 127.0.0.1 and the folder's own socket. No flushes to the disk, which a test's data does not need; but
    // each commit still reaches the kernel, so that a server stopped at once (as by a crash) keeps it.
    QFile conf(m_data + QStringLiteral("/postgresql.conf"));
    if (!conf.open(QIODevice::Append | QIODevice::Text)) {
        m_error = QStringLiteral("cannot add to %1").arg(conf.fileName());
        return false;
    }
    // The Unix socket goes into the temporary folder, so it cannot clash with a system server's
    // socket.
    conf.write(QStringLiteral("\nlisten_addresses = '127.0.0.1'\nunix_socket_directories = '%1'\n"
                              "fsync = off\nfull_page_writes = off\n")
                   .arg(m_dir->path())
                   .toUtf8());
    conf.close();

    // The port is free when chosen, and may be taken before the server binds it: then another one.
    for (int attempt = 0; attempt < 3 && !m_running; ++attempt) {
        // A new port on each attempt; when all three fail, m_error holds the last attempt's
        // reason.
        m_port = freePort();
        if (m_port == 0) {
            m_error = QStringLiteral("no free port on 127.0.0.1");
            continue;
        }
        launch();
    }
    return m_running;
}

// With -w, pg_ctl waits up to 60 s until the server accepts connections; -o passes the chosen port
// to the server itself.
bool PostgresCluster::launch()
{
    m_running = run(QStringLiteral("pg_ctl"),
                    {QStringLiteral("-D"), m_data, QStringLiteral("-l"), m_dir->filePath(QStringLiteral("server.log")),
                     QStringLiteral("-w"), QStringLiteral("-t"), QStringLiteral("60"), QStringLiteral("-o"),
                     QStringLiteral("-p %1").arg(m_port), QStringLiteral("start")});
    if (!m_running) {
        // The server's own log usually says why it failed (for example a port already bound),
        // which pg_ctl's output does not.
        m_error += QStringLiteral("\nserver log:\n") + logTail();
        // pg_ctl may give up waiting on a server that came up after all.
        stop();
    }
    return m_running;
}

// Returns true at once when running; with no folder or port yet it does a full start(), otherwise
// it relaunches the existing data folder on the same port.
bool PostgresCluster::resume()
{
    if (m_running)
        return true;
    if (!m_dir || m_port == 0)
        return start();
    m_error.clear();
    return launch();
}

void PostgresCluster::stop()
{
    // Nothing is stopped when the data folder holds no postmaster.pid, as before the first launch.
    if (!m_dir || m_data.isEmpty() || !QFile::exists(m_data + QStringLiteral("/postmaster.pid")))
        return;
    // The error is saved and restored, so that a stop after a failed launch keeps the launch's
    // error rather than pg_ctl's.
    const QString error = m_error;
    run(QStringLiteral("pg_ctl"), {QStringLiteral("-D"), m_data, QStringLiteral("-m"), QStringLiteral("immediate"),
                                   QStringLiteral("-w"), QStringLiteral("stop")});
    m_error = error;
    // Marked stopped even when pg_ctl itself failed.
    m_running = false;
}

QString PostgresCluster::createDatabase()
{
    if (!m_running)
        return QString();
    // A counter gives each call its own name: journal_1, journal_2, and so on.
    const QString name = QStringLiteral("journal_%1").arg(++m_databases);
    if (!run(QStringLiteral("createdb"), {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                                          QString::number(m_port), QStringLiteral("-U"), user(), name}))
        return QString();
    return QStringLiteral("postgresql://%1@127.0.0.1:%2/%3").arg(user()).arg(m_port).arg(name);
}
