#include "CFlashJournal.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSysInfo>
#include <QUrl>
#include <QVariant>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <limits>
#include <sys/types.h>
#include <unistd.h>

// The tables, as this program writes them (version 2):
//   journal_schema(version)               one row: the version of the tables below
//   entries(id, job, started, ended, programmer_serial, unit_serial, unit_description, from_version, to_version,
//           digest, outcome, code, done, total, bench, boot_id, pid)
// Times are milliseconds since the epoch (UTC); `ended` is NULL while open and for an interrupted job. Version 1
// had no bench, boot_id and pid. The same statements serve SQLite and PostgreSQL but for the id's type.

namespace {

constexpr int SchemaVersion = 2;
// Held while a PostgreSQL journal is created, migrated or checked, so that benches starting together take turns.
constexpr qint64 SchemaLockKey = 0x5461727665784a6eLL;

const QString Columns = QStringLiteral("id, job, started, ended, programmer_serial, unit_serial, unit_description, "
                                       "from_version, to_version, digest, outcome, code, done, total, bench");

std::atomic<int> s_connections{0};

QString bootId()
{
    static const QString id = [] {
        QFile file(QStringLiteral("/proc/sys/kernel/random/boot_id"));
        return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll().trimmed()) : QString();
    }();
    return id;
}

// Whether the process that wrote an entry of this boot is no more. A pid that was never written cannot be a
// writer that is still at work.
bool processGone(qint64 pid)
{
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max())
        return true;
    return ::kill(static_cast<pid_t>(pid), 0) == -1 && errno == ESRCH;
}

qint64 msecs(const QDateTime& time) { return time.toMSecsSinceEpoch(); }

QDateTime fromMsecs(const QVariant& value)
{
    return value.isNull() ? QDateTime() : QDateTime::fromMSecsSinceEpoch(value.toLongLong(), Qt::UTC);
}

QString sqlError(const QSqlError& error)
{
    const QString text = error.text().trimmed();
    return text.isEmpty() ? QStringLiteral("unknown error") : text;
}

// Prepares and runs a statement with its values bound in order. DDL, which PostgreSQL will not prepare, takes no
// values and runs as it is.
bool run(QSqlQuery& query, const QString& sql, const QVariantList& values, QString* error)
{
    bool ok;
    if (values.isEmpty()) {
        ok = query.exec(sql);
    } else {
        ok = query.prepare(sql);
        if (ok) {
            for (const QVariant& v : values)
                query.addBindValue(v);
            ok = query.exec();
        }
    }
    if (!ok && error)
        *error = sqlError(query.lastError());
    return ok;
}

// A connection the server ended (restarted, or gone for a while) is made again for the next call; the call that
// found it broken has failed already, and is not repeated.
bool connected(QSqlDatabase& db, QString* error)
{
    if (db.isOpen() || db.open())
        return true;
    *error = sqlError(db.lastError());
    return false;
}

