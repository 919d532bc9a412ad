#include "CFlashingUnit.h"

#include "Timing.h"
#include "VersionWord.h"

#include <QPointer>
#include <QTimer>

#include <array>

using namespace Tarvex;

namespace {
constexpr quint32 FirstNoticeRecord = 24;
constexpr quint32 ProgressNoticeAfter = 120;
enum Notice { NoticeStarted = 1, NoticeClosed = 2, NoticeUnderWay = 88 };
} // namespace

CFlashingUnit::CFlashingUnit(QObject* parent, const QByteArray& records, quint32 versionWord)
    : QObject(parent)
    , m_records(records)
    , m_versionWord(versionWord)
    , m_stepTimer(new QTimer(this))
    , m_recordCount(quint32(records.size() / RecordSize))
    , m_tailRecords(m_recordCount % RecordsPerPiece)
    , m_groupedRecords(m_recordCount - m_tailRecords)
    , m_link(this)
{
    m_records.truncate(qint64(m_recordCount) * RecordSize);
    m_records.append('\0');
    // The unit paces the flash through its ready bit; a coarse timer would add its slack to every step.
    m_stepTimer->setTimerType(Qt::PreciseTimer);
    m_stepTimer->setSingleShot(true);
    connect(m_stepTimer, &QTimer::timeout, this, &CFlashingUnit::slotTimer2Done);
}

CFlashingUnit::~CFlashingUnit() = default;

std::optional<quint32> CFlashingUnit::versionWordFromText(const QString& version)
{
    return firmwareVersionWord(version);
}

int CFlashingUnit::msUntilStep(qint64 elapsedNs, quint64 step, int periodMs)
{
    const qint64 dueNs = qint64(step) * periodMs * 1000000;
    if (elapsedNs >= dueNs)
        return 0;
    return int((dueNs - elapsedNs + 999999) / 1000000);
}

void CFlashingUnit::setRunning(bool on)
{
    if (on) {
        m_clock.start();
        m_stepsBegun = 0;
        m_stepTimer->start(Timing::ms(Timing::Interval::FlashStepPeriod));
    } else {
        m_stepTimer->stop();
    }
    m_running.store(on);
}

bool CFlashingUnit::start(bool reportConfigStatus)
{
    if (m_started) {
        emit emitDebug(QStringLiteral("flash refused: this engine has already run its flash"));
        return false;
    }
    if (m_recordCount < RecordsPerPiece) {
        QPointer<CFlashingUnit> self(this);
        emit emitDebug(QStringLiteral("flash refused: %1 records, a flash needs at least %2").arg(m_recordCount).arg(RecordsPerPiece));
        if (self)
            emit emitError(ImageTooSmall);
        return false;
    }
    if (m_versionWord > 0xFFFF) {
        QPointer<CFlashingUnit> self(this);
        emit emitDebug(QStringLiteral("flash refused: version word 0x%1 does not fit 16 bits").arg(m_versionWord, 0, 16));
        if (self)
            emit emitError(BadVersion);
        return false;
    }
    m_started = true;
    m_reportConfigStatus = reportConfigStatus;
    // Held until the flash ends: the detection poll stays off the bus meanwhile.
    m_link.openTarvex();
    setRunning(true);
    return true;
}

bool CFlashingUnit::sendPiece(int piece, quint16 value, quint32 firstRecord, int length, bool* transferFailed)
{
    std::array<quint8, PieceSize> sent{};
    std::copy_n(reinterpret_cast<const quint8*>(m_records.constData()) + firstRecord * RecordSize, length, sent.begin());
    const quint8 request = quint8(FirmwarePiece.request + piece - 1);
    const int wrote =
        m_link.transfer(FirmwarePiece.withRequest(request).withValue(value).withLength(quint16(length)), sent.data());

    std::array<quint8, PieceSize> back{};
    const int rc = m_link.transfer(ReadBackFirmware.withRequest(quint8(request + 7)).withLength(quint16(length)),
                                   back.data());
    // A piece the programmer refused, or a read-back that failed, is a failed transfer; a read-back that
    // failed proves nothing, even where the zeroed buffer happens to match.
    if (rc < 0 || wrote != length) {
        *transferFailed = true;
        return false;
    }
    return std::equal(sent.begin(), sent.begin() + length, back.begin());
}

void CFlashingUnit::finish(Ending ending)
{
    m_started = true;
    m_ended = true;
    setRunning(false);
    m_link.closeTarvex();
    QTimer::singleShot(Timing::ms(Timing::Interval::FlashCloseSettle), this, [this, ending] { report(ending); });
}

void CFlashingUnit::report(Ending ending)
{
    QPointer<CFlashingUnit> self(this);
    switch (ending) {
    case Ending::Closed:
        if (m_reportConfigStatus)
            emit emitIsDataConfigStatus(4);
        if (self)
            emit emitSendMsgToServer(NoticeClosed);
        break;
    case Ending::ReadBackDiffers:
        emit emitError(ReadBackDiffers);
        break;
    case Ending::Aborted:
        emit emitFinished();
        return;
    case Ending::None:
        return;
    }
    if (self)
        noticeUnderWay();
}

