// The flash journal on both of its stores: an SQLite file in a temporary working folder, and a PostgreSQL database
// on a real server this test starts on 127.0.0.1. The cases both stores share are tabled with a driver column.
// Local time is a fixed zone ten hours east of UTC here, so that a local date and the UTC date of the same moment
// differ often.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <algorithm>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <sys/fsuid.h>
#include <unistd.h>

#include "CFlashJournal.h"
#include "PostgresCluster.h"

using Entry = CFlashJournal::Entry;
using Outcome = CFlashJournal::Outcome;
using Job = CFlashJournal::Job;

namespace {

// Values of the driver column; place() creates a PostgreSQL database only for Postgres, and any
// other value gets just a working folder, where the journal keeps its SQLite file.
const QString Sqlite = QStringLiteral("sqlite");
const QString Postgres = QStringLiteral("postgres");
// File-system user id that ReadOnly switches to when the test runs as root; ReadOnly then reads
// the id back to learn whether the switch took.
constexpr uid_t Nobody = 65534;

// Where one case's journal lives: its working folder and, for PostgreSQL, a database of its own.
struct Place
{
    // Removed together with its contents when the Place is destroyed, so each case's journal file
    // goes with the case.
    QTemporaryDir dir;
    // Empty for SQLite; for PostgreSQL the address from the cluster's createDatabase(), which Raw
    // parses as a URL and the journal receives as it is.
    QString database;
    QString folder() const { return dir.path(); }
};

// A plain connection of the test's own to a journal's store, for what the journal never does itself: an older
// program's tables, another bench's entries, a newer program's version.
class Raw
{
public:
    // Each instance takes a fresh connection name from the shared counter, so two Raw objects
    // never register one name twice. An empty database picks QSQLITE on the journal's own file
    // name in the folder; anything else picks QPSQL. A failed open is only recorded, so callers
    // check that error() is empty before going on.
    explicit Raw(const Place& place) : m_name(QStringLiteral("raw-%1").arg(++s_count))
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(place.database.isEmpty() ? QStringLiteral("QSQLITE") : QStringLiteral("QPSQL"), m_name);
        if (place.database.isEmpty()) {
            db.setDatabaseName(CFlashJournal::fileName(place.folder()));
        } else {
            // Only host, port, user and the database name are taken from the address; a password
            // in it is not passed on. The path "/journal" becomes "journal" once mid(1) drops the
            // leading slash.
            const QUrl url(place.database);
            db.setHostName(url.host());
            db.setPort(url.port());
            db.setUserName(url.userName());
            db.setDatabaseName(url.path().mid(1));
        }
        if (!db.open())
            m_error = db.lastError().text();
    }
    // The handle returned by database() is a temporary, released at the end of its statement, so
    // by the time removeDatabase() runs nothing uses the connection; otherwise Qt would warn, and
    // init() turns that warning into a failure.
    ~Raw()
    {
        QSqlDatabase::database(m_name, false).close();
        QSqlDatabase::removeDatabase(m_name);
    }
    Raw(const Raw&) = delete;
    Raw& operator=(const Raw&) = delete;

    // True when the statement ran, whether or not it produced rows; any rows are dropped.
    bool exec(const QString& sql, const QVariantList& values = {}) { return query(sql, values).has_value(); }
    // The first column of the first row; invalid when the statement failed or gave no row.
    QVariant value(const QString& sql, const QVariantList& values = {})
    {
        const auto rows = query(sql, values);
        // Both checks are needed: a failed statement gives no optional, and a successful one may
        // give an empty list.
        return rows && !rows->isEmpty() ? rows->first().first() : QVariant();
    }
    QString error() const { return m_error; }

private:
    std::optional<QList<QVariantList>> query(const QString& sql, const QVariantList& values)
    {
        // Without values the statement runs directly; with values it is prepared and bound
        // positionally, in list order, to the ? placeholders. Every failure overwrites m_error, so
        // error() reports the latest one.
        QSqlQuery q(QSqlDatabase::database(m_name, false));
        bool ok = values.isEmpty() ? q.exec(sql) : q.prepare(sql);
        if (ok && !values.isEmpty()) {
            for (const QVariant& v : values)
                q.addBindValue(v);
            ok = q.exec();
        }
        if (!ok) {
            m_error = q.lastError().text();
            return std::nullopt;
        }
        // A statement without a result set, such as an UPDATE, yields an empty but present list,
        // which exec() counts as success.
        QList<QVariantList> rows;
        while (q.next()) {
            QVariantList row;
            for (int i = 0; i < q.record().count(); ++i)
                row << q.value(i);
            rows << row;
        }
        return rows;
    }

    // Shared by all Raw objects for the whole run and never reset, so names go raw-1, raw-2 and
    // onward across cases.
    static inline int s_count = 0;
    // The key under which QSqlDatabase registers this connection; cleanup() requires it to be gone
    // after each case.
    QString m_name;
    QString m_error;
};

