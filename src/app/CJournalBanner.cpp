#include "CJournalBanner.h"

#include "CFlashFailures.h"
#include "CFlashJournal.h"
#include "CFlashSession.h"
#include "CSession.h"
#include "CUnitLink.h"
#include "CUnitPresence.h"
#include "WindowText.h"

#include <QLocale>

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
    // A flash that failed while the program ran is told by the failure banner; one the program never saw end is
    // told here.
    const QString serial = m_session->unit()->identity().serialText;
    if (m_session->flash()->failures().find(serial))
        return;
    const std::optional<CFlashJournal::Entry> last = m_session->journal()->latest(serial);
    if (!last || last->job == CFlashJournal::Job::Options || last->outcome != CFlashJournal::Outcome::Interrupted)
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
            showNotice(windowText(TextFlashInterruptedBefore, l).arg(last->toVersion, last->unitSerial, when),
                       windowText(TextAcknowledge, l), windowText(TipAcknowledge, l));
        }
        return;
    }
}
