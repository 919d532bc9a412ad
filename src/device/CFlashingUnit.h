#pragma once

#include "CDataExchange.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>

#include <atomic>
#include <optional>

class QTimer;

// Writes a firmware image (21-byte records) into the unit through the programmer. A step every 10 ms
// drives it: each step asks the unit whether it is ready and, if so, sends up to four 64-byte pieces of
// three records each, reads every piece back and compares it, and reports progress; at the end the
// closing request tells the unit which firmware version it now holds. The programmer stays open, and the
// bus lease held, for the whole flash. One engine per flash.
//
// Step n is due n periods after the start, not a period after step n - 1 began: a step that runs late
// (a busy processor, a slow transfer) is followed at once by the next, until the steps are back on their
// times, instead of moving every later step back. A step never begins before its time, and sends only
// when the unit says it is ready, so the unit is never sent pieces faster than it takes them.
//
// The engine lives on the device thread (CDeviceThread): its owner creates it, moves it there, and
// drives it only through queued calls (start, slotAbortFlashing); its signals reach the owner queued.
// A receiver that wants it gone uses deleteLater.
class CFlashingUnit : public QObject
{
    Q_OBJECT

public:
    enum Error {
        UnitLostBit4 = 1,  // the unit went away with status bit 4 set
        UnitLost = 2,      // the unit went away with status bit 4 clear
        ReadBackDiffers = 3,
        TransferFailed = 4,
        ImageTooSmall = 5, // fewer than three records: no full group, the flash could never end
        BadVersion = 6,    // the version word does not fit the closing request's 16 bits
    };

    static constexpr int RecordSize = 21;
    static constexpr int RecordsPerPiece = 3;
    static constexpr quint16 GroupMoreFollow = 0x0103;
    static constexpr quint16 GroupLast = 0x0003;

    CFlashingUnit(QObject* parent, const QByteArray& records, quint32 versionWord);
    ~CFlashingUnit() override;

    // major * 256 + minor from a version text "digits.digits" such as "2.05": the integer before the '.'
    // and the one after it, each at most 255 so that the word fits the closing request. Nothing for any
    // other text: a flash must not start with a version the unit would read as another one.
    static std::optional<quint32> versionWordFromText(const QString& version);

    // Milliseconds from `elapsedNs` after the start until step `step` is due (step n at n * periodMs),
    // rounded up so that a step never begins early; 0 when it is due or late.
    static int msUntilStep(qint64 elapsedNs, quint64 step, int periodMs);

    // Whether the steps run. Safe to ask from any thread.
    bool isRunning() const { return m_running.load(); }

    quint32 recordCount() const { return m_recordCount; }
    quint32 nextRecord() const { return m_nextRecord; }

signals:
    void emitError(int code);
    void emitSendMsgToServer(int notice);
    void emitProcessData(uint done, uint total);
    void emitIsDataConfigStatus(int status);
    void emitFinished();
    void emitDebug(const QString& text);

public slots:
    // Opens the programmer (waiting for the bus, on the engine's own thread) and starts the step timer.
    // An image that cannot be flashed is refused at once with its error. An engine flashes once: a
    // second start is refused with a debug line.
    bool start(bool reportConfigStatus);
    void slotTimer2Done();
    void slotAbortFlashing();

private:
    enum class Ending { None, Closed, ReadBackDiffers, Aborted };

    // Sends one piece and reads it back; false when what came back differs from what went out.
    // *transferFailed turns true when the piece or its read-back failed as a transfer.
    bool sendPiece(int piece, quint16 value, quint32 firstRecord, int length, bool* transferFailed);
    // Stops the steps and closes the programmer; the ending is reported after the close wait, which is a
    // timer and not a sleep.
    void finish(Ending ending);
    void report(Ending ending);
    void noticeUnderWay();
    void setRunning(bool on);

    QByteArray m_records; // padded by one byte: a last full group's piece ends one byte past the image
    quint32 m_versionWord;
    QTimer* m_stepTimer;     // single shot, armed for the next step's time
    QElapsedTimer m_clock;   // since the steps started
    quint64 m_stepsBegun = 0;
    quint32 m_recordCount;
    quint32 m_tailRecords;
    quint32 m_groupedRecords;
    quint32 m_nextRecord = 0;
    CDataExchange m_link;
    bool m_tailPending = false;
    bool m_noticePending = true;
    bool m_reportConfigStatus = false;
    bool m_started = false; // started or aborted: the engine's one flash is taken
    bool m_ended = false;   // closed, stopped on a difference, or aborted: the outcome is set
    std::atomic<bool> m_running{false};
};
