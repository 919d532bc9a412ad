#include "CVirtualTarvex.h"

#include "TarvexRequests.h"

#include <QMutexLocker>

#include <algorithm>
#include <optional>

using namespace Tarvex;

CVirtualTarvex::CVirtualTarvex(quint16 productId)
    : m_productId(productId)
    , m_info(sampleProgrammerInfo())
    , m_identity(sampleIdentityBlock())
    , m_memory(sampleMemory())
{
}

std::array<quint8, 8> CVirtualTarvex::sampleProgrammerInfo()
{
    // Level 4, firmware 3.05, serial bytes chosen with a leading zero digit and letters in the hex text.
    return {0x04, 3, 5, 0x0a, 0x1b, 0x5c, 0xe1, 0x07};
}

QByteArray CVirtualTarvex::sampleIdentityBlock()
{
    QByteArray block(IdentitySize, '\0');
    const QByteArray description = "Virtual bypass unit VB-2\r";
    block.replace(0, description.size(), description);
    // Hardware version 0 and identifier 0x0112: the unit type the options dialogs read from them (0x0001)
    // is one of the standard remote-starter layout.
    block[IdentityHardware] = 0;
    block[IdentityFirmwareMajor] = 1;
    block[IdentityFirmwareMinor] = 7;
    block[IdentityWordHigh] = 0x01;
    block[IdentityWordLow] = 0x12;
    block[IdentitySerial4] = 0x00;
    block[IdentitySerial4 + 1] = char(0x3f);
    block[IdentitySerial4 + 2] = char(0xa9);
    block[60] = char(0xde);
    block[61] = char(0xad);
    block[62] = 0x10;
    block[63] = 0x01;
    return block;
}

QByteArray CVirtualTarvex::sampleMemory(int size)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 37 + 11) & 0xFF);
    return bytes;
}

// ---- the wire ----

CVirtualTarvex::ControlResult CVirtualTarvex::control(const UsbSetup& setup, const QByteArray& dataOut)
{
    ControlResult result;
    Transfer entry;
    std::function<void(const Transfer&)> observer;
    {
        QMutexLocker lock(&m_mutex);
        std::optional<FaultAction> fault;
        if (Fault* f = matchingFault(setup)) {
            fault = f->action;
            if (f->times > 0 && --f->times == 0)
                m_faults.removeAt(int(f - m_faults.data()));
        }

        if (fault == FaultAction::Stall) {
            result.reply = Reply::Stall;
        } else if (fault == FaultAction::NoAnswer) {
            result.reply = Reply::NoAnswer;
        } else {
            result = answer(setup, dataOut);
            if (fault == FaultAction::CorruptData && result.reply == Reply::Ok && !result.data.isEmpty())
                result.data[0] = char(~quint8(result.data[0]));
            if (fault == FaultAction::ShortData && result.reply == Reply::Ok && setup.isIn()) {
                result.data.truncate(setup.length / 2);
                result.length = int(result.data.size());
            }
            if (fault == FaultAction::UnplugUnit)
                doUnplug();
        }

        entry.setup = setup;
        entry.data = setup.isIn() ? result.data : dataOut;
        entry.reply = result.reply;
        if (m_log.size() >= TransferLogLimit)
            m_log.remove(0, TransferLogLimit / 4);
        m_log.append(entry);
        observer = m_observer;
    }
    if (observer)
        observer(entry);
    return result;
}

CVirtualTarvex::Fault* CVirtualTarvex::matchingFault(const UsbSetup& setup)
{
    for (Fault& f : m_faults) {
        if (f.request != setup.request || (f.requestType >= 0 && f.requestType != setup.requestType))
            continue;
        if (f.skip > 0) {
            --f.skip;
            return nullptr;
        }
        return &f;
    }
    return nullptr;
}

CVirtualTarvex::ControlResult CVirtualTarvex::answer(const UsbSetup& setup, const QByteArray& dataOut)
{
    ControlResult result = setup.isIn() ? answerIn(setup) : answerOut(setup, dataOut);
    if (result.reply == Reply::Ok && setup.isIn()) {
        result.data.truncate(setup.length);
        result.length = int(result.data.size());
    }
    return result;
}