// Runs the file accesses of its lifetime as an ordinary user, and makes a folder (and the journal in it) read-only
// meanwhile. Root writes through permissions; with its file-system user id set to nobody's it no longer does.
class ReadOnly
{
public:
    // Permissions are changed first, while the process is still itself; once the file-system id is
    // nobody's it could no longer change them. The folder keeps read and search rights, so the
    // journal can still be found and read, just not written. After setfsuid(Nobody), a call with
    // the invalid id -1 changes nothing and returns the current id, which tells whether the switch
    // happened. Without root the permissions alone do the job, so the flag keeps its default.
    explicit ReadOnly(const QString& folder) : m_folder(folder), m_file(CFlashJournal::fileName(folder))
    {
        // The way there must stay open to nobody.
        QFile::setPermissions(QFileInfo(folder).absolutePath(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                                   | QFile::ReadOther | QFile::ExeOther);
        if (QFile::exists(m_file))
            QFile::setPermissions(m_file, QFile::ReadOwner | QFile::ReadOther);
        QFile::setPermissions(m_folder, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);
        if (::geteuid() == 0) {
            ::setfsuid(Nobody);
            m_effective = static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1))) == Nobody;
        }
    }
    ~ReadOnly()
    {
        // The id goes back to root before the permissions are restored, because nobody does not
        // own the folder and could not change them; restoring them also lets QTemporaryDir delete
        // the folder.
        if (::geteuid() == 0)
            ::setfsuid(0);
        QFile::setPermissions(m_folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        if (QFile::exists(m_file))
            QFile::setPermissions(m_file, QFile::ReadOwner | QFile::WriteOwner);
    }
    ReadOnly(const ReadOnly&) = delete;
    ReadOnly& operator=(const ReadOnly&) = delete;

    // False only for a root process whose file-system id did not become nobody's; callers then
    // skip, since root would still write.
    bool effective() const { return m_effective; }

private:
    QString m_folder;
    QString m_file;
    bool m_effective = true;
};

// A Flash entry with fixed serials, versions, digest and a total of 512. With no start given the
// time stays invalid, and roundTrip checks that begin() then fills in the current moment.
Entry sample(const QString& unit, const QDateTime& started = QDateTime())
{
    Entry e;
    e.job = Job::Flash;
    e.started = started;
    e.programmerSerial = QStringLiteral("P-0042");
    e.unitSerial = unit;
    e.unitDescription = QStringLiteral("door module");
    e.fromVersion = QStringLiteral("1.0");
    e.toVersion = QStringLiteral("1.1");
    e.digest = QStringLiteral("9e107d9d372bb6826bd81d3542a419d6");
    e.total = 512;
    return e;
}

// Keeps the order entries() gave.
QList<qint64> idsOf(const QList<Entry>& entries)
{
    QList<qint64> ids;
    for (const Entry& e : entries)
        ids << e.id;
    return ids;
}

// Keyed by id so checks do not depend on the order entries() returns; a repeated id would keep the
// last entry.
std::map<qint64, Entry> byId(const QList<Entry>& entries)
{
    std::map<qint64, Entry> map;
    for (const Entry& e : entries)
        map[e.id] = e;
    return map;
}

// The tables of the previous program: no bench, boot_id and pid.
QStringList version1Tables(bool postgres)
{
    // Written through Raw, never through the journal: the schema table, a row that says version 1,
    // and the entries table. Only the id column's type differs between the two stores.
    return {QStringLiteral("CREATE TABLE journal_schema (version INTEGER)"),
            QStringLiteral("INSERT INTO journal_schema (version) VALUES (1)"),
            QStringLiteral("CREATE TABLE entries (%1, job INTEGER NOT NULL, started BIGINT NOT NULL, ended BIGINT, "
                           "programmer_serial TEXT, unit_serial TEXT, unit_description TEXT, from_version TEXT, "
                           "to_version TEXT, digest TEXT, outcome INTEGER NOT NULL, code INTEGER, done BIGINT, "
                           "total BIGINT)")
                .arg(postgres ? QStringLiteral("id BIGSERIAL PRIMARY KEY") : QStringLiteral("id INTEGER PRIMARY KEY AUTOINCREMENT"))};
}

} // namespace

// For each row of a _data function Qt Test runs init(), the case and cleanup(); PostgreSQL rows
// all share the one cluster started in initTestCase().
class TestCFlashJournal : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void roundTrip_data();
    void roundTrip();
    void filtersAndLatest_data();
    void filtersAndLatest();
    void interruptedWriters_data();
    void interruptedWriters();
    void migratesVersion1_data();
    void migratesVersion1();
    void refusesNewerVersion_data();
    void refusesNewerVersion();
    void unopenable_data();
    void unopenable();
    void failedWrites_data();
    void failedWrites();

private:
    // Adds the driver column with one SQLite row and one PostgreSQL row; the shared cases call it
    // from their _data functions.
    void drivers();
    // A fresh place for the row's driver; null (with the test skipped or failed) when there is none.
    std::unique_ptr<Place> place(const QString& driver);

    // Created only when both the driver and the server are available; otherwise null, and place()
    // skips PostgreSQL rows before it would ever use it.
    std::unique_ptr<PostgresCluster> m_cluster;
    QString m_postgresMissing; // why PostgreSQL's cases are skipped
};

void TestCFlashJournal::initTestCase()
{
    // TZ must be set, and tzset() called, before any local QDateTime is built. The check then
    // confirms that the local start of 2024-03-10 lies 36000 seconds, that is ten hours, ahead of
    // UTC.
    qputenv("TZ", "TVX-10");
    ::tzset();
    QCOMPARE(QDate(2024, 3, 10).startOfDay().offsetFromUtc(), 10 * 3600);

    // An empty m_postgresMissing means the driver is installed and the cluster reports nothing
    // missing; only then is a server started.
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL")))
        m_postgresMissing = QStringLiteral("Qt's PostgreSQL driver is not installed (Debian: libqt6sql6-psql)");
    else
        m_postgresMissing = PostgresCluster::unavailable();
    if (m_postgresMissing.isEmpty()) {
        m_cluster = std::make_unique<PostgresCluster>();
        m_cluster->start(); // a failure fails each PostgreSQL case, with the reason
    }
}

