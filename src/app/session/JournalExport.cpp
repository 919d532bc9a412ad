/*
 * Turns flash journal entries into export text: a CSV table with a fixed fifteen-column header and
 * one CRLF-ended row per entry, or JSON objects and an array carrying the same fields under
 * camel-case keys. Both forms format times through the same helper and name jobs and outcomes
 * through CFlashJournal; only the CSV form passes each field through the quoting helper.
 */
#include "JournalExport.h"

#include <QStringList>

namespace JournalExport {

namespace {

// An invalid time, such as that of an entry not yet ended, becomes an empty cell. A valid one is
// written in UTC ISO form, so it reads the same whatever the machine's zone.
QString time(const QDateTime& when)
{
    return when.isValid() ? when.toUTC().toString(Qt::ISODate) : QString();
}

// Quoted when it must be; a text from the unit or the server that begins like a formula stays text.
QString cell(QString text)
{
    // A leading apostrophe turns such text into plain text. For example, "=SUM(A1)" becomes
    // "'=SUM(A1)", and tab and carriage return count as formula starts too.
    static const QString formulaStarts = QStringLiteral("=+-@\t\r");
    if (!text.isEmpty() && formulaStarts.contains(text.front()))
        text.prepend(QLatin1Char('\''));
    // The apostrophe goes in before any quoting, so it ends up inside the quotes. Example: a,"b
    // doubles its quote to a,""b and is then wrapped as "a,""b".
    if (text.contains(QLatin1Char(',')) || text.contains(QLatin1Char('"')) || text.contains(QLatin1Char('\n')) ||
        text.contains(QLatin1Char('\r'))) {
        text.replace(QLatin1String("\""), QLatin1String("\"\""));
        text = QLatin1Char('"') + text + QLatin1Char('"');
    }
    return text;
}

} // namespace

QString csv(const QList<CFlashJournal::Entry>& entries)
{
    // The header's column order must match the order of the cells built below.
    QString out = QStringLiteral("id,job,started,ended,unit serial,unit description,from version,to version,digest,"
                                 "outcome,code,done,total,programmer serial,bench\r\n");
    for (const CFlashJournal::Entry& e : entries) {
        const QStringList cells{QString::number(e.id),
                                CFlashJournal::jobName(e.job),
                                time(e.started),
                                time(e.ended),
                                e.unitSerial,
                                e.unitDescription,
                                e.fromVersion,
                                e.toVersion,
                                e.digest,
                                CFlashJournal::outcomeName(e.outcome),
                                QString::number(e.code),
                                QString::number(e.done),
                                QString::number(e.total),
                                e.programmerSerial,
                                e.bench};
        QStringList row;
        for (const QString& c : cells)
            row << cell(c);
        out += row.join(QLatin1Char(',')) + QStringLiteral("\r\n");
    }
    return out;
}

QJsonObject json(const CFlashJournal::Entry& e)
{
    // The keys mirror the CSV columns, but no field goes through cell(), so formula-like text
    // stays as it is.
    return QJsonObject{{QStringLiteral("id"), e.id},
                       {QStringLiteral("job"), CFlashJournal::jobName(e.job)},
                       {QStringLiteral("started"), time(e.started)},
                       {QStringLiteral("ended"), time(e.ended)},
                       {QStringLiteral("unitSerial"), e.unitSerial},
                       {QStringLiteral("unitDescription"), e.unitDescription},
                       {QStringLiteral("fromVersion"), e.fromVersion},
                       {QStringLiteral("toVersion"), e.toVersion},
                       {QStringLiteral("digest"), e.digest},
                       {QStringLiteral("outcome"), CFlashJournal::outcomeName(e.outcome)},
                       {QStringLiteral("code"), e.code},
                       {QStringLiteral("done"), qint64(e.done)},
                       {QStringLiteral("total"), qint64(e.total)},
                       {QStringLiteral("programmerSerial"), e.programmerSerial},
                       {QStringLiteral("bench"), e.bench}};
}

// The array keeps the entries in the order given.
QJsonArray json(const QList<CFlashJournal::Entry>& entries)
{
    QJsonArray array;
    for (const CFlashJournal::Entry& e : entries)
        array.append(json(e));
    return array;
}

} // namespace JournalExport
