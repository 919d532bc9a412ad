/*
 * Creates, migrates and reads the flash journal's tables on SQLite or PostgreSQL through static
 * helpers that share one statement runner, run(), which binds values by position and turns a
 * failure into the driver's text. prepare() is the entry point at opening: on PostgreSQL it takes
 * a schema lock, reads the stored version, then either creates the tables or migrates from version
 * 1, and finally stamps the current version. markInterrupted() then finds this bench's open
 * entries whose writer is gone and closes them as interrupted. entryFrom() turns a row selected
 * with the shared column list into an Entry.
 */
#include "CJournalTables.h"

#include <QCoreApplication>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSysInfo>
#include <QVariant>

#include <cerrno>
#include <csignal>
#include <limits>
#include <sys/types.h>
#include <unistd.h>

namespace {

// Held while a PostgreSQL journal is created, migrated or checked, so that benches starting together take turns.
constexpr qint64 SchemaLockKey = 0x5461727665784a6eLL;

// The order here is the order in which entryFrom() reads by index, 0 to 14. markInterrupted()
// appends boot_id and pid as indexes 15 and 16, so a column added here must shift those indexes
// too.
const QString Columns = QStringLiteral("id, job, started, ended, programmer_serial, unit_serial, unit_description, "
                                       "from_version, to_version, digest, outcome, code, done, total, bench");

QDateTime fromMsecs(const QVariant& value)
{
    // A NULL, as in `ended` of an open entry, gives an invalid QDateTime rather than the epoch.
    return value.isNull() ? QDateTime() : QDateTime::fromMSecsSinceEpoch(value.toLongLong(), Qt::UTC);
}

} // namespace

QString CJournalTables::bootId()
{
    // Read once per process and then kept. An unreadable file gives an empty id, which
    // markInterrupted() treats as unknown, so the pid alone then decides.
    static const QString id = [] {
        QFile file(QStringLiteral("/proc/sys/kernel/random/boot_id"));
        return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll().trimmed()) : QString();
    }();
    return id;
}

bool CJournalTables::processGone(qint64 pid)
{
    // A pid of 0 or below (a NULL pid reads as 0), or one beyond pid_t's range, cannot name a live
    // writer and counts as gone. kill() with 0 or a negative pid would address a process group
    // instead.
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max())
        return true;
    // Signal 0 only checks that the process exists. EPERM, a live process of another user, counts
    // as still there; only ESRCH means gone.
    return ::kill(static_cast<pid_t>(pid), 0) == -1 && errno == ESRCH;
}

QString CJournalTables::sqlError(const QSqlError& error)
{
    const QString text = error.text().trimmed();
    return text.isEmpty() ? QStringLiteral("unknown error") : text;
}