void TestCFlashJournal::init()
{
    // A connection removed while still in use, or made twice under one name, is a fault of the journal's.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("QSqlDatabase")));
}

void TestCFlashJournal::cleanup()
{
    // Every journal of the case is gone, and took its connection with it.
    QCOMPARE(QSqlDatabase::connectionNames(), QStringList());
}

// Null when PostgreSQL was missing, and then the reset does nothing.
void TestCFlashJournal::cleanupTestCase() { m_cluster.reset(); }

void TestCFlashJournal::drivers()
{
    QTest::addColumn<QString>("driver");
    QTest::newRow("sqlite") << Sqlite;
    QTest::newRow("postgres") << Postgres;
}

// qFail and qSkip only record the result, they cannot leave the calling case, so a null return
// tells the caller to stop; the PLACE macro does that. Each PostgreSQL row gets a database of its
// own, so no case sees another case's entries. A cluster that failed to start leaves the address
// empty, and the case fails with the cluster's error.
std::unique_ptr<Place> TestCFlashJournal::place(const QString& driver)
{
    auto p = std::make_unique<Place>();
    if (!p->dir.isValid()) {
        QTest::qFail("no temporary folder", __FILE__, __LINE__);
        return nullptr;
    }
    if (driver == Postgres) {
        if (!m_postgresMissing.isEmpty()) {
            QTest::qSkip(qPrintable(m_postgresMissing), __FILE__, __LINE__);
            return nullptr;
        }
        if (m_cluster->isRunning())
            p->database = m_cluster->createDatabase();
        if (p->database.isEmpty()) {
            QTest::qFail(qPrintable(QStringLiteral("no PostgreSQL database: ") + m_cluster->error()), __FILE__, __LINE__);
            return nullptr;
        }
    }
    return p;
}

// Declares the place and returns from the test function when place() returned null, that is when
// the case was already skipped or failed.
#define PLACE(name, driver)                                                                                            \
    const std::unique_ptr<Place> name = place(driver);                                                                 \
    if (!name)                                                                                                         \
        return;

// Each shared case runs once against SQLite and once against PostgreSQL.
void TestCFlashJournal::roundTrip_data() { drivers(); }

void TestCFlashJournal::roundTrip()
{
    QFETCH(QString, driver);
    PLACE(where, driver);
    CFlashJournal journal;
    QSignalSpy problems(&journal, &CFlashJournal::problem);
    QVERIFY2(journal.open(where->folder(), where->database), qPrintable(journal.lastError()));
    QVERIFY(journal.isOpen());
    QVERIFY(journal.interruptedAtOpen().isEmpty());

    Entry in;
    in.job = Job::Configuration;
    // At UTC+10 the moment 2024-02-29 07:05:09.123 local is 2024-02-28 21:05:09.123 UTC, so the
    // stored date differs from the local one.
    in.started = QDateTime(QDate(2024, 2, 29), QTime(7, 5, 9, 123)); // local: stored and given back as UTC
    in.programmerSerial = QStringLiteral("P-0042");
    in.unitSerial = QStringLiteral("U-7");
    // Quotes, a semicolon, a comment marker and non-ASCII letters must all come back unchanged.
    in.unitDescription = QStringLiteral("Zündmodul 'Nord'; DROP TABLE entries; --");
    in.fromVersion = QStringLiteral("2.10");
    in.toVersion = QStringLiteral("2.11");
    in.digest = QStringLiteral("d41d8cd98f00b204e9800998ecf8427e");
    in.code = 3;
    in.done = 0;
    // The largest 32-bit unsigned value; it has to survive the store without being cut or turning
    // negative.
    in.total = 4294967295u;
    // A start knows no end and no outcome, and the bench is the machine's own.
    in.outcome = Outcome::Finished;
    in.ended = QDateTime::currentDateTimeUtc();
    in.bench = QStringLiteral("somebody-else");

    const qint64 id = journal.begin(in);
    QVERIFY2(id > 0, qPrintable(journal.lastError()));

    // QDateTime equality compares moments, so the UTC value read back equals the local one written
    // in; the separate timeSpec check then requires the UTC form itself.
    const auto check = [&](const Entry& e) {
        QCOMPARE(e.id, id);
        QCOMPARE(e.job, Job::Configuration);
        QCOMPARE(e.started, in.started);
        QCOMPARE(e.started.timeSpec(), Qt::UTC);
        QCOMPARE(e.programmerSerial, in.programmerSerial);
        QCOMPARE(e.unitSerial, in.unitSerial);
        QCOMPARE(e.unitDescription, in.unitDescription);
        QCOMPARE(e.fromVersion, in.fromVersion);
        QCOMPARE(e.toVersion, in.toVersion);
        QCOMPARE(e.digest, in.digest);
        QCOMPARE(e.bench, QSysInfo::machineHostName());
    };
    QList<Entry> all = journal.entries();
    QCOMPARE(all.size(), 1);
    check(all.first());
    // A failed QCOMPARE inside the lambda returns only from the lambda, so the case has to ask
    // whether it failed and stop here itself.
    if (QTest::currentTestFailed())
        return;
    // The Finished outcome and end time passed to begin() are ignored: the entry starts Open, with
    // no end.
    QCOMPARE(all.first().outcome, Outcome::Open);
    QVERIFY(!all.first().ended.isValid());
    QCOMPARE(all.first().total, 4294967295u);

    // The two readings bracket the end() call, so the end time has to be set by end() itself, with
    // the current time.
    const QDateTime before = QDateTime::currentDateTimeUtc();
    // end() takes the outcome, then code, done and total: a negative code and a done count above
    // the signed 32-bit range must both come back unchanged.
    QVERIFY2(journal.end(id, Outcome::Failed, -17, 4000000000u, 4294967295u), qPrintable(journal.lastError()));
    const QDateTime after = QDateTime::currentDateTimeUtc();
    const std::optional<Entry> ended = journal.latest(QStringLiteral("U-7"));
    QVERIFY(ended);
    check(*ended);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(ended->outcome, Outcome::Failed);
    QCOMPARE(ended->code, -17);
    QCOMPARE(ended->done, 4000000000u);
    QCOMPARE(ended->total, 4294967295u);
    QCOMPARE(ended->ended.timeSpec(), Qt::UTC);
    QVERIFY2(ended->ended >= before && ended->ended <= after, qPrintable(ended->ended.toString(Qt::ISODateWithMs)));

    // A start without a time starts now.
    Entry now = sample(QStringLiteral("U-8"));
    now.job = Job::Options;
    // begin() has to stamp an entry that has no start time with a moment between t0 and t1.
    const QDateTime t0 = QDateTime::currentDateTimeUtc();
    const qint64 second = journal.begin(now);
    const QDateTime t1 = QDateTime::currentDateTimeUtc();
    // Ids grow with each begin().
    QVERIFY(second > id);
    const std::optional<Entry> started = journal.latest(QStringLiteral("U-8"));
    QVERIFY(started);
    QCOMPARE(started->id, second);
    QCOMPARE(started->job, Job::Options);
    QVERIFY(started->started >= t0 && started->started <= t1);
    // Nothing has gone wrong so far, so no problem signal.
    QCOMPARE(problems.count(), 0);

    // The end of a job the journal never heard of.
    QVERIFY(!journal.end(second + 1000, Outcome::Finished, 0, 1, 1));
    // The unknown id makes end() fail with exactly one problem signal, and the stored entries stay
    // as they were.
    QCOMPARE(problems.count(), 1);
    QCOMPARE(journal.entries().size(), 2);
}