CVirtualTarvex::ControlResult CVirtualTarvex::answerIn(const UsbSetup& setup)
{
    const ControlResult stall{Reply::Stall, {}, 0};
    ControlResult ok;
    const int r = setup.request;

    if (setup.requestType == VendorIn) {
        if (r == ReadUnitIdentity.request) {
            ok.data = unitAnswers() ? m_identity : QByteArray(IdentitySize, '\0');
        } else if (r == ReadUnitStatus.request) {
            ok.data = QByteArray(1, char(statusByte()));
        } else if (r == ReadExchangeStatus.request) {
            ok.data = exchangeStatus();
        } else if (r == FetchShortReply.request) {
            if (m_pending != Pending::ShortReply)
                return stall;
            ok.data = m_shortReply;
            setPending(Pending::None);
        } else if (r >= FetchBlockQuarter.request && r < FetchBlockQuarter.request + BlockQuarters) {
            if (m_pending != Pending::Block)
                return stall;
            const int quarter = r - FetchBlockQuarter.request;
            ok.data = m_block.mid(quarter * PieceSize, PieceSize);
            if (quarter == BlockQuarters - 1) {
                if (m_blockIndex + 1 < m_blockCount) {
                    ++m_blockIndex;
                    prepareBlock();
                } else {
                    setPending(Pending::None);
                }
            }
        } else if (r == ReadModeByte.request && hasUpdaterRequests()) {
            ok.data = QByteArray(1, char(m_mode));
        } else if (r == ReadProgrammerInfo.request && hasUpdaterRequests()) {
            ok.data = QByteArray(reinterpret_cast<const char*>(m_info.data()), int(m_info.size()));
        } else {
            return stall;
        }
        return ok;
    }

    if (setup.requestType == ClassIn) {
        if (r >= ReadBackPagePiece.request && r < ReadBackPagePiece.request + PiecesPerPage)
            ok.data = m_lastPagePiece[size_t(r - ReadBackPagePiece.request)];
        else if (r >= ReadBackFirmware.request && r < ReadBackFirmware.request + PiecesPerPage)
            ok.data = m_lastFirmwarePiece[size_t(r - ReadBackFirmware.request)];
        else
            return stall;
        return ok;
    }
    return stall;
}

CVirtualTarvex::ControlResult CVirtualTarvex::answerOut(const UsbSetup& setup, const QByteArray& dataOut)
{
    const ControlResult stall{Reply::Stall, {}, 0};
    const ControlResult ok{Reply::Ok, {}, int(dataOut.size())};
    const int r = setup.request;

    if (setup.requestType == VendorOut) {
        if (r == CloseFlash.request) {
            // A unit still waiting for the image's last piece does not take the version.
            if (!unitAnswers() || (m_flashInProgress && !m_lastPieceSeen))
                return stall;
            m_identity[IdentityFirmwareMajor] = char(setup.value >> 8);
            m_identity[IdentityFirmwareMinor] = char(setup.value & 0xFF);
            m_flashInProgress = false;
            m_flashedSincePlug = true;
        } else if (r == SetRelays.request) {
            const quint16 mask = quint16((setup.value & 0xFF) << 8);
            m_relays = quint16((m_relays & ~mask) | (setup.value & mask));
        } else if (r == EnterUpdaterMode.request && hasUpdaterRequests()) {
            if (setup.value == EnterUpdaterMode.value)
                m_mode = UpdaterModeByte;
            else if (setup.value == LeaveUpdaterMode.value)
                m_mode = 0;
            else
                return stall;
        } else if (r == UnitReadBytes.request) {
            const int n = setup.value;
            const int address = setup.index;
            if (n < 1 || n > PieceSize || address + n > m_memory.size())
                return stall;
            // The programmer takes the command even when no unit answers; the reply then never comes.
            if (unitAnswers()) {
                m_shortReply = m_memory.mid(address, n);
                setPending(Pending::ShortReply);
            }
        } else if (r == UnitReadBlock.request) {
            if (unitAnswers()) {
                m_blockCount = int(m_memory.size() / PageSize);
                m_blockIndex = 0;
                prepareBlock();
            }
        } else {
            return stall;
        }
        return ok;
    }

    if (setup.requestType == ClassOut) {
        if (r >= WritePagePiece.request && r < WritePagePiece.request + PiecesPerPage)
            return writePagePiece(setup, dataOut);
        if (r >= FirmwarePiece.request && r < FirmwarePiece.request + PiecesPerPage)
            return writeFirmwarePiece(setup, dataOut);
    }
    return stall;
}

