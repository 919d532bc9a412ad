#pragma once

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>

// What was installed into which unit, when, from which file, and how it ended: every flash, configuration write
// and options write is recorded when it starts and when it ends. The journal is an SQLite file in the working
// folder, or a PostgreSQL database that several benches of one workshop share. A journal that cannot be opened or
// written never stops the job: problem() says so, and the job goes on.
class CFlashJournal : public QObject
{
    Q_OBJECT

public:
    enum class Job { Flash = 1, Configuration = 2, Options = 3 };
    Q_ENUM(Job)
    enum class Outcome {
        Open = 0,        // started, not ended (yet)
        Finished = 1,
        Failed = 2,      // with its code
        Aborted = 3,     // stopped
        PulledOut = 4,   // the unit or the programmer went away
        Interrupted = 5, // the program ended (killed, power lost) before the job did
    };
    Q_ENUM(Outcome)

    struct Entry
    {
        qint64 id = -1;
        Job job = Job::Flash;
        QDateTime started; // UTC
        QDateTime ended;   // UTC; invalid while open, and for an interrupted job
        QString programmerSerial;
        QString unitSerial;
        QString unitDescription;
        QString fromVersion;
        QString toVersion;
        QString digest; // the firmware's MD5, or the configuration's digest
        Outcome outcome = Outcome::Open;
        int code = 0;      // a failure's code
        quint32 done = 0;  // how far it got: records (a flash) or parts
        quint32 total = 0;
        QString bench; // the machine that wrote it
    };

    explicit CFlashJournal(QObject* parent = nullptr);
    ~CFlashJournal() override;

    // The settings' journal line turns the journal off ("off").
    static bool turnedOff(const QString& database)
    {
        return database.compare(QLatin1String("off"), Qt::CaseInsensitive) == 0;
    }
    // The SQLite file of a working folder.
    static QString fileName(const QString& workingFolder);
    // Opens the journal, creating or migrating its tables: the SQLite file of `workingFolder`, or, when `database`
    // is given ("postgresql://user@host:port/name", its password in libpq's own password file), that PostgreSQL
    // database. The jobs this machine left open in an earlier run are marked interrupted. False when it cannot be
    // opened (problem() says why); every later call then does nothing.
    bool open(const QString& workingFolder, const QString& database = QString());
    bool isOpen() const;
    QString lastError() const;

    // A job's start, with what is known then (its outcome and end are ignored): its id, or -1.
    qint64 begin(const Entry& entry);
    // A job's end: its outcome, its code, how far it got.
    bool end(qint64 id, Outcome outcome, int code, quint32 done, quint32 total);

    // Newest first: of one unit (all when empty), started within the local dates given (inclusive; an invalid
    // date leaves that side open).
    QList<Entry> entries(const QString& unitSerial = QString(), const QDate& from = QDate(), const QDate& to = QDate()) const;
    // The unit's latest entry.
    std::optional<Entry> latest(const QString& unitSerial) const;
    // The entries marked interrupted when the journal was opened.
    QList<Entry> interruptedAtOpen() const { return m_interrupted; }

    // The outcome's and the job's names in exports ("finished", "failed", ...; "flash", "configuration", "options").
    static QString outcomeName(Outcome outcome);
    static QString jobName(Job job);

signals:
    void problem(const QString& text);

private:
    void close();
    // The kinds of calls that can fail, as bits of m_failing.
    enum Failing { OpenFailing = 1, ClosedFailing = 2, BeginFailing = 4, EndFailing = 8, ReadFailing = 16 };
    // Says what went wrong through problem() and lastError(); problem() only once while the same kind of call keeps
    // failing.
    void report(Failing kind, const QString& text) const;
    void succeeded(Failing kind) const { m_failing &= ~kind; }
    // Reports, once, a call made while the journal is closed; false then.
    bool usable() const;
    // The entries of entries(), newest first, at most `limit` of them (all when 0).
    QList<Entry> select(const QString& unitSerial, const QDate& from, const QDate& to, int limit) const;

    QString m_connection; // the QSqlDatabase connection's name, empty while closed
    mutable QString m_error;
    QList<Entry> m_interrupted;
    bool m_postgres = false;
    QString m_place; // the file, or the database's address without its password, for the texts
    mutable int m_failing = 0; // the kinds of calls reported failing, each cleared when that kind works again
};