// A write's transaction: rolled back unless committed. SQLite's takes its write lock at once, so that a second
// writer waits at the start instead of failing halfway.
class Transaction
{
public:
    Transaction(QSqlDatabase& db, bool postgres) : m_db(db), m_postgres(postgres) {}
    ~Transaction()
    {
        if (m_open)
            rollback();
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    bool begin(QString* error)
    {
        if (m_postgres) {
            m_open = m_db.transaction();
            if (!m_open)
                *error = sqlError(m_db.lastError());
        } else {
            QSqlQuery q(m_db);
            m_open = run(q, QStringLiteral("BEGIN IMMEDIATE"), {}, error);
        }
        return m_open;
    }
    bool commit(QString* error)
    {
        bool ok;
        if (m_postgres) {
            ok = m_db.commit();
            if (!ok)
                *error = sqlError(m_db.lastError());
        } else {
            QSqlQuery q(m_db);
            ok = run(q, QStringLiteral("COMMIT"), {}, error);
        }
        if (ok)
            m_open = false;
        return ok;
    }
    void rollback()
    {
        if (m_postgres) {
            m_db.rollback();
        } else {
            QSqlQuery q(m_db);
            q.exec(QStringLiteral("ROLLBACK"));
        }
        m_open = false;
    }

private:
    QSqlDatabase& m_db;
    bool m_postgres;
    bool m_open = false;
};

CFlashJournal::Entry entryFrom(const QSqlQuery& q)
{
    CFlashJournal::Entry e;
    e.id = q.value(0).toLongLong();
    e.job = static_cast<CFlashJournal::Job>(q.value(1).toInt());
    e.started = fromMsecs(q.value(2));
    e.ended = fromMsecs(q.value(3));
    e.programmerSerial = q.value(4).toString();
    e.unitSerial = q.value(5).toString();
    e.unitDescription = q.value(6).toString();
    e.fromVersion = q.value(7).toString();
    e.toVersion = q.value(8).toString();
    e.digest = q.value(9).toString();
    e.outcome = static_cast<CFlashJournal::Outcome>(q.value(10).toInt());
    e.code = q.value(11).toInt();
    e.done = static_cast<quint32>(q.value(12).toLongLong());
    e.total = static_cast<quint32>(q.value(13).toLongLong());
    e.bench = q.value(14).toString();
    return e;
}

bool tableExists(QSqlDatabase& db, bool postgres, const QString& table, bool* exists, QString* error)
{
    QSqlQuery q(db);
    const QString sql = postgres ? QStringLiteral("SELECT COUNT(*) FROM information_schema.tables "
                                                  "WHERE table_schema = current_schema() AND table_name = ?")
                                 : QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?");
    if (!run(q, sql, {table}, error) || !q.next()) {
        if (error->isEmpty())
            *error = QStringLiteral("cannot read the list of tables");
        return false;
    }
    *exists = q.value(0).toLongLong() > 0;
    return true;
}

bool createTables(QSqlDatabase& db, bool postgres, QString* error)
{
    const QString id = postgres ? QStringLiteral("id BIGSERIAL PRIMARY KEY")
                                : QStringLiteral("id INTEGER PRIMARY KEY AUTOINCREMENT");
    const QStringList statements{
        QStringLiteral("CREATE TABLE journal_schema (version INTEGER NOT NULL)"),
        QStringLiteral("CREATE TABLE entries (%1, job INTEGER NOT NULL, started BIGINT NOT NULL, ended BIGINT, "
                       "programmer_serial TEXT, unit_serial TEXT, unit_description TEXT, from_version TEXT, "
                       "to_version TEXT, digest TEXT, outcome INTEGER NOT NULL, code INTEGER, done BIGINT, "
                       "total BIGINT, bench TEXT, boot_id TEXT, pid BIGINT)")
            .arg(id),
        QStringLiteral("CREATE INDEX entries_unit_started ON entries (unit_serial, started)"),
        QStringLiteral("CREATE INDEX entries_started ON entries (started)"),
        QStringLiteral("CREATE INDEX entries_bench_outcome ON entries (bench, outcome)"),
    };
    for (const QString& sql : statements) {
        QSqlQuery q(db);
        if (!run(q, sql, {}, error))
            return false;
    }
    QSqlQuery q(db);
    return run(q, QStringLiteral("INSERT INTO journal_schema (version) VALUES (?)"), {SchemaVersion}, error);
}

// Version 1 to 2: where and by which process each entry was written, so that a later start can tell its own
// abandoned entries from another bench's running ones. The old entries keep NULL there: no bench claims them.
bool migrateFrom1(QSqlDatabase& db, QString* error)
{
    const QStringList statements{
        QStringLiteral("ALTER TABLE entries ADD COLUMN bench TEXT"),
        QStringLiteral("ALTER TABLE entries ADD COLUMN boot_id TEXT"),
        QStringLiteral("ALTER TABLE entries ADD COLUMN pid BIGINT"),
        QStringLiteral("CREATE INDEX entries_bench_outcome ON entries (bench, outcome)"),
    };
    for (const QString& sql : statements) {
        QSqlQuery q(db);
        if (!run(q, sql, {}, error))
            return false;
    }
    return true;
}

} // namespace

CFlashJournal::CFlashJournal(QObject* parent) : QObject(parent) {}

CFlashJournal::~CFlashJournal() { close(); }

QString CFlashJournal::fileName(const QString& workingFolder)
{
    return QDir(workingFolder).filePath(QStringLiteral("journal.sqlite"));
}