void TestCFlashJournal::filtersAndLatest_data() { drivers(); }

void TestCFlashJournal::filtersAndLatest()
{
    QFETCH(QString, driver);
    PLACE(where, driver);
    CFlashJournal journal;
    QVERIFY2(journal.open(where->folder(), where->database), qPrintable(journal.lastError()));

    // Filters work on local dates. At UTC+10, A2 at local 2024-03-10 00:00 is 2024-03-09 14:00
    // UTC, so filtering by UTC dates would misplace it, and A1 one millisecond earlier must fall
    // outside from.
    const QDate from(2024, 3, 10);
    const QDate to(2024, 3, 12);
    const QDate middle(2024, 3, 11);
    // The edges of the local dates, to the millisecond; written out of order.
    const QList<std::pair<QString, Entry>> written{
        {QStringLiteral("A3"), sample(QStringLiteral("A"), QDateTime(middle, QTime(12, 0)))},
        {QStringLiteral("A5"), sample(QStringLiteral("A"), to.addDays(1).startOfDay())},
        {QStringLiteral("A1"), sample(QStringLiteral("A"), from.startOfDay().addMSecs(-1))},
        {QStringLiteral("B1"), sample(QStringLiteral("B"), QDateTime(middle, QTime(13, 0)))},
        {QStringLiteral("A4"), sample(QStringLiteral("A"), to.endOfDay())},
        {QStringLiteral("A2"), sample(QStringLiteral("A"), from.startOfDay())},
    };
    // Maps each id that begin() returned to its label, so results can be compared as short
    // strings.
    std::map<qint64, QString> names;
    for (const auto& [name, entry] : written) {
        const qint64 id = journal.begin(entry);
        QVERIFY2(id > 0, qPrintable(journal.lastError()));
        names[id] = name;
    }
    // Joins the labels of a result in its order, for example "A4 B1 A3 A2".
    const auto namesOf = [&](const QList<Entry>& entries) {
        QStringList list;
        for (const Entry& e : entries)
            list << names[e.id];
        return list.join(QLatin1Char(' '));
    };

    // An empty unit means every unit, and an invalid date leaves that side open. Results come
    // newest first by start time, so on the middle day B1 at 13:00 precedes A3 at 12:00. A4 at the
    // last millisecond of to is inside, A5 at the first moment of the next day is not, and
    // reversed dates give nothing.
    const struct
    {
        const char* what;
        QString unit;
        QDate from, to;
        QString expected; // newest first
    } cases[] = {
        {"one unit within dates", QStringLiteral("A"), from, to, QStringLiteral("A4 A3 A2")},
        {"one unit from a date", QStringLiteral("A"), from, QDate(), QStringLiteral("A5 A4 A3 A2")},
        {"one unit up to a date", QStringLiteral("A"), QDate(), to, QStringLiteral("A4 A3 A2 A1")},
        {"one day", QStringLiteral("A"), middle, middle, QStringLiteral("A3")},
        {"every unit within dates", QString(), from, to, QStringLiteral("A4 B1 A3 A2")},
        {"everything", QString(), QDate(), QDate(), QStringLiteral("A5 A4 B1 A3 A2 A1")},
        {"an unknown unit", QStringLiteral("C"), QDate(), QDate(), QString()},
        {"dates the wrong way round", QStringLiteral("A"), to, from, QString()},
    };
    // The message runs the same query again so that a failure shows which entries came back; the
    // first failing row ends the case.
    for (const auto& c : cases)
        QVERIFY2(namesOf(journal.entries(c.unit, c.from, c.to)) == c.expected,
                 qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(c.what), namesOf(journal.entries(c.unit, c.from, c.to)))));

    // Latest goes by start time, not by write order: A5 was written second but starts last. A unit
    // with no entries gives no entry.
    QCOMPARE(names[journal.latest(QStringLiteral("A"))->id], QStringLiteral("A5"));
    QCOMPARE(names[journal.latest(QStringLiteral("B"))->id], QStringLiteral("B1"));
    QVERIFY(!journal.latest(QStringLiteral("C")));
}

