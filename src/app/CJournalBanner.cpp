/*
 * Shows, as a warning banner, what the session's journal thread reports: that the journal could
 * not be opened, that it found jobs left unended when it opened, or that a newly identified unit's
 * last recorded flash was interrupted or failed on another bench. Signals from the journal thread
 * and the unit presence all end in tell(). tell() records the chosen case in m_shown and renders
 * it in the current language. setLanguage() re-renders that same case, and acknowledging the
 * banner sets it back to Nothing. The unit case waits on an asynchronous read, whose request
 * number m_asked keeps so that only the newest answer is shown.
 */
#include "CJournalBanner.h"

#include "CFlashFailures.h"
#include "CFlashJournal.h"
#include "CFlashSession.h"
#include "CJournalThread.h"
#include "CSession.h"
#include "CUnitLink.h"
#include "CUnitPresence.h"
#include "WindowText.h"

#include <QLocale>
#include <QSysInfo>

CJournalBanner::CJournalBanner(CSession* session, QWidget* parent)
    : CNoticeBanner(CNoticeBanner::Warning, QStringLiteral("journal"), parent)
    , m_session(session)
{
    hide();
    CJournalThread* journal = session->journal();
    // A journal that cannot be opened says so through problem(), before opened() comes.
    connect(journal, &CJournalThread::problem, this, [this](const QString& text) {
        m_problem = text;
        tell(Shown::Problem);
    });
    connect(journal, &CJournalThread::opened, this, [this](bool open) {
        if (open && !m_session->journal()->interruptedAtOpen().isEmpty())
            tell(Shown::Interrupted);
    });
    connect(journal, &CJournalThread::latestRead, this, &CJournalBanner::latestRead);
    connect(session->presence(), &CUnitPresence::identified, this, &CJournalBanner::unitIdentified);
    connect(this, &CNoticeBanner::acknowledged, this, [this] { tell(Shown::Nothing); });
    // When the journal is not wanted or is still opening, the signals connected above report
    // later; otherwise its outcome is already settled and is read here.
    if (!session->journalWanted() || journal->state() == CJournalThread::State::Opening)
        return;
    // Opened (or not) before the banner was made.
    if (!journal->isOpen()) {
        m_problem = journal->lastError();
        tell(Shown::Problem);
    } else if (!journal->interruptedAtOpen().isEmpty()) {
        tell(Shown::Interrupted);
    }
}

void CJournalBanner::setLanguage(int language)
{
    m_language = language;
    tell(m_shown);
}

void CJournalBanner::unitIdentified()
{
    // A flash that failed on this bench is told by the failure banner; one the program never saw end, or one that
    // failed on another bench of a shared journal, is told here.
    const QString serial = m_session->unit()->identity().serialText;
    // Cleared before the failure check, so an answer still pending for the previous unit is
    // dropped even when no new read is made.
    m_asked = 0;
    if (m_session->flash()->failures().find(serial))
        return;
    m_asked = m_session->journal()->readLatest(serial);
}

void CJournalBanner::latestRead(int request, const QString& serial, bool found, const CFlashJournal::Entry& entry)
{
    // Only the answer for the unit identified last; a unit that failed here since is the failure banner's.
    if (request != m_asked)
        return;
    m_asked = 0;
    // Checked again because the unit may have failed on this bench while the read was pending.
    if (m_session->flash()->failures().find(serial))
        return;
    if (!found || entry.job == CFlashJournal::Job::Options)
        return;
    using Outcome = CFlashJournal::Outcome;
    // Example: an entry from another host with outcome Aborted is shown. The same entry written by
    // this host is not shown, since only Interrupted counts for this bench.
    const bool elsewhere = entry.bench != QSysInfo::machineHostName() &&
                           (entry.outcome == Outcome::Failed || entry.outcome == Outcome::Aborted ||
                            entry.outcome == Outcome::PulledOut);
    if (entry.outcome != Outcome::Interrupted && !elsewhere)
        return;
    m_last = entry;
    tell(Shown::UnitInterrupted);
}

void CJournalBanner::tell(Shown what)
{
    // Stored so that setLanguage() can draw the same notice again in the new language.
    m_shown = what;
    const int l = m_language;
    switch (what) {
    case Shown::Nothing:
        hide();
        return;
    case Shown::Problem:
        showNotice(windowText(TextJournalProblem, l).arg(m_problem), windowText(TextAcknowledge, l),
                   windowText(TipAcknowledge, l));
        return;
    case Shown::Interrupted:
        showNotice(windowText(TextJobsInterrupted, l).arg(m_session->journal()->interruptedAtOpen().size()),
                   windowText(TextAcknowledge, l), windowText(TipAcknowledge, l));
        return;
    case Shown::UnitInterrupted: {
        const QString when = QLocale().toString(m_last.started.toLocalTime(), QLocale::ShortFormat);
        const QString text =
            m_last.outcome == CFlashJournal::Outcome::Interrupted
                ? windowText(TextFlashInterruptedBefore, l).arg(m_last.toVersion, m_last.unitSerial, when)
                : windowText(TextFlashFailedOnBench, l)
                      .arg(m_last.toVersion, m_last.unitSerial, when, m_last.bench, CFlashJournal::outcomeName(m_last.outcome));
        showNotice(text, windowText(TextAcknowledge, l), windowText(TipAcknowledge, l));
        return;
    }
    }
}