void CFlashJournal::close()
{
    if (m_connection.isEmpty())
        return;
    {
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
    m_connection.clear();
}

void CFlashJournal::report(Failing kind, const QString& text) const
{
    m_error = text;
    if (m_failing & kind)
        return;
    m_failing |= kind;
    emit const_cast<CFlashJournal*>(this)->problem(text);
}

bool CFlashJournal::usable() const
{
    if (!m_connection.isEmpty())
        return true;
    if (!(m_failing & ClosedFailing)) // lastError() keeps the reason open() gave
        report(ClosedFailing, tr("The flash journal is not open: nothing is recorded."));
    return false;
}

bool CFlashJournal::open(const QString& workingFolder, const QString& database)
{
    close();
    m_interrupted.clear();
    m_error.clear();
    m_failing = 0;

    const auto fail = [this](const QString& text) {
        m_failing |= ClosedFailing; // the reason is told now; the calls that follow stay quiet
        report(OpenFailing, text);
        return false;
    };

    QUrl url;
    m_postgres = !database.isEmpty();
    if (m_postgres) {
        url = QUrl(database, QUrl::StrictMode);
        const QString scheme = url.scheme().toLower();
        // The address without its password is all a text ever shows.
        m_place = url.isValid() ? url.toString(QUrl::RemovePassword) : QStringLiteral("(not an address)");
        if (!url.isValid() || (scheme != QLatin1String("postgresql") && scheme != QLatin1String("postgres"))
            || url.host().isEmpty())
            return fail(tr("The flash journal's database %1 is not a PostgreSQL address "
                           "(postgresql://user@host:port/name).").arg(m_place));
        if (url.path().mid(1).isEmpty() || url.path().mid(1).contains(QLatin1Char('/')))
            return fail(tr("The flash journal's database %1 names no database.").arg(m_place));
        if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL")))
            return fail(tr("The flash journal's database %1 cannot be used: Qt's PostgreSQL driver is not installed.")
                            .arg(m_place));
    } else {
        if (workingFolder.isEmpty())
            return fail(tr("The flash journal has no working folder."));
        m_place = QDir::toNativeSeparators(fileName(workingFolder));
        if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE")))
            return fail(tr("The flash journal %1 cannot be used: Qt's SQLite driver is not installed.").arg(m_place));
    }

    const QString name = QStringLiteral("tarvex-journal-%1").arg(s_connections.fetch_add(1));
    QString error;
    bool opened = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(m_postgres ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE"), name);
        if (m_postgres) {
            db.setHostName(url.host());
            db.setPort(url.port(5432));
            db.setDatabaseName(url.path().mid(1));
            if (!url.userName().isEmpty())
                db.setUserName(url.userName());
            if (!url.password().isEmpty())
                db.setPassword(url.password());
            // A server that does not answer must not hold the program for long.
            db.setConnectOptions(QStringLiteral("connect_timeout=5"));
        } else {
            db.setDatabaseName(fileName(workingFolder));
        }
        if (!db.open()) {
            error = sqlError(db.lastError());
        } else {
            opened = true;
            Transaction t(db, m_postgres);
            int version = 0;
            bool exists = false;
            bool ok = t.begin(&error);
            if (ok && m_postgres) {
                QSqlQuery q(db);
                ok = run(q, QStringLiteral("SELECT pg_advisory_xact_lock(?)"), {SchemaLockKey}, &error);
            }
            ok = ok && tableExists(db, m_postgres, QStringLiteral("journal_schema"), &exists, &error);
            if (ok && exists) {
                QSqlQuery q(db);
                ok = run(q, QStringLiteral("SELECT MAX(version) FROM journal_schema"), {}, &error);
                if (ok && q.next() && !q.value(0).isNull())
                    version = q.value(0).toInt();
                if (ok && version <= 0) {
                    error = tr("its version table is empty");
                    ok = false;
                }
            } else if (ok) {
                bool entriesExist = false;
                ok = tableExists(db, m_postgres, QStringLiteral("entries"), &entriesExist, &error);
                if (ok && entriesExist) {
                    error = tr("it holds a table of entries without a version: not a journal of this program");
                    ok = false;
                }
            }
            if (ok && version > SchemaVersion) {
                error = tr("it was written by a newer program (version %1 of its tables; this program knows %2) "
                           "and is left untouched")
                            .arg(version)
                            .arg(SchemaVersion);
                ok = false;
            }
            if (ok && version == 0)
                ok = createTables(db, m_postgres, &error);
            if (ok && version == 1)
                ok = migrateFrom1(db, &error);
            // Written even when it is unchanged: a journal that reads but cannot be written fails here, not at
            // the first job.
            if (ok) {
                QSqlQuery q(db);
                ok = run(q, QStringLiteral("UPDATE journal_schema SET version = ?"), {SchemaVersion}, &error);
            }

            // This bench's jobs whose program is gone: the machine was restarted since, or the process ended.
            QList<Entry> interrupted;
            if (ok) {
                QSqlQuery q(db);
                ok = run(q, QStringLiteral("SELECT %1, boot_id, pid FROM entries WHERE outcome = ? AND bench = ? "
                                           "ORDER BY started DESC, id DESC").arg(Columns),
                         {static_cast<int>(Outcome::Open), QSysInfo::machineHostName()}, &error);
                const QString boot = bootId();
                while (ok && q.next()) {
                    const QString writtenIn = q.value(15).toString();
                    const bool otherBoot = !boot.isEmpty() && !writtenIn.isEmpty() && writtenIn != boot;
                    if (otherBoot || processGone(q.value(16).toLongLong())) {
                        Entry e = entryFrom(q);
                        e.outcome = Outcome::Interrupted;
                        interrupted << e;
                    }
                }
            }
            QList<Entry> marked;
            for (const Entry& e : std::as_const(interrupted)) {
                if (!ok)
                    break;
                QSqlQuery q(db);
                ok = run(q, QStringLiteral("UPDATE entries SET outcome = ? WHERE id = ? AND outcome = ?"),
                         {static_cast<int>(Outcome::Interrupted), e.id, static_cast<int>(Outcome::Open)}, &error);
                if (ok && q.numRowsAffected() == 1) // not when another start of this bench came first
                    marked << e;
            }
            ok = ok && t.commit(&error);
            if (ok)
                m_interrupted = marked;
            else
                opened = false;
        }
        if (!opened)
            db.close();
    }
    if (!opened) {
        QSqlDatabase::removeDatabase(name);
        return fail(tr("The flash journal %1 cannot be opened: %2").arg(m_place, error));
    }
    m_connection = name;
    return true;
}

bool CFlashJournal::isOpen() const { return !m_connection.isEmpty(); }

QString CFlashJournal::lastError() const { return m_error; }

qint64 CFlashJournal::begin(const Entry& entry)
{
    if (!usable())
        return -1;
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    const QDateTime started = entry.started.isValid() ? entry.started : QDateTime::currentDateTimeUtc();
    QString error;
    qint64 id = -1;
    {
        Transaction t(db, m_postgres);
        bool ok = connected(db, &error) && t.begin(&error);
        if (ok) {
            QSqlQuery q(db);
            const QString sql = QStringLiteral(
                "INSERT INTO entries (job, started, programmer_serial, unit_serial, unit_description, from_version, "
                "to_version, digest, outcome, code, done, total, bench, boot_id, pid) "
                "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
            ok = run(q, m_postgres ? sql + QStringLiteral(" RETURNING id") : sql,
                     {static_cast<int>(entry.job), msecs(started), entry.programmerSerial, entry.unitSerial,
                      entry.unitDescription, entry.fromVersion, entry.toVersion, entry.digest,
                      static_cast<int>(Outcome::Open), entry.code, static_cast<qint64>(entry.done),
                      static_cast<qint64>(entry.total), QSysInfo::machineHostName(), bootId(),
                      static_cast<qint64>(::getpid())},
                     &error);
            if (ok) {
                const QVariant v = m_postgres ? (q.next() ? q.value(0) : QVariant()) : q.lastInsertId();
                id = v.isValid() ? v.toLongLong() : -1;
                if (id <= 0) {
                    error = tr("the new entry has no id");
                    ok = false;
                }
            }
        }
        ok = ok && t.commit(&error);
        if (!ok)
            id = -1;
    }
    if (id < 0) {
        report(BeginFailing, tr("The flash journal %1 cannot record the start of a job: %2").arg(m_place, error));
        return -1;
    }
    succeeded(BeginFailing);
    return id;
}

bool CFlashJournal::end(qint64 id, Outcome outcome, int code, quint32 done, quint32 total)
{
    if (!usable())
        return false;
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QString error;
    bool ok;
    {
        Transaction t(db, m_postgres);
        ok = connected(db, &error) && t.begin(&error);
        if (ok) {
            QSqlQuery q(db);
            ok = run(q, QStringLiteral("UPDATE entries SET ended = ?, outcome = ?, code = ?, done = ?, total = ? "
                                       "WHERE id = ?"),
                     {msecs(QDateTime::currentDateTimeUtc()), static_cast<int>(outcome), code,
                      static_cast<qint64>(done), static_cast<qint64>(total), id},
                     &error);
            if (ok && q.numRowsAffected() != 1) {
                error = tr("it holds no entry %1").arg(id);
                ok = false;
            }
        }
        ok = ok && t.commit(&error);
    }
    if (!ok) {
        report(EndFailing, tr("The flash journal %1 cannot record the end of a job: %2").arg(m_place, error));
        return false;
    }
    succeeded(EndFailing);
    return true;
}

QList<CFlashJournal::Entry> CFlashJournal::entries(const QString& unitSerial, const QDate& from, const QDate& to) const
{
    return select(unitSerial, from, to, 0);
}

std::optional<CFlashJournal::Entry> CFlashJournal::latest(const QString& unitSerial) const
{
    const QList<Entry> found = select(unitSerial, QDate(), QDate(), 1);
    if (found.isEmpty())
        return std::nullopt;
    return found.first();
}

QList<CFlashJournal::Entry> CFlashJournal::select(const QString& unitSerial, const QDate& from, const QDate& to,
                                                  int limit) const
{
    QList<Entry> found;
    if (!usable())
        return found;
    QString sql = QStringLiteral("SELECT %1 FROM entries").arg(Columns);
    QStringList conditions;
    QVariantList values;
    if (!unitSerial.isEmpty()) {
        conditions << QStringLiteral("unit_serial = ?");
        values << unitSerial;
    }
    // The local dates' bounds: from the first moment of `from` up to, not including, the day after `to`.
    if (from.isValid()) {
        conditions << QStringLiteral("started >= ?");
        values << msecs(from.startOfDay());
    }
    if (to.isValid()) {
        conditions << QStringLiteral("started < ?");
        values << msecs(to.addDays(1).startOfDay());
    }
    if (!conditions.isEmpty())
        sql += QStringLiteral(" WHERE ") + conditions.join(QStringLiteral(" AND "));
    sql += QStringLiteral(" ORDER BY started DESC, id DESC");
    if (limit > 0) {
        sql += QStringLiteral(" LIMIT ?");
        values << limit;
    }

    QString error;
    {
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        if (connected(db, &error)) {
            QSqlQuery q(db);
            q.setForwardOnly(true);
            if (run(q, sql, values, &error)) {
                while (q.next())
                    found << entryFrom(q);
                succeeded(ReadFailing);
                return found;
            }
        }
    }
    report(ReadFailing, tr("The flash journal %1 cannot be read: %2").arg(m_place, error));
    return {};
}

QString CFlashJournal::outcomeName(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Open:
        return QStringLiteral("open");
    case Outcome::Finished:
        return QStringLiteral("finished");
    case Outcome::Failed:
        return QStringLiteral("failed");
    case Outcome::Aborted:
        return QStringLiteral("aborted");
    case Outcome::PulledOut:
        return QStringLiteral("pulled out");
    case Outcome::Interrupted:
        return QStringLiteral("interrupted");
    }
    return QString::number(static_cast<int>(outcome));
}

QString CFlashJournal::jobName(Job job)
{
    switch (job) {
    case Job::Flash:
        return QStringLiteral("flash");
    case Job::Configuration:
        return QStringLiteral("configuration");
    case Job::Options:
        return QStringLiteral("options");
    }
    return QString::number(static_cast<int>(job));
}
