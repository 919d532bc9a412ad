#pragma once

#include "TarvexRequests.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <array>
#include <memory>

class CUsbBackend;
class QTimer;
class CUsbDeviceHandle;

// One short conversation with the programmer: find and open it, a few control transfers, close it.
// Callers create one per job, on the thread that uses it.
//
// The transport: finding the programmer, its info and serial, updater mode and the remote-starter query.
// The unit protocol: a command (read n bytes, or read the whole memory block by block) is sent, the
// exchange status is polled until the reply is ready, and the reply is fetched; writes go out in pages of
// up to four 64-byte pieces. Unit data travels as text, 32-bit words "0x%08x" joined by ", ".
class CDataExchange : public QObject
{
    Q_OBJECT

public:
    enum DataState {
        UsbTransferFailed = 0,
        ReceivedError = 1,
        UnitDisconnect = 2,
        Updating = 3,
        Completed = 4,
        UsbError = 5,
    };
    Q_ENUM(DataState)

    // Status word while no programmer is open.
    static constexpr int StatusWordNotOpen = 0x200;
    static constexpr int WriteBufferWords = 704;
    static constexpr int WriteBufferSize = WriteBufferWords * 4;
    static constexpr int MaxPollsWithoutReply = 5;

    enum UnitCommand { ReadBytes = 7, ReadBlock = 9 };
    enum ReplyKind { ShortReply = 11, BlockReply = 12 };

    // Unit data text of the bytes, four to a word.
    static QString unitDataText(const QByteArray& bytes);

    explicit CDataExchange(QObject* parent = nullptr);
    ~CDataExchange() override;

    // Opens the first programmer in bus order, then device order. Afterwards deviceHandle() is the open
    // handle or null, and productId() the product found or 0. While the handle is open this object holds
    // the bus lease (CBusLease); when another conversation holds it past BusLeaseWait, nothing opens.
    void openTarvex();
    // As openTarvex, but gives up at once when another conversation holds the bus: false then, and
    // nothing was searched. The detection poll uses it to skip a poll instead of waiting.
    bool tryOpenTarvex();
    // Returns the close result, or 0 when nothing was open. Lets go of the bus lease.
    int closeTarvex();
    CUsbDeviceHandle* deviceHandle() const { return m_deviceHandle.get(); }
    quint32 productId() const { return m_productId; }
    // Why the programmer found could not be opened (a UsbResult: Access, Busy...), or 0.
    int openError() const { return m_openError; }
    // What a programmer that could not be opened for `openError` means to the user, and what to do (English,
    // for the command line and the log); empty for 0.
    static QString openErrorText(int openError);
    int lastUsbError() const { return m_lastUsbError; }

    int readTarvexInfo();
    int tarvexStatusWord() const { return m_tarvexStatusWord; }
    int tarvexInfoByte() const { return m_tarvexInfo[0]; }
    // The programmer-info reply last read whole, from which the byte and the texts are taken.
    const std::array<quint8, 8>& tarvexInfo() const { return m_tarvexInfo; }
    QString tarvexFirmwareText() const;
    QString tarvexSerialText() const;

    int enterUpdaterMode();
    int leaveUpdaterMode();

    // The common failure rule: a negative result is stored and reported as UsbTransferFailed.
    // Returns whether the transfer succeeded.
    bool checkUsbResult(int result);

    // Opens the programmer and reads its info, once more after a pause when the status word is 0.
    // The device stays open.
    void openAndReadInfo();
    bool isRemoteStarterMode();

    // One row of the request vocabulary on the open device: the bytes moved or a negative error.
    // Without an open device nothing is sent and the result is UsbResult::NoDevice.
    int transfer(const TarvexRequest& request, unsigned char* data = nullptr);

    int readUnitIdentity(QByteArray* block, Timing::Interval timeout = Tarvex::ReadUnitIdentity.timeout);
    int readUnitStatus(quint8* status, Timing::Interval timeout = Tarvex::ReadUnitStatus.timeout);