CVirtualTarvex::ControlResult CVirtualTarvex::writePagePiece(const UsbSetup& setup, const QByteArray& dataOut)
{
    const ControlResult stall{Reply::Stall, {}, 0};
    const int piece = setup.request - WritePagePiece.request;
    const int address = setup.value;
    if (!unitAnswers() || dataOut.size() > PieceSize || address + piece * PieceSize + dataOut.size() > m_memory.size())
        return stall;
    if (piece == 0) {
        m_pageBuffer.clear();
        setPending(Pending::None);
    } else if (m_pageBuffer.size() != piece * PieceSize) {
        return stall; // a piece out of order: the unit drops it
    }
    QByteArray stored = dataOut;
    if (m_storePagesWrongly && !stored.isEmpty())
        stored[0] = char(~quint8(stored[0]));
    m_pageBuffer.append(stored);
    m_lastPagePiece[size_t(piece)] = stored;

    // The page ends with a piece marked as last, or with the fourth piece.
    if (setup.index == 0 || piece == PiecesPerPage - 1) {
        m_memory.replace(address, m_pageBuffer.size(), m_pageBuffer);
        m_pageBuffer.clear();
        setPending(Pending::PageStored);
    }
    return {Reply::Ok, {}, int(dataOut.size())};
}

CVirtualTarvex::ControlResult CVirtualTarvex::writeFirmwarePiece(const UsbSetup& setup, const QByteArray& dataOut)
{
    if (!unitAnswers())
        return {Reply::Stall, {}, 0};
    const int piece = setup.request - FirmwarePiece.request + 1; // 1 to 4
    if (!m_flashInProgress || m_flashSession != m_session) {
        m_flashInProgress = true;
        m_flashSession = m_session;
        m_flashed.clear();
        m_nextFirmwarePiece = 1;
        m_lastPieceSeen = false;
    }
    // The programmer takes the transfer either way; the unit keeps only what fits its sequence, and the
    // read-back then shows what it holds for that piece.
    if (!acceptsFirmwarePiece(piece, setup.value, int(dataOut.size()))) {
        ++m_droppedPieces;
        return {Reply::Ok, {}, int(dataOut.size())};
    }
    const int records = setup.value & 0xFF;
    const bool last = !(setup.value & 0x0100);
    m_flashed.append(dataOut.left(records * RecordSize));
    m_lastFirmwarePiece[size_t(piece - 1)] = dataOut;
    m_lastPieceSeen = last;
    if (piece == PiecesPerPage || last) {
        m_nextFirmwarePiece = 1;
        m_busyUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(0, m_flashBusyMs));
    } else {
        m_nextFirmwarePiece = piece + 1;
    }
    return {Reply::Ok, {}, int(dataOut.size())};
}

bool CVirtualTarvex::acceptsFirmwarePiece(int piece, quint16 value, int length) const
{
    if (!(statusByte() & UnitReady) || piece != m_nextFirmwarePiece || m_lastPieceSeen)
        return false;
    const int records = value & 0xFF;
    const int more = value >> 8;
    // Three records fill a 64-byte piece (with the first byte of the next record); a tail of one or two
    // records is the end of the image and carries exactly its bytes.
    if (records == 3)
        return (more == 0 || more == 1) && length == PieceSize;
    if (records == 1 || records == 2)
        return more == 0 && length == records * RecordSize;
    return false;
}

QByteArray CVirtualTarvex::exchangeStatus()
{
    QByteArray status(8, '\0');
    const bool replyShows = m_replyDelayMs >= 0 &&
                            std::chrono::steady_clock::now() - m_pendingSince >= std::chrono::milliseconds(m_replyDelayMs);
    if (m_pending != Pending::None && replyShows) {
        switch (m_pending) {
        case Pending::ShortReply:
            status[0] = char(ShortReplyReady);
            break;
        case Pending::Block:
            status[0] = char(BlockReady);
            status[ContinuationByte] = char(m_blockCount - 1 - m_blockIndex);
            break;
        case Pending::PageStored:
            status[0] = char(PageStored);
            break;
        case Pending::None:
            break;
        }
    }
    if (m_relays & (1u << RelayRemoteStarterBit))
        status[ModeByte] = char(RemoteStarterMode);
    return status;
}

quint8 CVirtualTarvex::statusByte() const
{
    quint8 status = 0;
    if (unitAnswers()) {
        status |= UnitAnswers;
        if (m_flashBusyMs >= 0 && std::chrono::steady_clock::now() >= m_busyUntil)
            status |= UnitReady;
    }
    if (m_flashedSincePlug)
        status |= UnitNotUnpluggedSinceFlash;
    if (m_statusBit4)
        status |= UnitBit4;
    if (m_mode == UpdaterModeByte)
        status |= UnitUpdaterRunning;
    return status;
}

bool CVirtualTarvex::unitAnswers() const
{
    return m_unitPlugged && (m_relays & (1u << RelayUnitPowerBit));
}

bool CVirtualTarvex::hasUpdaterRequests() const
{
    return m_productId != ProductLegacy;
}

