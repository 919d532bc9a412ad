#pragma once

#include "CFlashJournal.h"
#include "CNoticeBanner.h"

class CSession;

// What the journal of jobs has to tell, above the page until acknowledged: that it cannot be written (jobs go on,
// unrecorded), that jobs of an earlier run never ended (the program stopped during them), and, when a unit comes
// back whose last flash was interrupted so (or failed on another bench of a shared journal), that it may hold part
// of an image. The journal answers on its own time: what it says is told when it arrives.
class CJournalBanner : public CNoticeBanner
{
    Q_OBJECT

public:
    CJournalBanner(CSession* session, QWidget* parent = nullptr);

    void setLanguage(int language);

private:
    enum class Shown { Nothing, Problem, Interrupted, UnitInterrupted };
    void tell(Shown what);
    void unitIdentified();
    void latestRead(int request, const QString& serial, bool found, const CFlashJournal::Entry& last);

    CSession* m_session;
    int m_language = 1;
    Shown m_shown = Shown::Nothing;
    QString m_problem;
    CFlashJournal::Entry m_last; // the unit's entry whose interrupted flash is told
    int m_asked = 0;             // the read of the latest identified unit's entry, answered by latestRead
};
