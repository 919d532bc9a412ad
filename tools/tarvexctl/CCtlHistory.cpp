#include "CCtlHistory.h"

#include "CCtlCommandLine.h"
#include "CCtlOutput.h"
#include "CFlashJournal.h"
#include "CtlExit.h"
#include "JournalExport.h"

#include <cstdio>

CCtlHistory::CCtlHistory(CCtlOutput& out)
    : m_out(out)
{
}

int CCtlHistory::run(const CCtlCommandLine& line, const QString& folder, const QString& database)
{
    if (line.has(QStringLiteral("csv")) && m_out.json())
        return m_out.usage(QStringLiteral("history takes --csv or --json, not both"));
    if (!line.words().isEmpty())
        return m_out.usage(QStringLiteral("history takes no words: %1").arg(line.words().join(QLatin1Char(' '))));
    CFlashJournal journal;
    if (!journal.open(folder, database)) {
        m_out.error(QStringLiteral("the journal cannot be opened: %1").arg(journal.lastError()));
        return CtlExit::Failure;
    }
    const QList<CFlashJournal::Entry> entries = journal.entries(line.value(QStringLiteral("serial")));
    if (line.has(QStringLiteral("csv"))) {
        std::fputs(JournalExport::csv(entries).toUtf8().constData(), stdout);
        return CtlExit::Ok;
    }
    m_out.insert(QStringLiteral("entries"), JournalExport::json(entries));
    for (const CFlashJournal::Entry& e : entries) {
        const QString progress = e.total > 0 ? QStringLiteral("%1/%2").arg(e.done).arg(e.total) : QString();
        const QString code = e.outcome == CFlashJournal::Outcome::Failed ? QStringLiteral(" (%1)").arg(e.code) : QString();
        m_out.report(QStringLiteral("%1  %2  %3  %4 -> %5  %6%7  %8  %9")
                         .arg(e.started.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                              CFlashJournal::jobName(e.job), e.unitSerial, e.fromVersion,
                              e.toVersion.isEmpty() ? QStringLiteral("-") : e.toVersion,
                              CFlashJournal::outcomeName(e.outcome), code, progress, e.digest));
    }
    if (entries.isEmpty())
        m_out.report(QStringLiteral("no entries"));
    return CtlExit::Ok;
}