    // ---- unit jobs ----
    //
    // One job at a time per object: a short read, a block read or a write. A job ends with exactly one
    // outcome: the short reply's emitUnitData, the last block's emitUnitData (continueReceive 0), state
    // UsbError (5) after a write whose every page went out, read back equal and was confirmed by the
    // unit, or a failure state (UsbTransferFailed, UnitDisconnect, ReceivedError), after which nothing
    // more goes to the unit. The job is over when its outcome is emitted, so a receiver may start the
    // next one from inside that signal. A receiver may also delete this object from any of its signals,
    // with deleteLater (the object lives on the device thread and its owner on another).
    //
    // A second job while one runs is refused with a log line and UsbTransferFailed; the running job goes
    // on untouched. Bad arguments are refused the same way, before anything is sent.

    enum class PieceResult { Sent, Refused, NoProgrammer, TransferFailed, UnitAbsent, ReadBackDiffers };

    bool isBusy() const { return m_job != Job::None; }

public slots:
    // Asks the unit for `length` bytes (1 to 64) at `address` (ReadBytes) or for its whole memory block by
    // block (ReadBlock), and polls for the reply, which arrives as emitUnitData.
    void sendUnitCommand(int command, quint32 address = 0, int length = 0);

public:
    // Sends piece 0 to 3 of a page (up to 64 bytes) and reads it back. Reports nothing itself: the write
    // turns the result into its outcome.
    PieceResult writeUnitPiece(int piece, quint32 address, quint16 continuation, const quint8* data, int length);
    // Fetches a short reply (ShortReply, `length` bytes into a 64-byte buffer) or a whole 256-byte block
    // (BlockReply) as unit data text; false when a transfer failed or no programmer answers.
    bool fetchUnitReply(int kind, int length, QString* text);
    void startExchangePoll();
    void stopExchangePoll();
    bool isExchangePollActive() const { return m_exchangePollActive; }
    // Sends the page that starts at `offset` of the write buffer to `address`, then schedules what follows.
    void writeUnitPage(int offset, quint32 address);

signals:
    void emitSendingCompleted();
    void emitUnitData(const QString& data, int continueReceive);
    void emitUsbState(CDataExchange::DataState state);
    void emitLogText(const QString& text);

public slots:
    void slotRequestEepromFile(const QString& method);
    void slotRequestRewriteEeprom(const QString& data, const QString& address);
    void slotRequestWriteEepromNext();
    void slotTimer5Timeout();
    void slotUsbFinish();
    void slotLogText(const QString& text);

private:
    enum class StatusRead { NoProgrammer, Failed, Read };
    enum class Job { None, ReadBytes, ReadBlock, Write };

    bool hasUpdaterRequests() const;
    // Stores a failed result without reporting it: a job reports its failure once, as its outcome.
    bool noteUsbResult(int result);
    // Opens the programmer, reads the exchange status and closes it again.
    StatusRead readExchangeStatusOnce(std::array<quint8, 8>* status);
    // Refuses a request before anything is sent; the running job, if any, is left alone.
    void refuse(const QString& what, const QString& why);
    // Ends the running job with a failure state (logged when `why` is given). Emitting is the last thing done.
    void failJob(DataState state, const QString& why = QString());
    // Ends the running job: no poll, no pending page, the programmer closed.
    void endJob();
    // Emits a log line; false when a receiver deleted this object meanwhile.
    bool log(const QString& text);
    void pollStatus(const std::array<quint8, 8>& status);

    void searchAndOpen();
    int closeHandle();

    std::shared_ptr<CUsbBackend> m_backend;
    std::unique_ptr<CUsbDeviceHandle> m_deviceHandle;
    quint32 m_productId = 0;
    int m_openError = 0;
    int m_lastUsbError = 0;
    int m_tarvexStatusWord = 0;
    std::array<quint8, 8> m_tarvexInfo{};

    Job m_job = Job::None;
    int m_pollCount = 0;
    int m_pollsWithoutProgrammer = 0;
    int m_pendingKind = 0;
    int m_readLength = 0;
    QByteArray m_writeBuffer;
    int m_writeRemaining = 0;
    int m_writeOffset = 0;
    quint32 m_writeAddress = 0;
    bool m_pageConfirmed = false; // the unit confirmed the page last sent
    bool m_finishDue = false;     // the wait after the last page is over; the unit's confirmation is not
    QTimer* m_exchangePoll = nullptr;
    bool m_exchangePollActive = false;
    QTimer* m_nextPageTimer;
    QTimer* m_finishTimer;
};
