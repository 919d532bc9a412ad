/*
 * Records flash jobs in an SQL journal: an SQLite file in the working folder, or a PostgreSQL
 * database given by its address. open checks the place, registers a Qt connection under a fresh
 * name, and in one transaction prepares the tables and marks entries left open by an earlier run
 * as interrupted. begin inserts an entry in the Open state and returns its id, which end later
 * needs to update that row. entries and latest read entries back, newest first. Each failure is
 * kept in m_error, but the problem signal fires only the first time its kind is set in m_failing.
 */
#include "CFlashJournal.h"

#include "CJournalTables.h"
#include "CJournalTransaction.h"

#include <QDir>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSysInfo>
#include <QUrl>
#include <QVariant>

#include <atomic>
#include <unistd.h>

namespace {

// Qt connections are keyed by name, so every open takes a new one ("tarvex-journal-0", then "-1",
// …). A reopen therefore never collides with a name that is still registered.
std::atomic<int> s_connections{0};

qint64 msecs(const QDateTime& time) { return time.toMSecsSinceEpoch(); }

// A connection the server ended (restarted, or gone for a while) is made again for the next call; the call that
// found it broken has failed already, and is not repeated.
bool connected(QSqlDatabase& db, QString* error)
{
    // A connection that is closed is reopened here; when that fails, the call that found it broken
    // fails with the driver's error.
    if (db.isOpen() || db.open())
        return true;
    *error = CJournalTables::sqlError(db.lastError());
    return false;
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
        // The handle lives in its own block so that it is destroyed before removeDatabase. Qt
        // warns and keeps the connection when a handle to it still exists.
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
    m_connection.clear();
}

// const so that read calls can report too. The failure text is stored each time, but each kind is
// told only once while its bit stays set.
void CFlashJournal::report(Failing kind, const QString& text) const
{
    m_error = text;
    if (m_failing & kind)
        return;
    m_failing |= kind;
    emit const_cast<CFlashJournal*>(this)->problem(text);
}

// A failed open has already set ClosedFailing in `fail`, so later calls stay quiet. A journal that
// was never opened reports once, on its first use.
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
    // Reopening starts from nothing: no connection, no interrupted entries, no remembered
    // failures.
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
    // A non-empty database address selects PostgreSQL; otherwise the SQLite file of the working
    // folder is used.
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
            // 5432 is used when the address gives no port.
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
            error = CJournalTables::sqlError(db.lastError());
        } else {
            opened = true;
            CJournalTransaction t(db, m_postgres);
            bool ok = t.begin(&error) && CJournalTables::prepare(db, m_postgres, &error);
            // m_interrupted is taken only when marking and the commit both succeed. Any failure
            // leaves `opened` false, so the connection is closed here and removed below.
            std::optional<QList<Entry>> marked;
            if (ok)
                marked = CJournalTables::markInterrupted(db, &error);
            ok = marked.has_value() && t.commit(&error);
            if (ok)
                m_interrupted = *marked;
            else
                opened = false;
        }
        if (!opened)
            db.close();
    }
    if (!opened) {
        // removeDatabase comes after the block, once `db` is out of scope.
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
    // An entry without a start time is stamped with the current UTC time.
    const QDateTime started = entry.started.isValid() ? entry.started : QDateTime::currentDateTimeUtc();
    QString error;
    qint64 id = -1;
    {
        CJournalTransaction t(db, m_postgres);
        bool ok = connected(db, &error) && t.begin(&error);
        if (ok) {
            QSqlQuery q(db);
            const QString sql = QStringLiteral(
                "INSERT INTO entries (job, started, programmer_serial, unit_serial, unit_description, from_version, "
                "to_version, digest, outcome, code, done, total, bench, boot_id, pid) "
                "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
            // With PostgreSQL the new id comes back as a row of the statement through RETURNING;
            // with SQLite it is read through lastInsertId.
            ok = CJournalTables::run(q, m_postgres ? sql + QStringLiteral(" RETURNING id") : sql,
                                     {static_cast<int>(entry.job), msecs(started), entry.programmerSerial,
                                      entry.unitSerial, entry.unitDescription, entry.fromVersion, entry.toVersion,
                                      entry.digest, static_cast<int>(Outcome::Open), entry.code,
                                      static_cast<qint64>(entry.done), static_cast<qint64>(entry.total),
                                      QSysInfo::machineHostName(), CJournalTables::bootId(),
                                      static_cast<qint64>(::getpid())},
                                     &error);
            if (ok) {
                const QVariant v = m_postgres ? (q.next() ? q.value(0) : QVariant()) : q.lastInsertId();
                id = v.isValid() ? v.toLongLong() : -1;
                // An id that is missing, zero or negative counts as a failure, so callers can
                // treat any result below 1 as "not recorded".
                if (id <= 0) {
                    error = tr("the new entry has no id");
                    ok = false;
                }
            }
        }
        // The commit is attempted only when every step before it succeeded. Any failure returns -1
        // and reports BeginFailing.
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
        CJournalTransaction t(db, m_postgres);
        ok = connected(db, &error) && t.begin(&error);
        if (ok) {
            QSqlQuery q(db);
            ok = CJournalTables::run(q,
                                     QStringLiteral("UPDATE entries SET ended = ?, outcome = ?, code = ?, done = ?, "
                                                    "total = ? WHERE id = ?"),
                                     {msecs(QDateTime::currentDateTimeUtc()), static_cast<int>(outcome), code,
                                      static_cast<qint64>(done), static_cast<qint64>(total), id},
                                     &error);
            // An id that matches no row updates nothing. That counts as a failure, not a silent
            // success.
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
    // The conditions and the values bound to their "?" are appended in the same order, so each
    // position matches its value.
    QString sql = QStringLiteral("SELECT %1 FROM entries").arg(CJournalTables::columns());
    QStringList conditions;
    QVariantList values;
    if (!unitSerial.isEmpty()) {
        conditions << QStringLiteral("unit_serial = ?");
        values << unitSerial;
    }
    // The local dates' bounds: from the first moment of `from` up to, not including, the day after `to`.
    if (from.isValid()) {
        conditions << QStringLiteral("started >= ?");
        // From and to on the same day select that one local day: started at or after its midnight
        // and before the next day's midnight, both in epoch milliseconds.
        values << msecs(from.startOfDay());
    }
    if (to.isValid()) {
        conditions << QStringLiteral("started < ?");
        values << msecs(to.addDays(1).startOfDay());
    }
    if (!conditions.isEmpty())
        sql += QStringLiteral(" WHERE ") + conditions.join(QStringLiteral(" AND "));
    // Newest first, with the id breaking ties between equal start times, so latest's LIMIT 1 picks
    // the most recent insert.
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
            // Forward-only reading suffices, because rows are read once, in order.
            q.setForwardOnly(true);
            if (CJournalTables::run(q, sql, values, &error)) {
                while (q.next())
                    found << CJournalTables::entryFrom(q);
                succeeded(ReadFailing);
                return found;
            }
        }
    }
    report(ReadFailing, tr("The flash journal %1 cannot be read: %2").arg(m_place, error));
    // A failed read returns an empty list, which looks like "no entries" unless lastError or the
    // problem signal is checked.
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
    // A value outside the enum is shown as its number.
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
