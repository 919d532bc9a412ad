#include "CCtlFlash.h"

#include "CCtlCommandLine.h"
#include "CCtlOutput.h"
#include "CCtlProgrammer.h"
#include "CCtlProgress.h"
#include "CCtlServer.h"
#include "CCtlWait.h"
#include "CFirmwareCache.h"
#include "CFirmwareDecoder.h"
#include "CFlashJournal.h"
#include "CFlashSession.h"
#include "CJournalRecorder.h"
#include "CFlashingUnit.h"
#include "CMyHttp.h"
#include "CtlExit.h"
#include "HexDigit.h"
#include "VersionWord.h"

#include <QDir>

CCtlFlash::CCtlFlash(CCtlOutput& out, CCtlProgrammer& programmer, CCtlServer& server)
    : m_out(out), m_programmer(programmer), m_server(server)
{
}

int CCtlFlash::run(const CCtlCommandLine& line, const QString& workingFolder, const QString& journal)
{
    QString md5 = line.value(QStringLiteral("md5"));
    const bool local = line.has(QStringLiteral("file"));
    const bool latest = line.has(QStringLiteral("latest"));
    // A file carries no version of its own, so --version names it; a download takes the catalogue's.
    const QString versionArgument = line.value(QStringLiteral("version"));
    if (!line.words().isEmpty())
        return m_out.usage(QStringLiteral("flash: unexpected argument %1").arg(line.words().first()));
    if (latest) {
        // The catalogue chooses the file and gives its version: anything naming either contradicts it.
        for (const QString& option : {QStringLiteral("md5"), QStringLiteral("file"), QStringLiteral("version")}) {
            if (line.has(option))
                return m_out.usage(
                    QStringLiteral("flash --latest takes no --%1: the unit's catalogue names the file").arg(option));
        }
    } else if (md5.isEmpty()) {
        return m_out.usage(QStringLiteral("flash needs --md5 MD5 or --latest"));
    }
    if (local && versionArgument.isEmpty())
        return m_out.usage(QStringLiteral("flash --file needs --version X.YY: a file does not say its version"));
    if (!versionArgument.isEmpty() && !firmwareVersionWord(versionArgument))
        return m_out.usage(QStringLiteral("--version %1 is not a version such as 1.08").arg(versionArgument));
    // The digest names the file on the server: nothing but 32 hexadecimal digits goes into its address.
    if (!local && !latest && (md5.size() != 32 || !isHexText(md5))) {
        m_out.error(QStringLiteral("--md5 %1 is not 32 hexadecimal digits").arg(md5));
        return CtlExit::UsageError;
    }
    QByteArray body;
    if (local && !m_out.readFile(line.value(QStringLiteral("file")), &body))
        return CtlExit::Failure;

    CCtlProgrammer::Probe found;
    if (const int rc = m_programmer.requireUnit(&found))
        return rc;
    m_out.insert(QStringLiteral("unit"), found.unit.serialText);
    // The window's cache: a file asked for by its digest that is kept there (and passes its check again) is
    // flashed without a word to the server; a file downloaded is kept there once it passed its check.
    CFirmwareCache cache(QDir(workingFolder).filePath(QStringLiteral("firmware-cache")));
    QString version = versionArgument;
    bool cached = false;
    if (!local && !latest) {
        bool corrupt = false;
        const std::optional<CFirmwareCache::Hit> hit = cache.take(md5, &corrupt);
        if (corrupt)
            CCtlOutput::print(stderr, QStringLiteral("tarvexctl: the cached copy of firmware %1 failed its check and "
                                                     "was deleted; downloading it instead")
                                          .arg(md5));
        // A label that is no version a unit can be told is not the one a download would bring.
        if (hit && firmwareVersionWord(hit->version)) {
            if (!versionArgument.isEmpty() && firmwareVersionWord(versionArgument) != firmwareVersionWord(hit->version)) {
                m_out.error(QStringLiteral("--version %1 is not the version the cached file was kept with (%2); "
                                           "leave --version out to take it")
                                .arg(versionArgument, hit->version));
                return CtlExit::UsageError;
            }
            cached = true;
            md5 = md5.toLower();
            version = hit->version;
            body = hit->body;
        }
    }
    m_out.insert(QStringLiteral("source"), local    ? QStringLiteral("file")
                                           : cached ? QStringLiteral("cache")
                                                    : QStringLiteral("server"));
    if (!local && !cached) {
        CXmlParser::FileRow row;
        if (const int rc = m_server.catalogueFile(found.unit.serialText, md5, &row))
            return rc;
        md5 = row.md5;
        version = row.version;
        if (!versionArgument.isEmpty() && firmwareVersionWord(versionArgument) != firmwareVersionWord(version)) {
            m_out.error(QStringLiteral("--version %1 is not the version the unit's catalogue gives this file (%2); "
                                       "leave --version out to take the catalogue's")
                            .arg(versionArgument, version));
            return CtlExit::UsageError;
        }
        const QString path = QStringLiteral("firmware/%1/%2.bin").arg(found.unit.serialText, md5);
        // No longer than the catalogue says, and a margin: a longer answer is not the file asked for.
        if (const int rc = m_server.fetch(CMyHttp::Bin, path, &body, row.size))
            return rc;
    }
    const quint32 versionWord = *firmwareVersionWord(version);
    m_out.insert(QStringLiteral("md5"), md5);
    m_out.insert(QStringLiteral("version"), version);
    const CFirmwareDecoder::Result decoded = CFirmwareDecoder::decode(body, md5);
    if (decoded.error != CFirmwareDecoder::None) {
        m_out.error(QStringLiteral("the firmware does not verify: %1").arg(decoded.message));
        return CtlExit::VerificationFailed;
    }
    m_out.insert(QStringLiteral("records"), int(decoded.recordCount));
    if (!local && !cached) {
        QString why;
        if (!cache.store(md5, body, version, &why))
            CCtlOutput::print(stderr, QStringLiteral("tarvexctl: the firmware is not kept in the cache: %1").arg(why));
    }
    m_out.note(QStringLiteral("flashing %1 records, version %2, into unit %3")
                   .arg(decoded.recordCount)
                   .arg(version, found.unit.serialText));

    // The session the window runs: the engine on the device thread, one outcome, a failed flash kept for the unit.
    CFlashSession session(m_programmer.device(), workingFolder);
    CCtlProgress progress(m_out.stepStream());
    int errorCode = 0;
    int endState = int(CFlashSession::State::Failed);
    const SFlashFailure unit{found.unit.serialText, found.unit.description, found.unit.firmwareText, version, 0,
                             quint32(decoded.recordCount), 0, QDateTime()};
    // The journal, as the window keeps it: a journal that cannot be written is said, and the flash goes on.
    CFlashJournal jobs;
    QObject::connect(&jobs, &CFlashJournal::problem,
                     [](const QString& text) { CCtlOutput::print(stderr, QStringLiteral("tarvexctl: journal: %1").arg(text)); });
    const qint64 journaled = !CFlashJournal::turnedOff(journal) && jobs.open(workingFolder, journal)
                                 ? jobs.begin(CJournalRecorder::flashEntry(unit, found.serialText, md5, false))
                                 : -1;
    const bool ended = CCtlWait::waitFor(
        [&](QObject* context, const CCtlWait::Done& done) {
            QObject::connect(&session, &CFlashSession::progress, context,
                             [&progress](uint recordsDone, uint total) { progress.show(recordsDone, total); });
            QObject::connect(&session, &CFlashSession::ended, context,
                             [&, done](CFlashSession::State outcome, int code) {
                                 if (outcome == CFlashSession::State::Succeeded)
                                     progress.show(uint(decoded.recordCount), uint(decoded.recordCount));
                                 errorCode = outcome == CFlashSession::State::Aborted ? -1 : code;
                                 endState = int(outcome);
                                 done();
                             });
            session.start(decoded.records, versionWord, false, unit);
        },
        CtlExit::DeviceDeadlineMs);
    progress.finish();
    if (journaled >= 0) {
        const quint32 taken = session.unit().done;
        jobs.end(journaled, CFlashJournal::Outcome(CJournalRecorder::outcomeOf(endState, ended ? errorCode : 0)),
                 ended ? errorCode : 0, ended && errorCode == 0 ? unit.total : taken, unit.total);
    }
    if (!ended) {
        session.abort();
        m_out.error(QStringLiteral("the flash did not end in time"));
        return CtlExit::TransferFailed;
    }
    switch (errorCode) {
    case 0:
        return reportFlashed(version, versionWord);
    case CFlashingUnit::ReadBackDiffers:
        m_out.error(QStringLiteral("the unit's read-back differs from what was sent"));
        return CtlExit::VerificationFailed;
    case CFlashingUnit::ImageTooSmall:
        m_out.error(QStringLiteral("the image holds %1 records, too few to flash").arg(decoded.recordCount));
        return CtlExit::VerificationFailed;
    case CFlashingUnit::UnitLost:
    case CFlashingUnit::UnitLostBit4:
        m_out.error(QStringLiteral("the unit went away during the flash (error %1)").arg(errorCode));
        return CtlExit::NoUnit;
    default:
        m_out.error(QStringLiteral("the flash failed (error %1)").arg(errorCode));
        return CtlExit::TransferFailed;
    }
}

int CCtlFlash::reportFlashed(const QString& version, quint32 versionWord)
{
    // What the unit holds is what it reports, not what it was sent.
    // The unit's own word on its version, or null when it did not answer.
    const CCtlProgrammer::Probe after = m_programmer.probe();
    const bool answered = after.unitAnswers && after.unit.valid;
    m_out.insert(QStringLiteral("unitVersion"), answered ? QJsonValue(after.unit.firmwareText) : QJsonValue());
    if (!answered) {
        m_out.report(QStringLiteral("flashed: version %1 sent; the unit did not answer a read of its identity").arg(version));
        return CtlExit::Ok;
    }
    if (firmwareVersionWord(after.unit.firmwareText) != versionWord) {
        m_out.report(QStringLiteral("flashed: version %1 sent; the unit reports version %2").arg(version, after.unit.firmwareText));
        m_out.error(QStringLiteral("the unit reports version %1 after the flash, not %2").arg(after.unit.firmwareText, version));
        return CtlExit::Ok;
    }
    m_out.report(QStringLiteral("flashed: the unit now holds version %1").arg(after.unit.firmwareText));
    return CtlExit::Ok;
}