bool CJournalTables::run(QSqlQuery& query, const QString& sql, const QVariantList& values, QString* error)
{
    bool ok;
    // Statements without values run unprepared, which lets DDL pass on PostgreSQL.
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

const QString& CJournalTables::columns() { return Columns; }

CFlashJournal::Entry CJournalTables::entryFrom(const QSqlQuery& q)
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

bool CJournalTables::tableExists(QSqlDatabase& db, bool postgres, const QString& table, bool* exists, QString* error)
{
    QSqlQuery q(db);
    const QString sql = postgres ? QStringLiteral("SELECT COUNT(*) FROM information_schema.tables "
                                                  "WHERE table_schema = current_schema() AND table_name = ?")
                                 : QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?");
    // A COUNT query yields one row, so a missing row is treated as a failure too.
    if (!run(q, sql, {table}, error) || !q.next()) {
        if (error->isEmpty())
            *error = QStringLiteral("cannot read the list of tables");
        return false;
    }
    *exists = q.value(0).toLongLong() > 0;
    return true;
}

bool CJournalTables::runAll(QSqlDatabase& db, const QStringList& statements, QString* error)
{
    for (const QString& sql : statements) {
        QSqlQuery q(db);
        if (!run(q, sql, {}, error))
            return false;
    }
    return true;
}

bool CJournalTables::createTables(QSqlDatabase& db, bool postgres, QString* error)
{
    const QString id = postgres ? QStringLiteral("id BIGSERIAL PRIMARY KEY")
                                : QStringLiteral("id INTEGER PRIMARY KEY AUTOINCREMENT");
    // The PostgreSQL and SQLite forms differ only in the id column; all times are stored as BIGINT
    // milliseconds.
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
    if (!runAll(db, statements, error))
        return false;
    QSqlQuery q(db);
    // The single version row is inserted only here; prepare() afterwards only updates it.
    return run(q, QStringLiteral("INSERT INTO journal_schema (version) VALUES (?)"), {SchemaVersion}, error);
}

bool CJournalTables::migrateFrom1(QSqlDatabase& db, QString* error)
{
    const QStringList statements{
        QStringLiteral("ALTER TABLE entries ADD COLUMN bench TEXT"),
        QStringLiteral("ALTER TABLE entries ADD COLUMN boot_id TEXT"),
        QStringLiteral("ALTER TABLE entries ADD COLUMN pid BIGINT"),
        QStringLiteral("CREATE INDEX entries_bench_outcome ON entries (bench, outcome)"),
    };
    // Columns added by ALTER are NULL in old rows, so markInterrupted(), which filters on bench,
    // never selects them.
    return runAll(db, statements, error);
}

bool CJournalTables::prepare(QSqlDatabase& db, bool postgres, QString* error)
{
    int version = 0;
    bool exists = false;
    bool ok = true;
    if (postgres) {
        QSqlQuery q(db);
        // pg_advisory_xact_lock is held until the surrounding transaction ends, so a second bench
        // starting at the same time blocks here until the first has committed its tables.
        ok = run(q, QStringLiteral("SELECT pg_advisory_xact_lock(?)"), {SchemaLockKey}, error);
    }
    // A version table means the stored version is checked; no version table but an entries table
    // means the database is refused; neither means version stays 0 and the tables are created.
    ok = ok && tableExists(db, postgres, QStringLiteral("journal_schema"), &exists, error);
    if (ok && exists) {
        QSqlQuery q(db);
        ok = run(q, QStringLiteral("SELECT MAX(version) FROM journal_schema"), {}, error);
        // MAX over an empty table returns one NULL row, which leaves version at 0, and that is
        // refused just below.
        if (ok && q.next() && !q.value(0).isNull())
            version = q.value(0).toInt();
        if (ok && version <= 0) {
            *error = QCoreApplication::translate("CFlashJournal", "its version table is empty");
            ok = false;
        }
    } else if (ok) {
        bool entriesExist = false;
        ok = tableExists(db, postgres, QStringLiteral("entries"), &entriesExist, error);
        if (ok && entriesExist) {
            *error = QCoreApplication::translate(
                "CFlashJournal", "it holds a table of entries without a version: not a journal of this program");
            ok = false;
        }
    }
    // For example, a stored 3 against a SchemaVersion of 2 stops here before anything is written.
    if (ok && version > SchemaVersion) {
        *error = QCoreApplication::translate("CFlashJournal",
                                             "it was written by a newer program (version %1 of its tables; this program knows %2) "
                                             "and is left untouched")
                     .arg(version)
                     .arg(SchemaVersion);
        ok = false;
    }
    if (ok && version == 0)
        ok = createTables(db, postgres, error);
    // A version 1 database is migrated here and then gets 2 from the update below. A new database
    // at 0 has its row inserted by createTables() and rewritten below with the same value.
    if (ok && version == 1)
        ok = migrateFrom1(db, error);
    // Written even when it is unchanged: a journal that reads but cannot be written fails here, not at the first
    // job.
    if (ok) {
        QSqlQuery q(db);
        ok = run(q, QStringLiteral("UPDATE journal_schema SET version = ?"), {SchemaVersion}, error);
    }
    return ok;
}

std::optional<QList<CFlashJournal::Entry>> CJournalTables::markInterrupted(QSqlDatabase& db, QString* error)
{
    using Entry = CFlashJournal::Entry;
    using Outcome = CFlashJournal::Outcome;

    // This bench's jobs whose program is gone: the machine was restarted since, or the process ended.
    QList<Entry> interrupted;
    bool ok;
    {
        QSqlQuery q(db);
        // Only Open entries written under this host name are candidates. Ordering newest first
        // makes the returned list newest first as well.
        ok = run(q, QStringLiteral("SELECT %1, boot_id, pid FROM entries WHERE outcome = ? AND bench = ? "
                                   "ORDER BY started DESC, id DESC").arg(Columns),
                 {static_cast<int>(Outcome::Open), QSysInfo::machineHostName()}, error);
        const QString boot = bootId();
        while (ok && q.next()) {
            const QString writtenIn = q.value(15).toString();
            // A different boot id shows the writer is gone even if its pid now belongs to another
            // program. When either id is empty, as for rows without boot_id, the pid alone
            // decides.
            const bool otherBoot = !boot.isEmpty() && !writtenIn.isEmpty() && writtenIn != boot;
            if (otherBoot || processGone(q.value(16).toLongLong())) {
                Entry e = entryFrom(q);
                e.outcome = Outcome::Interrupted;
                interrupted << e;
            }
        }
    }
    // The updates run only after the select's query has gone out of scope. Each update repeats the
    // Open condition, so a row already changed by someone else is left alone.
    QList<Entry> marked;
    for (const Entry& e : std::as_const(interrupted)) {
        if (!ok)
            break;
        QSqlQuery q(db);
        ok = run(q, QStringLiteral("UPDATE entries SET outcome = ? WHERE id = ? AND outcome = ?"),
                 {static_cast<int>(Outcome::Interrupted), e.id, static_cast<int>(Outcome::Open)}, error);
        if (ok && q.numRowsAffected() == 1) // not when another start of this bench came first
            marked << e;
    }
    // Any failure returns nothing, even after some rows were updated; whether those updates
    // persist depends on the enclosing transaction being committed.
    if (!ok)
        return std::nullopt;
    return marked;
}