void TestCFlashJournal::interruptedWriters_data() { drivers(); }

void TestCFlashJournal::interruptedWriters()
{
    QFETCH(QString, driver);
    PLACE(where, driver);
    CFlashJournal first; // this process: a writer still alive
    QVERIFY2(first.open(where->folder(), where->database), qPrintable(first.lastError()));
    // Three entries left open by this live process; two of them are altered below through Raw.
    const qint64 alive = first.begin(sample(QStringLiteral("ALIVE")));
    const qint64 otherBench = first.begin(sample(QStringLiteral("OTHER-BENCH")));
    const qint64 otherBoot = first.begin(sample(QStringLiteral("OTHER-BOOT")));
    QVERIFY(alive > 0 && otherBench > 0 && otherBoot > 0);

    // A writer killed in the middle of its job.
    QProcess writer;
    // The helper program gets the folder, the database and a unit serial, and prints the id of the
    // entry it began on its first output line.
    writer.start(QStringLiteral(JOURNAL_WRITER_PATH), {where->folder(), where->database, QStringLiteral("KILLED")});
    QVERIFY2(writer.waitForStarted(30000), qPrintable(writer.errorString()));
    // Waits until a full line has arrived, or until the writer stops without printing one.
    while (!writer.canReadLine() && writer.state() == QProcess::Running)
        writer.waitForReadyRead(30000);
    const qint64 killed = writer.readLine().trimmed().toLongLong();
    QVERIFY2(killed > 0, writer.readAllStandardError().constData());
    // Read before the kill, since processId() gives 0 once the process has finished.
    const qint64 deadPid = writer.processId();
    // On Unix kill() sends SIGKILL, so the writer cannot end its entry; CrashExit confirms that it
    // died that way.
    writer.kill();
    QVERIFY(writer.waitForFinished(30000));
    QCOMPARE(writer.exitStatus(), QProcess::CrashExit);

    {
        // Scoped so the raw connection is closed and removed before the second journal opens.
        Raw raw(*where);
        QVERIFY2(raw.error().isEmpty(), qPrintable(raw.error()));
        // Another bench's job whose process is gone, as far as this machine can tell: not this bench's to judge.
        QVERIFY2(raw.exec(QStringLiteral("UPDATE entries SET bench = ?, pid = ? WHERE id = ?"),
                          {QStringLiteral("another-bench"), deadPid, otherBench}),
                 qPrintable(raw.error()));
        // Written in an earlier boot by a process whose pid is alive again now (this one).
        QVERIFY2(raw.exec(QStringLiteral("UPDATE entries SET boot_id = ? WHERE id = ?"),
                          {QStringLiteral("00000000-0000-0000-0000-000000000000"), otherBoot}),
                 qPrintable(raw.error()));
    }

    CFlashJournal second;
    QVERIFY2(second.open(where->folder(), where->database), qPrintable(second.lastError()));
    // Sorted because no order of interruptedAtOpen() is assumed. Only otherBoot and the killed
    // entry qualify: alive was begun in this boot by this live process, and otherBench belongs to
    // another bench.
    QList<qint64> marked = idsOf(second.interruptedAtOpen());
    std::sort(marked.begin(), marked.end());
    QCOMPARE(marked, (QList<qint64>{otherBoot, killed}));
    for (const Entry& e : second.interruptedAtOpen()) {
        QCOMPARE(e.outcome, Outcome::Interrupted);
        QCOMPARE(e.unitSerial, e.id == killed ? QStringLiteral("KILLED") : QStringLiteral("OTHER-BOOT"));
    }

    const std::map<qint64, Entry> stored = byId(second.entries());
    // The three entries of this process plus the killed writer's.
    QCOMPARE(stored.size(), size_t(4));
    QCOMPARE(stored.at(alive).outcome, Outcome::Open);
    QCOMPARE(stored.at(otherBench).outcome, Outcome::Open);
    QCOMPARE(stored.at(otherBench).bench, QStringLiteral("another-bench"));
    QCOMPARE(stored.at(killed).outcome, Outcome::Interrupted);
    QCOMPARE(stored.at(otherBoot).outcome, Outcome::Interrupted);
    // Being marked interrupted leaves the end time unset, while the writer's own fields, such as
    // its programmer serial, stay as it wrote them.
    QVERIFY(!stored.at(killed).ended.isValid());
    QCOMPARE(stored.at(killed).programmerSerial, QStringLiteral("P-WRITER"));

    // Told once: the next start finds nothing new.
    CFlashJournal third;
    QVERIFY2(third.open(where->folder(), where->database), qPrintable(third.lastError()));
    QVERIFY(third.interruptedAtOpen().isEmpty());
    // And the living writer ends its job as usual.
    QVERIFY(first.end(alive, Outcome::Finished, 0, 512, 512));
    QCOMPARE(third.latest(QStringLiteral("ALIVE"))->outcome, Outcome::Finished);
}

