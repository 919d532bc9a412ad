#pragma once

#include "CFlashFailures.h"
#include "CFlashJournal.h"
#include "CJournalThread.h"

#include <QObject>
#include <QString>

class CFirmwareFetch;
class CFlashSession;
class CUnitConfiguration;
class CUnitLink;
class CUnitPresence;

// Writes the journal as the session works: each flash (of a firmware, or of a configuration image from the remote
// service) when it starts and when it ends, each configuration record written into the unit, and each write of the
// unit's options. A job whose unit goes away before it ends is recorded as pulled out. What the journal cannot
// take never stops a job, and nothing here waits for it: each start gets a handle at once, and its end is queued
// behind it.
class CJournalRecorder : public QObject
{
    Q_OBJECT

public:
    CJournalRecorder(CJournalThread* journal, CFlashSession* flash, CFirmwareFetch* fetch, CUnitConfiguration* config,
                     CUnitPresence* presence, CUnitLink* unit, QObject* parent = nullptr);

    // How a flash that ended in `state` (a CFlashSession::State) with the engine's `error` is recorded (a
    // CFlashJournal::Outcome).
    static int outcomeOf(int state, int error);
    // The journal's entry of a flash of `unit` (`configuration`: an image from the remote service).
    static CFlashJournal::Entry flashEntry(const SFlashFailure& unit, const QString& programmerSerial,
                                           const QString& digest, bool configuration);

    // The unit's options are being written (`text`: what is written), and how that ended.
    void optionsWriteStarted(const QString& text);
    void optionsWriteEnded(bool written);

private:
    qint64 begin(int job, const QString& digest, const QString& toVersion, quint32 total);
    void end(qint64& entry, int outcome, int code = 0, quint32 done = 0, quint32 total = 0);
    void flashStarted();
    void flashEnded(int state, int error);
    void configurationState(int state);

    CJournalThread* m_journal;
    CFlashSession* m_flash;
    CFirmwareFetch* m_fetch;
    CUnitConfiguration* m_config;
    CUnitPresence* m_presence;
    CUnitLink* m_unit;
    qint64 m_flashEntry = -1;
    qint64 m_configurationEntry = -1;
    qint64 m_optionsEntry = -1;
};