void CVirtualTarvex::setPending(Pending pending)
{
    m_pending = pending;
    m_pendingSince = std::chrono::steady_clock::now();
}

void CVirtualTarvex::prepareBlock()
{
    m_block = m_memory.mid(m_blockIndex * PageSize, PageSize);
    setPending(Pending::Block);
}

void CVirtualTarvex::doUnplug()
{
    m_unitPlugged = false;
    m_flashedSincePlug = false;
    m_flashInProgress = false;
    m_pageBuffer.clear();
    m_shortReply.clear();
    m_block.clear();
    m_pending = Pending::None;
}

// ---- state for tests and tools ----

void CVirtualTarvex::setProgrammerInfo(const std::array<quint8, 8>& reply)
{
    QMutexLocker lock(&m_mutex);
    m_info = reply;
}

std::array<quint8, 8> CVirtualTarvex::programmerInfo() const
{
    QMutexLocker lock(&m_mutex);
    return m_info;
}

quint8 CVirtualTarvex::modeByte() const
{
    QMutexLocker lock(&m_mutex);
    return m_mode;
}

quint16 CVirtualTarvex::relays() const
{
    QMutexLocker lock(&m_mutex);
    return m_relays;
}

void CVirtualTarvex::setRelays(quint16 relays)
{
    QMutexLocker lock(&m_mutex);
    m_relays = relays;
}

void CVirtualTarvex::plugUnit(const QByteArray& identityBlock)
{
    QMutexLocker lock(&m_mutex);
    m_identity = identityBlock.left(IdentitySize);
    m_identity.resize(IdentitySize, '\0');
    m_unitPlugged = true;
    m_flashedSincePlug = false;
}

void CVirtualTarvex::unplugUnit()
{
    QMutexLocker lock(&m_mutex);
    doUnplug();
}

bool CVirtualTarvex::unitPlugged() const
{
    QMutexLocker lock(&m_mutex);
    return m_unitPlugged;
}

QByteArray CVirtualTarvex::identityBlock() const
{
    QMutexLocker lock(&m_mutex);
    return m_identity;
}

quint8 CVirtualTarvex::unitStatus() const
{
    QMutexLocker lock(&m_mutex);
    return statusByte();
}

void CVirtualTarvex::setStatusBit4(bool on)
{
    QMutexLocker lock(&m_mutex);
    m_statusBit4 = on;
}

QByteArray CVirtualTarvex::memory() const
{
    QMutexLocker lock(&m_mutex);
    return m_memory;
}

void CVirtualTarvex::setMemory(const QByteArray& bytes)
{
    QMutexLocker lock(&m_mutex);
    m_memory = bytes;
}

void CVirtualTarvex::setStorePagesWrongly(bool on)
{
    QMutexLocker lock(&m_mutex);
    m_storePagesWrongly = on;
}

void CVirtualTarvex::setReplyDelay(int ms)
{
    QMutexLocker lock(&m_mutex);
    m_replyDelayMs = ms;
}

void CVirtualTarvex::setFlashBusy(int ms)
{
    QMutexLocker lock(&m_mutex);
    m_flashBusyMs = ms;
    m_busyUntil = std::chrono::steady_clock::time_point();
}

void CVirtualTarvex::beginSession()
{
    QMutexLocker lock(&m_mutex);
    ++m_session;
}

int CVirtualTarvex::droppedFirmwarePieces() const
{
    QMutexLocker lock(&m_mutex);
    return m_droppedPieces;
}

QByteArray CVirtualTarvex::flashedRecords() const
{
    QMutexLocker lock(&m_mutex);
    return m_flashed;
}

quint16 CVirtualTarvex::unitFirmwareVersion() const
{
    QMutexLocker lock(&m_mutex);
    return quint16((quint8(m_identity[IdentityFirmwareMajor]) << 8) | quint8(m_identity[IdentityFirmwareMinor]));
}

void CVirtualTarvex::addFault(const Fault& fault)
{
    QMutexLocker lock(&m_mutex);
    m_faults.append(fault);
}

void CVirtualTarvex::clearFaults()
{
    QMutexLocker lock(&m_mutex);
    m_faults.clear();
}

QList<CVirtualTarvex::Transfer> CVirtualTarvex::transferLog() const
{
    QMutexLocker lock(&m_mutex);
    return m_log;
}

void CVirtualTarvex::clearTransferLog()
{
    QMutexLocker lock(&m_mutex);
    m_log.clear();
}

void CVirtualTarvex::setTransferObserver(std::function<void(const Transfer&)> observer)
{
    QMutexLocker lock(&m_mutex);
    m_observer = std::move(observer);
}