void TestCFlashJournal::migratesVersion1_data() { drivers(); }

void TestCFlashJournal::migratesVersion1()
{
    QFETCH(QString, driver);
    PLACE(where, driver);
    // Given in UTC so the milliseconds written by Raw mean the same moment in both stores.
    const QDateTime started = QDateTime(QDate(2023, 11, 5), QTime(9, 30), Qt::UTC);
    {
        Raw raw(*where);
        QVERIFY2(raw.error().isEmpty(), qPrintable(raw.error()));
        for (const QString& sql : version1Tables(driver == Postgres))
            QVERIFY2(raw.exec(sql), qPrintable(raw.error()));
        const QString insert = QStringLiteral(
            "INSERT INTO entries (job, started, ended, programmer_serial, unit_serial, unit_description, from_version, "
            "to_version, digest, outcome, code, done, total) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        // A finished entry of the old program, with job 1 and outcome 1 and 77 of 77 done; the
        // test expects it back as Finished.
        QVERIFY2(raw.exec(insert, {1, started.toMSecsSinceEpoch(), started.addSecs(90).toMSecsSinceEpoch(),
                                   QStringLiteral("P-1"), QStringLiteral("OLD"), QStringLiteral("old unit"),
                                   QStringLiteral("0.9"), QStringLiteral("1.0"), QStringLiteral("abc"), 1, 0, 77, 77}),
                 qPrintable(raw.error()));
        // Left open by the old program: it said nothing of where, so no bench may call it its own.
        QVERIFY2(raw.exec(insert, {2, started.addDays(1).toMSecsSinceEpoch(), QVariant(), QStringLiteral("P-1"),
                                   QStringLiteral("OLD"), QString(), QString(), QString(), QString(), 0, 0, 3, 9}),
                 qPrintable(raw.error()));
    }

    // Round 0 migrates and adds one new entry; round 1 must accept the migrated tables unchanged
    // and find the same three. Newest first, NEW (now) comes before the open row (6 Nov 2023) and
    // the old row (5 Nov 2023).
    for (int round = 0; round < 2; ++round) { // migrated, then opened as it is
        CFlashJournal journal;
        QVERIFY2(journal.open(where->folder(), where->database), qPrintable(journal.lastError()));
        // The open old row has no bench and is never reported as interrupted, in either round.
        QVERIFY(journal.interruptedAtOpen().isEmpty());
        if (round == 0)
            QVERIFY(journal.begin(sample(QStringLiteral("NEW"))) > 0);
        const QList<Entry> all = journal.entries();
        QCOMPARE(all.size(), 3);
        const Entry& open = all.at(1);
        const Entry& old = all.at(2);
        QCOMPARE(old.started, started);
        QCOMPARE(old.ended, started.addSecs(90));
        QCOMPARE(old.outcome, Outcome::Finished);
        QCOMPARE(old.unitDescription, QStringLiteral("old unit"));
        QCOMPARE(old.done, 77u);
        QVERIFY(old.bench.isEmpty());
        QCOMPARE(open.job, Job::Configuration);
        QCOMPARE(open.outcome, Outcome::Open);
        // Only an entry written after the migration carries this machine's host name as its bench.
        QCOMPARE(all.at(0).bench, QSysInfo::machineHostName());
    }

    Raw raw(*where);
    // The migration leaves one version row, now saying 2, instead of adding another.
    QCOMPARE(raw.value(QStringLiteral("SELECT COUNT(*) FROM journal_schema")).toInt(), 1);
    QCOMPARE(raw.value(QStringLiteral("SELECT version FROM journal_schema")).toInt(), 2);
    // New entries record the writing process's pid.
    QCOMPARE(raw.value(QStringLiteral("SELECT pid FROM entries WHERE unit_serial = ?"), {QStringLiteral("NEW")}).toLongLong(),
             qint64(::getpid()));
}

void TestCFlashJournal::refusesNewerVersion_data() { drivers(); }

void TestCFlashJournal::refusesNewerVersion()
{
    QFETCH(QString, driver);
    PLACE(where, driver);
    {
        Raw raw(*where);
        QVERIFY2(raw.error().isEmpty(), qPrintable(raw.error()));
        for (const QString& sql : version1Tables(driver == Postgres))
            QVERIFY2(raw.exec(sql), qPrintable(raw.error()));
        // Brings the tables to a shape a later program could have, with a station column this
        // journal does not know, and marks the schema as version 3.
        for (const char* sql : {"ALTER TABLE entries ADD COLUMN bench TEXT", "ALTER TABLE entries ADD COLUMN boot_id TEXT",
                                "ALTER TABLE entries ADD COLUMN pid BIGINT", "ALTER TABLE entries ADD COLUMN station TEXT",
                                "UPDATE journal_schema SET version = 3"})
            QVERIFY2(raw.exec(QLatin1String(sql)), qPrintable(raw.error()));
        // This bench's, from another boot: what an open that went ahead would mark interrupted.
        QVERIFY2(raw.exec(QStringLiteral("INSERT INTO entries (job, started, unit_serial, outcome, bench, boot_id, pid) "
                                         "VALUES (1, 0, 'U', 0, ?, 'another-boot', 1)"),
                          {QSysInfo::machineHostName()}),
                 qPrintable(raw.error()));
    }

    CFlashJournal journal;
    QSignalSpy problems(&journal, &CFlashJournal::problem);
    // Refused with exactly one problem signal and a reason mentioning a newer version; the closed
    // journal then rejects a begin() with -1.
    QVERIFY(!journal.open(where->folder(), where->database));
    QVERIFY(!journal.isOpen());
    QCOMPARE(problems.count(), 1);
    QVERIFY2(journal.lastError().contains(QLatin1String("newer")), qPrintable(journal.lastError()));
    QCOMPARE(journal.begin(sample(QStringLiteral("U"))), qint64(-1));

    // The refused open changed nothing: the version is still 3, there is still one entry, and its
    // outcome 0 was not marked interrupted.
    Raw raw(*where);
    QCOMPARE(raw.value(QStringLiteral("SELECT version FROM journal_schema")).toInt(), 3);
    QCOMPARE(raw.value(QStringLiteral("SELECT COUNT(*) FROM entries")).toInt(), 1);
    QCOMPARE(raw.value(QStringLiteral("SELECT outcome FROM entries")).toInt(), 0);
}

namespace {
// Passed through the data table as an int and cast back in the case.
enum class Unopenable { ReadOnlyFolder, ReadOnlyJournal, FolderIsAFile, RefusingServer, NotPostgres, NoDatabaseName };
}

void TestCFlashJournal::unopenable_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("password"); // given in the address: never in a text
    // The password that the address rows carry and that no error text may contain.
    const QString secret = QStringLiteral("S3cr3t-pw");
    QTest::newRow("read-only folder") << int(Unopenable::ReadOnlyFolder) << QString();
    QTest::newRow("read-only folder and journal") << int(Unopenable::ReadOnlyJournal) << QString();
    QTest::newRow("folder under a regular file") << int(Unopenable::FolderIsAFile) << QString();
    QTest::newRow("server refuses") << int(Unopenable::RefusingServer) << QString();
    QTest::newRow("server refuses, password given") << int(Unopenable::RefusingServer) << secret;
    QTest::newRow("not a PostgreSQL address") << int(Unopenable::NotPostgres) << secret;
    QTest::newRow("no database name") << int(Unopenable::NoDatabaseName) << QString();
}

