#include "CJournalBanner.h"

#include "CFlashFailures.h"
#include "CFlashJournal.h"
#include "CFlashSession.h"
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
    CFlashJournal* journal = session->journal();
    connect(journal, &CFlashJournal::problem, this, [this](const QString& text) {
        m_problem = text;
        tell(Shown::Problem);
    });
    connect(session->presence(), &CUnitPresence::identified, this, &CJournalBanner::unitIdentified);
    connect(this, &CNoticeBanner::acknowledged, this, [this] { tell(Shown::Nothing); });
    if (!session->journalWanted())
        return;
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
    if (m_session->flash()->failures().find(serial))
        return;
    const std::optional<CFlashJournal::Entry> last = m_session->journal()->latest(serial);
    if (!last || last->job == CFlashJournal::Job::Options)
        return;
    using Outcome = CFlashJournal::Outcome;
    const bool elsewhere = last->bench != QSysInfo::machineHostName() &&
                           (last->outcome == Outcome::Failed || last->outcome == Outcome::Aborted ||
                            last->outcome == Outcome::PulledOut);
    if (last->outcome != Outcome::Interrupted && !elsewhere)
        return;
    m_unit = serial;
    tell(Shown::UnitInterrupted);
}

void CJournalBanner::tell(Shown what)
{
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
    case Shown::UnitInterrupted:
        if (const std::optional<CFlashJournal::Entry> last = m_session->journal()->latest(m_unit)) {
            const QString when = QLocale().toString(last->started.toLocalTime(), QLocale::ShortFormat);
            const QString text =
                last->outcome == CFlashJournal::Outcome::Interrupted
                    ? windowText(TextFlashInterruptedBefore, l).arg(last->toVersion, last->unitSerial, when)
                    : windowText(TextFlashFailedOnBench, l)
                          .arg(last->toVersion, last->unitSerial, when, last->bench, CFlashJournal::outcomeName(last->outcome));
            showNotice(text, windowText(TextAcknowledge, l), windowText(TipAcknowledge, l));
        }
        return;
    }
}