void CFlashingUnit::noticeUnderWay()
{
    if (m_nextRecord > ProgressNoticeAfter && m_noticePending) {
        m_noticePending = false;
        emit emitSendMsgToServer(NoticeUnderWay);
    }
}

void CFlashingUnit::slotTimer2Done()
{
    if (!m_running.load())
        return;
    // The next step is armed now, for its own time: when this step's transfers run past that time, it
    // follows as soon as this one returns. A step that ends the flash stops the timer again.
    ++m_stepsBegun;
    m_stepTimer->start(msUntilStep(m_clock.nsecsElapsed(), m_stepsBegun + 1, Timing::ms(Timing::Interval::FlashStepPeriod)));
    QPointer<CFlashingUnit> self(this);
    quint8 status = 0;
    if (m_link.readUnitStatus(&status) <= 0) {
        // Closed as well, which lets go of the bus: an engine kept after its failure must not lock the
        // detection poll out.
        m_ended = true;
        setRunning(false);
        m_link.closeTarvex();
        emit emitError(TransferFailed);
        return;
    }
    const bool present = status & UnitAnswers;
    const bool ready = status & UnitReady;
    const bool lostKind = status & UnitBit4;

    auto unitGone = [this, &self](bool bit4) {
        m_ended = true;
        setRunning(false);
        m_nextRecord = m_groupedRecords;
        m_tailRecords = 0;
        m_link.closeTarvex();
        emit emitDebug(QStringLiteral("flash: the unit went away at record %1").arg(m_nextRecord));
        if (self)
            emit emitError(bit4 ? UnitLostBit4 : UnitLost);
        if (self)
            noticeUnderWay();
    };
    if (!present) {
        unitGone(lostKind);
        return;
    }

    bool failed = false;
    bool transferFailed = false;
    if (ready) {
        if (m_nextRecord == FirstNoticeRecord) {
            emit emitSendMsgToServer(NoticeStarted);
            if (!self)
                return;
        }

        const quint32 recordsBefore = m_nextRecord;
        int lastGroupPiece = 0; // the piece that carried the last full group, in this step
        // A failed piece ends the flash: the rest of the step is not sent, so nothing more reaches the unit.
        for (int piece = 1; piece <= PiecesPerPage && m_nextRecord < m_groupedRecords && !failed; ++piece) {
            quint16 value = GroupMoreFollow;
            if (m_nextRecord == m_groupedRecords - RecordsPerPiece) {
                lastGroupPiece = piece;
                m_tailPending = true;
                if (m_tailRecords == 0)
                    value = GroupLast;
            }
            // Three records and the first byte of the next one fill the 64-byte piece.
            if (!sendPiece(piece, value, m_nextRecord, PieceSize, &transferFailed))
                failed = true;
            m_nextRecord += RecordsPerPiece;
        }

        if (!failed && m_tailRecords > 0 && m_tailPending && lastGroupPiece != PiecesPerPage) {
            m_tailPending = false;
            const int piece = lastGroupPiece + 1;
            if (!sendPiece(piece, quint16(m_tailRecords), m_groupedRecords, int(m_tailRecords) * RecordSize,
                           &transferFailed))
                failed = true;
            m_nextRecord += m_tailRecords;
        }
        // Progress counts only pieces that went out and read back equal, and only when some did: a step
        // that waits for the closing request to be taken moves nothing.
        if (!failed && m_nextRecord != recordsBefore) {
            emit emitProcessData(m_nextRecord, m_recordCount);
            if (!self)
                return;
        }
    }

    // A step whose read-back differed ends the flash before the unit is told it is complete: the
    // closing request would make it run firmware that was not written as sent.
    if (failed) {
        // A unit pulled out during the step refuses the rest of its pieces: that is a lost unit, not a
        // transfer or a read-back gone wrong.
        quint8 after = 0;
        if (m_link.readUnitStatus(&after) > 0 && !(after & UnitAnswers)) {
            unitGone(after & UnitBit4);
            return;
        }
        if (transferFailed) {
            emit emitError(TransferFailed);
            if (!self)
                return;
        }
        emit emitDebug(QStringLiteral("flash: a piece read back differs; stopped before record %1").arg(m_nextRecord));
        if (self)
            finish(Ending::ReadBackDiffers);
        return;
    }
    if (m_nextRecord == m_recordCount) {
        if (m_link.transfer(CloseFlash.withValue(quint16(m_versionWord))) >= 0) {
            finish(Ending::Closed);
            return;
        }
    }
    noticeUnderWay();
}

void CFlashingUnit::slotAbortFlashing()
{
    // A flash that has ended has reported, or is about to report, how it ended; that stays its outcome.
    if (m_ended) {
        emit emitDebug(QStringLiteral("abort ignored: the flash has already ended"));
        return;
    }
    finish(Ending::Aborted);
}