void TestCFlashJournal::unopenable()
{
    QFETCH(int, kind);
    QFETCH(QString, password);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // A subfolder, so that ReadOnly can also change the temporary folder above it, which it opens
    // for search by nobody.
    QString folder = dir.filePath(QStringLiteral("work"));
    QVERIFY(QDir().mkpath(folder));
    QString database;
    // With a password, the address carries the user as user:password.
    const QString user = password.isEmpty() ? QStringLiteral("tarvex") : QStringLiteral("tarvex:") + password;
    // The port for the two postgresql addresses; the refusing-server case requires it to be
    // nonzero.
    const quint16 closedPort = PostgresCluster::freePort();

    std::unique_ptr<ReadOnly> readOnly;
    switch (static_cast<Unopenable>(kind)) {
    // Creates the journal file with one entry and closes it at the end of this scope, so that
    // ReadOnly also finds a file to make read-only.
    case Unopenable::ReadOnlyJournal: {
        CFlashJournal earlier;
        QVERIFY(earlier.open(folder));
        QVERIFY(earlier.begin(sample(QStringLiteral("U"))) > 0);
    }
        [[fallthrough]];
    case Unopenable::ReadOnlyFolder:
        // Only root can fail to drop write access here; the case is skipped then rather than
        // passed.
        readOnly = std::make_unique<ReadOnly>(folder);
        if (!readOnly->effective())
            QSKIP("running as root, and the file-system user id cannot be changed here: root writes whatever the "
                  "permissions say (the case of a folder under a regular file still fails for real)");
        break;
    case Unopenable::FolderIsAFile: {
        // The file stays on disk after the QFile closes, so a folder beneath it can never be
        // created.
        QFile file(dir.filePath(QStringLiteral("plain")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        folder = file.fileName() + QStringLiteral("/work");
        break;
    }
    case Unopenable::RefusingServer:
        // Only the driver is needed: the address points at a port where the test starts no server.
        if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL")))
            QSKIP("Qt's PostgreSQL driver is not installed");
        QVERIFY(closedPort != 0);
        database = QStringLiteral("postgresql://%1@127.0.0.1:%2/journal").arg(user).arg(closedPort);
        break;
    case Unopenable::NotPostgres:
        database = QStringLiteral("mysql://%1@127.0.0.1:3306/journal").arg(user);
        break;
    case Unopenable::NoDatabaseName:
        // Nothing follows the slash, so the database name is empty.
        database = QStringLiteral("postgresql://%1@127.0.0.1:%2/").arg(user).arg(closedPort);
        break;
    }

    CFlashJournal journal;
    QSignalSpy problems(&journal, &CFlashJournal::problem);
    const bool opened = journal.open(folder, database);
    // Restored right after open(), so everything that follows runs with normal permissions and the
    // original file-system id.
    readOnly.reset();
    QVERIFY(!opened);
    QVERIFY(!journal.isOpen());
    // One failed open gives exactly one problem signal.
    QCOMPARE(problems.count(), 1);
    const QString reason = journal.lastError();
    QVERIFY(!reason.isEmpty());

    // Every later call does nothing, and does not say so again.
    QCOMPARE(journal.begin(sample(QStringLiteral("U"))), qint64(-1));
    QCOMPARE(journal.begin(sample(QStringLiteral("U"))), qint64(-1));
    QVERIFY(!journal.end(1, Outcome::Finished, 0, 1, 1));
    QVERIFY(journal.entries().isEmpty());
    QVERIFY(!journal.latest(QStringLiteral("U")));
    QCOMPARE(problems.count(), 1);
    // The first failure's reason is kept unchanged.
    QCOMPARE(journal.lastError(), reason);

    // Only rows with a password: neither lastError() nor the text of any problem signal may
    // contain it.
    if (!password.isEmpty()) {
        QVERIFY(!journal.lastError().contains(password));
        for (const QList<QVariant>& signal : std::as_const(problems))
            QVERIFY2(!signal.first().toString().contains(password), qPrintable(signal.first().toString()));
    }
}

void TestCFlashJournal::failedWrites_data()
{
    QTest::addColumn<QString>("driver");
    QTest::addColumn<QString>("how");
    QTest::newRow("sqlite: the folder turns read-only") << Sqlite << QStringLiteral("read-only");
    QTest::newRow("postgres: the server ends the connection") << Postgres << QStringLiteral("connection ended");
    QTest::newRow("postgres: the server stops, and comes back") << Postgres << QStringLiteral("server stopped");
}

void TestCFlashJournal::failedWrites()
{
    QFETCH(QString, driver);
    QFETCH(QString, how);
    PLACE(where, driver);
    CFlashJournal journal;
    QSignalSpy problems(&journal, &CFlashJournal::problem);
    QVERIFY2(journal.open(where->folder(), where->database), qPrintable(journal.lastError()));
    const qint64 started = journal.begin(sample(QStringLiteral("U")));
    QVERIFY(started > 0);

    // The server is back for the cases that follow, whatever happens here.
    const auto resume = [](PostgresCluster* cluster) {
        if (cluster)
            cluster->resume();
    };
    // A scope guard rather than an owner: it holds the cluster only once the server has been
    // stopped, and its deleter resumes the server instead of deleting the cluster. While null, the
    // deleter is never called.
    std::unique_ptr<PostgresCluster, decltype(resume)> backAgain(nullptr, resume);
    std::unique_ptr<ReadOnly> readOnly;
    if (how == QLatin1String("read-only")) {
        // The folder, and the journal file in it, turn read-only after the journal has opened and
        // begun an entry.
        readOnly = std::make_unique<ReadOnly>(where->folder());
        if (!readOnly->effective())
            QSKIP("running as root, and the file-system user id cannot be changed here: root writes whatever the "
                  "permissions say");
    } else if (how == QLatin1String("server stopped")) {
        m_cluster->stop();
        // Armed only after stop(), so the guard resumes a server that really was stopped.
        backAgain.reset(m_cluster.get());
    } else {
        Raw raw(*where);
        // The per-case database has two sessions, the journal's and Raw's own; excluding Raw's
        // leaves the journal's server process.
        const QVariant journalProcess = raw.value(QStringLiteral(
            "SELECT pid FROM pg_stat_activity WHERE datname = current_database() AND pid <> pg_backend_pid()"));
        QVERIFY2(journalProcess.isValid(), qPrintable(raw.error()));
        // Returns once that server process is gone.
        QVERIFY2(raw.value(QStringLiteral("SELECT pg_terminate_backend(?, 10000)"), {journalProcess}).toBool(),
                 qPrintable(raw.error()));
    }

    // Whatever the cause, the first begin() after it fails with -1 and exactly one problem signal.
    QCOMPARE(journal.begin(sample(QStringLiteral("U"))), qint64(-1));
    QCOMPARE(problems.count(), 1);
    QVERIFY(!journal.lastError().isEmpty());
    // After the server has ended the connection, nothing else stands in the way: the end() below
    // must already succeed.
    if (how != QLatin1String("connection ended")) {
        // Still unwritable: every call fails, and says so without repeating itself.
        QCOMPARE(journal.begin(sample(QStringLiteral("U"))), qint64(-1));
        QVERIFY(!journal.end(started, Outcome::Aborted, 0, 1, 512));
        if (how == QLatin1String("server stopped"))
            QVERIFY(journal.entries().isEmpty());
        // Once for each kind of call: start, end, and (the server gone) reading.
        QCOMPARE(problems.count(), how == QLatin1String("server stopped") ? 3 : 2);
        // Writable again; release() empties the guard so the server is not resumed a second time,
        // and a failed resume is reported with the cluster's error.
        readOnly.reset();
        if (backAgain)
            QVERIFY2(backAgain.release()->resume(), qPrintable(m_cluster->error()));
    }

    // Writable again, or a new connection to the server: the journal goes on where it stopped.
    QVERIFY2(journal.end(started, Outcome::Aborted, 0, 1, 512), qPrintable(journal.lastError()));
    QVERIFY(journal.begin(sample(QStringLiteral("V"))) > 0);
    // Both begin() calls for U failed, so the journal holds only the first U entry, now Aborted,
    // and V: two entries.
    QCOMPARE(journal.latest(QStringLiteral("U"))->outcome, Outcome::Aborted);
    QCOMPARE(journal.entries().size(), 2);
}

// Runs the cases under a QCoreApplication, without a GUI; the moc include is needed because a
// Q_OBJECT class is defined in this .cpp file.
QTEST_GUILESS_MAIN(TestCFlashJournal)
#include "testCFlashJournal.moc"
