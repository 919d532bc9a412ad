#pragma once

#include "CFlashJournal.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <optional>

class QSqlDatabase;
class QSqlError;
class QSqlQuery;

// The tables, as this program writes them (version 2):
//   journal_schema(version)               one row: the version of the tables below
//   entries(id, job, started, ended, programmer_serial, unit_serial, unit_description, from_version, to_version,
//           digest, outcome, code, done, total, bench, boot_id, pid)
// Times are milliseconds since the epoch (UTC); `ended` is NULL while open and for an interrupted job. Version 1
// had no bench, boot_id and pid. The same statements serve SQLite and PostgreSQL but for the id's type.
class CJournalTables
{
public:
    static constexpr int SchemaVersion = 2;

    // The SQL driver's text of an error, never empty.
    static QString sqlError(const QSqlError& error);
    // Prepares and runs a statement with its values bound in order. DDL, which PostgreSQL will not prepare, takes no
    // values and runs as it is.
    static bool run(QSqlQuery& query, const QString& sql, const QVariantList& values, QString* error);
    // Runs the statements in turn, each without values; false at the first that fails.
    static bool runAll(QSqlDatabase& db, const QStringList& statements, QString* error);

    static bool tableExists(QSqlDatabase& db, bool postgres, const QString& table, bool* exists, QString* error);
    static bool createTables(QSqlDatabase& db, bool postgres, QString* error);
    // Version 1 to 2: where and by which process each entry was written, so that a later start can tell its own
    // abandoned entries from another bench's running ones. The old entries keep NULL there: no bench claims them.
    static bool migrateFrom1(QSqlDatabase& db, QString* error);
    // Run inside the opening transaction: makes the tables of an empty database, migrates older ones, and refuses
    // a database that is not a journal of this program or was written by a newer one (`error` says why).
    static bool prepare(QSqlDatabase& db, bool postgres, QString* error);

    // The columns of an Entry, in the order entryFrom() reads them.
    static const QString& columns();
    static CFlashJournal::Entry entryFrom(const QSqlQuery& q);

    // Marks this bench's jobs whose program is gone as interrupted, inside the opening transaction: the entries it
    // marked, or nothing when it failed (`error` says why).
    static std::optional<QList<CFlashJournal::Entry>> markInterrupted(QSqlDatabase& db, QString* error);

    // This machine's boot, as the kernel names it; empty when it cannot be read.
    static QString bootId();
    // Whether the process that wrote an entry of this boot is no more. A pid that was never written cannot be a
    // writer that is still at work.
    static bool processGone(qint64 pid);
};
