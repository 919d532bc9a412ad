/*
 * Turns the flash session's state changes, the configuration writer's records and statuses, and
 * the unit's departure into begin and end calls on the journal thread. Options writes are reported
 * from outside through optionsWriteStarted and optionsWriteEnded. Three handles (flash,
 * configuration, options) each hold the open entry's id, or -1 when none is open. end() resets a
 * handle to -1, so every entry is closed at most once, by whichever event comes first.
 */
#include "CJournalRecorder.h"

#include "CFirmwareFetch.h"
#include "CFlashJournal.h"
#include "CFlashSession.h"
#include "CManageEeprom.h"
#include "CUnitConfiguration.h"
#include "CUnitLink.h"
#include "CUnitPresence.h"

#include <QCryptographicHash>

namespace {

// Stores the MD5 of the text's UTF-8 bytes, as lowercase hex, instead of the text itself.
QString digestOf(const QString& text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

} // namespace

CJournalRecorder::CJournalRecorder(CJournalThread* journal, CFlashSession* flash, CFirmwareFetch* fetch,
                                   CUnitConfiguration* config, CUnitPresence* presence, CUnitLink* unit, QObject* parent)
    : QObject(parent)
    , m_journal(journal)
    , m_flash(flash)
    , m_fetch(fetch)
    , m_config(config)
    , m_presence(presence)
    , m_unit(unit)
{
    // setState emits only on a change, so each start() of a flash begins exactly one entry here.
    connect(m_flash, &CFlashSession::stateChanged, this, [this](CFlashSession::State state) {
        if (state == CFlashSession::State::Flashing)
            flashStarted();
    });
    connect(m_flash, &CFlashSession::ended, this,
            [this](CFlashSession::State outcome, int error) { flashEnded(int(outcome), error); });
    connect(m_config, &CUnitConfiguration::writing, this, [this](const QString& record) {
        // A record written over one that never said how it ended: that one did not finish.
        end(m_configurationEntry, int(CFlashJournal::Outcome::Failed));
        // A configuration record has no target version or record count, hence the empty version
        // and zero total.
        m_configurationEntry = begin(int(CFlashJournal::Job::Configuration), digestOf(record), QString(), 0);
    });
    connect(m_config, &CUnitConfiguration::status, this, &CJournalRecorder::configurationState);
    // The unit went: what was being written into it did not end.
    connect(m_presence, &CUnitPresence::unitLeft, this, [this] {
        // Only the open handles are touched, because end() ignores -1. The flash entry is left to
        // the session's ended() signal.
        end(m_configurationEntry, int(CFlashJournal::Outcome::PulledOut));
        end(m_optionsEntry, int(CFlashJournal::Outcome::PulledOut));
    });
}

// Snapshots the unit's current identity and the programmer's last report. The outcome and end time
// are left at their defaults, which the journal ignores at a start.
qint64 CJournalRecorder::begin(int job, const QString& digest, const QString& toVersion, quint32 total)
{
    const CUnitLink::Identity& id = m_unit->identity();
    CFlashJournal::Entry entry;
    entry.job = CFlashJournal::Job(job);
    entry.programmerSerial = m_presence->lastReport().serialText;
    entry.unitSerial = id.serialText;
    entry.unitDescription = id.description;
    entry.fromVersion = id.firmwareVersion;
    entry.toVersion = toVersion;
    entry.digest = digest;
    entry.total = total;
    return m_journal->begin(entry);
}

void CJournalRecorder::end(qint64& entry, int outcome, int code, quint32 done, quint32 total)
{
    // Makes repeated ends harmless. For example, a late Programmed status after unitLeft already
    // closed the entry does nothing.
    if (entry < 0)
        return;
    m_journal->end(entry, CFlashJournal::Outcome(outcome), code, done, total);
    entry = -1;
}

CFlashJournal::Entry CJournalRecorder::flashEntry(const SFlashFailure& unit, const QString& programmerSerial,
                                                  const QString& digest, bool configuration)
{
    CFlashJournal::Entry entry;
    entry.job = configuration ? CFlashJournal::Job::Configuration : CFlashJournal::Job::Flash;
    entry.programmerSerial = programmerSerial;
    entry.unitSerial = unit.serial;
    entry.unitDescription = unit.description;
    entry.fromVersion = unit.fromVersion;
    entry.toVersion = unit.toVersion;
    entry.digest = digest;
    entry.total = unit.total;
    return entry;
}

void CJournalRecorder::flashStarted()
{
    // start() assigns the session's unit before it switches to Flashing, so unit() already
    // describes this flash.
    m_flashEntry = m_journal->begin(flashEntry(m_flash->unit(), m_presence->lastReport().serialText, m_fetch->md5(),
                                               m_config->flashingConfiguration()));
}

// Example: Failed with UnitLost maps through causeOf to Unplugged, so the flash is recorded as
// PulledOut. Any other failure is recorded as Failed. Succeeded, and any other state, is recorded
// as Finished.
int CJournalRecorder::outcomeOf(int state, int error)
{
    using State = CFlashSession::State;
    using Outcome = CFlashJournal::Outcome;
    if (State(state) == State::Aborted)
        return int(Outcome::Aborted);
    if (State(state) == State::Failed)
        return int(CFlashSession::causeOf(error) == CFlashSession::Cause::Unplugged ? Outcome::PulledOut : Outcome::Failed);
    return int(Outcome::Finished);
}

void CJournalRecorder::flashEnded(int state, int error)
{
    const SFlashFailure& unit = m_flash->unit();
    // done and total are whatever the last progress left. For example, a failure after 120 of 400
    // records stores 120 and 400.
    end(m_flashEntry, outcomeOf(state, error), error, unit.done, unit.total);
}

void CJournalRecorder::configurationState(int state)
{
    using Outcome = CFlashJournal::Outcome;
    switch (state) {
    case CManageEeprom::Programmed:
        end(m_configurationEntry, int(Outcome::Finished));
        break;
    case CManageEeprom::RecordRejected:
    case CManageEeprom::UsbFailed:
        // The status itself is stored as the failure code.
        end(m_configurationEntry, int(Outcome::Failed), state);
        break;
    case CManageEeprom::UnitLost:
        end(m_configurationEntry, int(Outcome::PulledOut), state);
        break;
    // Other statuses leave the entry open.
    default:
        break;
    }
}

void CJournalRecorder::optionsWriteStarted(const QString& text)
{
    // An options write that never ended is closed as failed before the new one begins.
    end(m_optionsEntry, int(CFlashJournal::Outcome::Failed));
    m_optionsEntry = begin(int(CFlashJournal::Job::Options), digestOf(text), QString(), 0);
}

void CJournalRecorder::optionsWriteEnded(bool written)
{
    end(m_optionsEntry, int(written ? CFlashJournal::Outcome::Finished : CFlashJournal::Outcome::Failed));
}
