#pragma once

#include "UsbTypes.h"

#include <QByteArray>
#include <QList>
#include <QMutex>

#include <array>
#include <chrono>
#include <functional>

// A model of the Tarvex and of a unit plugged into it, answering one control transfer at a time: the
// setup bytes and the data stage go in, the reply data, a byte count, a stall or silence come out. It
// knows nothing of how it is reached; CVirtualUsbBus puts it behind the program's USB seam, and an
// emulated kernel device can put it behind libusb.
//
// Thread-safe: the detection thread and the GUI thread talk to it at the same time, and tests read its
// state while they do.
class CVirtualTarvex
{
public:
    enum class Reply { Ok, Stall, NoAnswer };

    struct ControlResult
    {
        Reply reply = Reply::Ok;
        QByteArray data; // IN: the bytes returned (at most wLength)
        int length = 0;  // bytes moved in the data stage
    };

    // One entry of the transfer log. data holds the bytes sent (OUT) or returned (IN).
    struct Transfer
    {
        UsbSetup setup;
        QByteArray data;
        Reply reply = Reply::Ok;
    };

    enum class FaultAction {
        Stall,       // the request is refused and changes nothing
        NoAnswer,    // the request is never answered; the host times out
        CorruptData, // answered normally, but the first byte returned is inverted
        ShortData,   // answered normally, but with only the first half of the bytes asked for
        UnplugUnit,  // answered normally, then the unit is pulled out
    };

    // A fault fires on the transfers that match request (and requestType, unless -1): the first `skip`
    // matches pass untouched, the next `times` ones (-1: all) get the action.
    struct Fault
    {
        quint8 request = 0;
        int requestType = -1;
        FaultAction action = FaultAction::Stall;
        int skip = 0;
        int times = 1;
    };

    static constexpr int DefaultMemorySize = 4096; // sixteen 256-byte blocks

    explicit CVirtualTarvex(quint16 productId = 0x4605);

    ControlResult control(const UsbSetup& setup, const QByteArray& dataOut);

    quint16 productId() const { return m_productId; }

    // Programmer side.
    void setProgrammerInfo(const std::array<quint8, 8>& reply);
    std::array<quint8, 8> programmerInfo() const;
    quint8 modeByte() const;
    quint16 relays() const;
    void setRelays(quint16 relays);

    // The unit. A unit answers only while it is plugged in and its power relay is on.
    void plugUnit(const QByteArray& identityBlock);
    void unplugUnit();
    bool unitPlugged() const;
    QByteArray identityBlock() const;
    quint8 unitStatus() const; // without the side effects of a status read
    void setStatusBit4(bool on);

    QByteArray memory() const;
    void setMemory(const QByteArray& bytes); // its size is the unit's memory size
    // Fault switch: every page is stored with its first byte inverted, and the read-back of a piece shows
    // what was stored.
    void setStorePagesWrongly(bool on);

    // Time the unit takes before a command's reply or a stored page shows in the exchange status; -1: never.
    // Measured on the clock, so reads of the exchange status by anyone do not change the pace.
    void setReplyDelay(int ms);
    // Time the unit is busy after each round of firmware pieces (the fourth piece, or the last one of the
    // image) before it sets the ready bit again; -1: the unit never gets ready.
    void setFlashBusy(int ms);

    // A new conversation with the programmer (the bus opened it). A flash belongs to the conversation that
    // began it: the first firmware piece of another conversation starts a new flash and drops an unfinished one.
    void beginSession();

    // Firmware records the unit has accepted since the flash began, 21 bytes each. A piece the unit drops
    // (sent while it was busy, out of order, with a wrong "more follow / last" word or length, or after
    // the last piece) is not among them.
    QByteArray flashedRecords() const;
    int droppedFirmwarePieces() const;
    quint16 unitFirmwareVersion() const; // major * 256 + minor, from the identity block

    void addFault(const Fault& fault);
    void clearFaults();

    // The most recent transfers, at most TransferLogLimit of them: a demonstration that runs for days keeps the
    // last of its polls, not all of them.
    static constexpr int TransferLogLimit = 100000;
    QList<Transfer> transferLog() const;
    void clearTransferLog();
    // Called after every transfer, outside the model's lock, so the callback may change the model.
    void setTransferObserver(std::function<void(const Transfer&)> observer);

    // A model with the bytes the demo and the tests start from: programmer 3.05, a bypass unit, and a
    // recognisable pattern in the unit's memory.
    static std::array<quint8, 8> sampleProgrammerInfo();
    static QByteArray sampleIdentityBlock();
    static QByteArray sampleMemory(int size = DefaultMemorySize);

private:
    enum class Pending { None, ShortReply, Block, PageStored };

    ControlResult answer(const UsbSetup& setup, const QByteArray& dataOut);
    ControlResult answerIn(const UsbSetup& setup);
    ControlResult answerOut(const UsbSetup& setup, const QByteArray& dataOut);
    ControlResult writePagePiece(const UsbSetup& setup, const QByteArray& dataOut);
    ControlResult writeFirmwarePiece(const UsbSetup& setup, const QByteArray& dataOut);
    QByteArray exchangeStatus();
    quint8 statusByte() const;
    bool acceptsFirmwarePiece(int piece, quint16 value, int length) const;
    bool unitAnswers() const;
    bool hasUpdaterRequests() const;
    void setPending(Pending pending);
    void prepareBlock();
    void doUnplug();
    Fault* matchingFault(const UsbSetup& setup);

    const quint16 m_productId;
    mutable QMutex m_mutex;

    std::array<quint8, 8> m_info{};
    quint8 m_mode = 0;
    quint16 m_relays = 0x4000; // bypass mode, unit power on

    bool m_unitPlugged = false;
    QByteArray m_identity;
    QByteArray m_memory;
    bool m_statusBit4 = false;
    bool m_flashedSincePlug = false;

    Pending m_pending = Pending::None;
    int m_replyDelayMs = 0;
    std::chrono::steady_clock::time_point m_pendingSince;
    QByteArray m_shortReply;
    int m_blockIndex = 0;
    int m_blockCount = 0;
    QByteArray m_block;

    QByteArray m_pageBuffer;
    std::array<QByteArray, 4> m_lastPagePiece;
    bool m_storePagesWrongly = false;

    quint64 m_session = 0;
    bool m_flashInProgress = false;
    quint64 m_flashSession = 0;
    int m_nextFirmwarePiece = 1;  // 1 to 4 within a round
    bool m_lastPieceSeen = false; // the image's last piece arrived; nothing more belongs to this flash
    QByteArray m_flashed;
    int m_droppedPieces = 0;
    std::array<QByteArray, 4> m_lastFirmwarePiece;
    int m_flashBusyMs = 0;
    std::chrono::steady_clock::time_point m_busyUntil;

    QList<Fault> m_faults;
    QList<Transfer> m_log;
    std::function<void(const Transfer&)> m_observer;
};
