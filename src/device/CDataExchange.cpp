#include "CDataExchange.h"

#include "CBusLease.h"
#include "CheckCode.h"
#include "CUsbBackend.h"
#include "CUsbDeviceHandle.h"
#include "HexDigit.h"
#include "UsbTypes.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <algorithm>

Q_LOGGING_CATEGORY(lcUsb, "tarvex.usb", QtInfoMsg)

using namespace Tarvex;

namespace {

// Strips what the unit data text puts around a number: "0x", separators and blanks.
QString cleanNumber(QString text)
{
    return text.remove(QStringLiteral("0x")).remove(QStringLiteral(", ")).remove(QLatin1Char(' '));
}

} // namespace

CDataExchange::CDataExchange(QObject* parent)
    : QObject(parent)
    , m_backend(CUsbBackend::installed())
    , m_nextPageTimer(new QTimer(this))
    , m_finishTimer(new QTimer(this))
{
    m_nextPageTimer->setSingleShot(true);
    m_finishTimer->setSingleShot(true);
    connect(m_nextPageTimer, &QTimer::timeout, this, &CDataExchange::slotRequestWriteEepromNext);
    connect(m_finishTimer, &QTimer::timeout, this, &CDataExchange::slotUsbFinish);
}

CDataExchange::~CDataExchange()
{
    closeTarvex();
}

void CDataExchange::openTarvex()
{
    if (!CBusLease::acquire(this, Timing::ms(Timing::Interval::BusLeaseWait))) {
        closeHandle();
        m_productId = 0;
        qCInfo(lcUsb, "programmer busy with another conversation; not opened");
        return;
    }
    searchAndOpen();
}

bool CDataExchange::tryOpenTarvex()
{
    if (!CBusLease::tryAcquire(this))
        return false;
    searchAndOpen();
    return true;
}

void CDataExchange::searchAndOpen()
{
    // Enumerate anew every time: a programmer plugged in or out since the last search must show. The
    // first programmer in bus order, then device order, wins; backends list in no promised order.
    std::vector<UsbDeviceInfo> devices = m_backend ? m_backend->devices() : std::vector<UsbDeviceInfo>{};
    std::sort(devices.begin(), devices.end(), [](const UsbDeviceInfo& a, const UsbDeviceInfo& b) {
        return a.busNumber != b.busNumber ? a.busNumber < b.busNumber : a.deviceAddress < b.deviceAddress;
    });
    closeHandle();
    m_productId = 0;
    m_openError = 0;

    for (const UsbDeviceInfo& device : devices) {
        if (m_productId != 0)
            break;
        if (device.vendorId != VendorId)
            continue;
        for (const quint16 product : Products) {
            if (device.productId == product) {
                m_productId = product;
                m_deviceHandle = m_backend->open(device, &m_openError);
                break;
            }
        }
    }
    // The lease goes with the open handle.
    if (!m_deviceHandle)
        CBusLease::release(this);
}

int CDataExchange::closeHandle()
{
    if (!m_deviceHandle)
        return 0;
    const int rc = m_deviceHandle->close();
    m_deviceHandle.reset();
    return rc;
}

int CDataExchange::closeTarvex()
{
    const int rc = closeHandle();
    CBusLease::release(this);
    return rc;
}

int CDataExchange::transfer(const TarvexRequest& r, unsigned char* data)
{
    if (!m_deviceHandle)
        return UsbResult::NoDevice;
    if (!data && r.length)
        return UsbResult::InvalidParam;
    const int rc = m_deviceHandle->controlTransfer(r.requestType, r.request, r.value, r.index, data, r.length,
                                                   unsigned(Timing::ms(r.timeout)));
    if (lcUsb().isDebugEnabled()) {
        const QByteArray bytes = (data && r.length) ? QByteArray(reinterpret_cast<const char*>(data), r.length) : QByteArray();
        qCDebug(lcUsb, "type %02x req %2u value %04x index %04x len %2u -> %d %s", r.requestType, r.request, r.value, r.index,
                r.length, rc, bytes.toHex(' ').constData());
    }
    return rc;
}

bool CDataExchange::hasUpdaterRequests() const
{
    return m_productId == ProductA || m_productId == ProductB;
}

int CDataExchange::readTarvexInfo()
{
    if (!m_deviceHandle) {
        m_tarvexStatusWord = StatusWordNotOpen;
        return -1;
    }
    if (!hasUpdaterRequests()) {
        m_tarvexStatusWord = 0;
        return -1;
    }
    std::array<quint8, 8> reply{};
    int rc = transfer(ReadProgrammerInfo, reply.data());
    // Half an answer would read as another firmware version and another serial.
    const bool shortReply = rc >= 0 && rc < int(reply.size());
    const int received = rc;
    if (shortReply)
        rc = UsbResult::IoError;
    if (rc >= 0) {
        m_tarvexInfo = reply;
        m_tarvexStatusWord = m_tarvexInfo[1] * 256 + m_tarvexInfo[2];
    }
    if (shortReply) {
        qCWarning(lcUsb, "programmer info: %d bytes instead of 8; the earlier info is kept", received);
        emit emitLogText(QStringLiteral("programmer info: %1 bytes instead of 8; ignored").arg(received));
    }
    return rc;
}

QString CDataExchange::tarvexFirmwareText() const
{
    return QStringLiteral("%1.%2").arg(m_tarvexInfo[1]).arg(m_tarvexInfo[2], 2, 10, QChar('0'));
}

QString CDataExchange::tarvexSerialText() const
{
    // Reply byte 0 is both the info byte and the third serial byte.
    const auto& b = m_tarvexInfo;
    const char serial[6] = {char(b[3]), char(b[4]), char(b[0]), char(b[5]), char(b[6]), char(b[7])};
    return serialTextWithCheck(QByteArray(serial, 6));
}

int CDataExchange::enterUpdaterMode()
{
    if (!m_deviceHandle || !hasUpdaterRequests())
        return -1;
    return transfer(EnterUpdaterMode);
}

int CDataExchange::leaveUpdaterMode()
{
    if (!m_deviceHandle || !hasUpdaterRequests())
        return -1;
    quint8 mode = 0;
    const int rc = transfer(ReadModeByte, &mode);
    if (rc > 0 && mode == UpdaterModeByte)
        transfer(LeaveUpdaterMode);
    return rc;
}

bool CDataExchange::checkUsbResult(int result)
{
    if (result >= 0)
        return true;
    m_lastUsbError = result;
    emit emitUsbState(UsbTransferFailed);
    return false;
}

QString CDataExchange::openErrorText(int openError)
{
    switch (openError) {
    case 0:
        return QString();
    case UsbResult::Access:
        return QStringLiteral("a Tarvex programmer is plugged in, but this user may not open it: install the udev rule "
                              "(the package does; from a build: sudo cmake --install build), run "
                              "\"sudo udevadm control --reload-rules && sudo udevadm trigger\", then unplug the "
                              "programmer and plug it back in");
    case UsbResult::Busy:
        return QStringLiteral("a Tarvex programmer is plugged in, but another program is using it: close that program "
                              "(another Tarvex Manager or tarvexctl), then unplug the programmer and plug it back in");
    default:
        return QStringLiteral("a Tarvex programmer is plugged in but could not be opened (USB error %1): unplug it and "
                              "plug it back in, or try another USB port")
            .arg(openError);
    }
}

void CDataExchange::openAndReadInfo()
{
    openTarvex();
    Timing::sleep(Timing::Interval::OpenSettle);
    readTarvexInfo();
    if (m_tarvexStatusWord == 0) {
        Timing::sleep(Timing::Interval::InfoRetry);
        readTarvexInfo();
    }
}

bool CDataExchange::isRemoteStarterMode()
{
    // The exchange poll owns the programmer while it runs.
    if (m_exchangePollActive)
        return false;
    openAndReadInfo();
    if (!m_deviceHandle)
        return false;
    std::array<quint8, 8> status{};
    const bool ok = checkUsbResult(transfer(ReadExchangeStatus, status.data()));
    closeTarvex();
    return ok && (status[ModeByte] & RemoteStarterMode);
}

int CDataExchange::readUnitIdentity(QByteArray* block, Timing::Interval timeout)
{
    block->fill('\0', IdentitySize);
    return transfer(ReadUnitIdentity.withTimeout(timeout), reinterpret_cast<unsigned char*>(block->data()));
}

int CDataExchange::readUnitStatus(quint8* status, Timing::Interval timeout)
{
    *status = 0;
    const int rc = transfer(ReadUnitStatus.withTimeout(timeout), status);
    // An empty reply is no status: read as a zero byte, it would say the unit is gone.
    return rc == 0 ? UsbResult::IoError : rc;
}

void CDataExchange::slotLogText(const QString& text)
{
    emit emitLogText(text);
}

// ---- unit data protocol ----

QString CDataExchange::unitDataText(const QByteArray& bytes)
{
    QStringList words;
    for (int i = 0; i + 4 <= bytes.size(); i += 4)
        words << QStringLiteral("0x") + QString::fromLatin1(bytes.mid(i, 4).toHex());
    return words.join(QStringLiteral(", "));
}

bool CDataExchange::noteUsbResult(int result)
{
    if (result >= 0)
        return true;
    m_lastUsbError = result;
    return false;
}

bool CDataExchange::log(const QString& text)
{
    QPointer<CDataExchange> self(this);
    emit emitLogText(text);
    return !self.isNull();
}

void CDataExchange::refuse(const QString& what, const QString& why)
{
    if (!log(QStringLiteral("%1 refused: %2; nothing was sent").arg(what, why)))
        return;
    emit emitUsbState(UsbTransferFailed);
}

void CDataExchange::endJob()
{
    stopExchangePoll();
    m_nextPageTimer->stop();
    m_finishTimer->stop();
    m_finishDue = false;
    m_pendingKind = 0;
    m_job = Job::None;
    closeTarvex();
}

void CDataExchange::failJob(DataState state, const QString& why)
{
    endJob();
    if (!why.isEmpty() && !log(why))
        return;
    emit emitUsbState(state);
}

void CDataExchange::sendUnitCommand(int command, quint32 address, int length)
{
    const QString what = QStringLiteral("unit command %1").arg(command);
    if (m_job != Job::None) {
        refuse(what, QStringLiteral("another unit job is under way"));
        return;
    }
    if (command != ReadBytes && command != ReadBlock) {
        refuse(what, QStringLiteral("no such command"));
        return;
    }
    if (command == ReadBytes) {
        if (length < 1 || length > PieceSize) {
            refuse(what, QStringLiteral("a read takes 1 to %1 bytes, not %2").arg(PieceSize).arg(length));
            return;
        }
        // The address travels in the 16-bit wIndex: anything larger would read somewhere else.
        if (address > 0xFFFFu || address + quint32(length) > 0x10000u) {
            refuse(what, QStringLiteral("address 0x%1 is not a unit address for %2 bytes").arg(address, 0, 16).arg(length));
            return;
        }
    }

    m_job = command == ReadBytes ? Job::ReadBytes : Job::ReadBlock;
    openTarvex();
    if (!m_deviceHandle) {
        failJob(UsbTransferFailed, QStringLiteral("unit command %1: no programmer").arg(command));
        return;
    }
    quint8 status = 0;
    if (!noteUsbResult(readUnitStatus(&status))) {
        failJob(UsbTransferFailed);
        return;
    }
    if (!(status & UnitAnswers)) {
        failJob(UnitDisconnect);
        return;
    }
    m_pollCount = 0;
    int rc;
    if (command == ReadBytes) {
        m_readLength = length;
        rc = transfer(UnitReadBytes.withValue(quint16(length)).withIndex(quint16(address)));
    } else {
        rc = transfer(UnitReadBlock);
    }
    if (!noteUsbResult(rc)) {
        failJob(UsbTransferFailed);
        return;
    }
    m_pendingKind = 1;
    closeTarvex();
    startExchangePoll();
}

CDataExchange::PieceResult CDataExchange::writeUnitPiece(int piece, quint32 address, quint16 continuation,
                                                         const quint8* data, int length)
{
    if (piece < 0 || piece >= PiecesPerPage || length < 0 || length > PieceSize || (length > 0 && !data) ||
        address > 0xFFFFu) {
        qCWarning(lcUsb, "page piece %d with %d bytes at 0x%x refused; nothing was sent", piece, length, address);
        return PieceResult::Refused;
    }
    openTarvex();
    if (!m_deviceHandle)
        return PieceResult::NoProgrammer;
    quint8 status = 0;
    if (!noteUsbResult(readUnitStatus(&status))) {
        closeTarvex();
        return PieceResult::TransferFailed;
    }
    if (!(status & UnitAnswers)) {
        closeTarvex();
        return PieceResult::UnitAbsent;
    }
    m_pollCount = 0;
    std::array<quint8, PieceSize> out{};
    std::copy_n(data, length, out.begin());
    const int sent = transfer(WritePagePiece.withRequest(quint8(WritePagePiece.request + piece))
                                  .withValue(quint16(address))
                                  .withIndex(continuation)
                                  .withLength(quint16(length)),
                              out.data());
    std::array<quint8, PieceSize> back{};
    const int readBack = transfer(
        ReadBackPagePiece.withRequest(quint8(ReadBackPagePiece.request + piece)).withLength(quint16(length)), back.data());
    closeTarvex();
    if (!noteUsbResult(sent) || !noteUsbResult(readBack) || sent != length)
        return PieceResult::TransferFailed;
    if (readBack != length || !std::equal(out.begin(), out.begin() + length, back.begin()))
        return PieceResult::ReadBackDiffers;
    m_pendingKind = 1;
    startExchangePoll();
    return PieceResult::Sent;
}

bool CDataExchange::fetchUnitReply(int kind, int length, QString* text)
{
    openTarvex();
    if (!m_deviceHandle)
        return false;
    bool ok = false;
    if (kind == ShortReply) {
        QByteArray buffer(PieceSize, '\0');
        const int rc = transfer(FetchShortReply.withLength(quint16(qBound(0, length, PieceSize))),
                                reinterpret_cast<unsigned char*>(buffer.data()));
        // A reply cut short would pass zeros off as the unit's bytes.
        ok = noteUsbResult(rc) && rc == length;
        if (ok)
            *text = unitDataText(buffer);
    } else if (kind == BlockReply) {
        QByteArray block(PageSize, '\0');
        ok = true;
        for (int q = 0; q < BlockQuarters; ++q) {
            // Every quarter is asked for, as the programmer expects; one that failed spoils the block.
            const int rc = transfer(FetchBlockQuarter.withRequest(quint8(FetchBlockQuarter.request + q)),
                                    reinterpret_cast<unsigned char*>(block.data() + q * PieceSize));
            ok = noteUsbResult(rc) && rc == PieceSize && ok;
        }
        if (ok)
            *text = unitDataText(block);
    }
    closeTarvex();
    return ok;
}

void CDataExchange::startExchangePoll()
{
    if (m_exchangePollActive)
        return;
    m_pollsWithoutProgrammer = 0;
    m_exchangePoll = new QTimer(this);
    connect(m_exchangePoll, &QTimer::timeout, this, &CDataExchange::slotTimer5Timeout);
    m_exchangePoll->start(Timing::ms(Timing::Interval::ExchangePollPeriod));
    m_exchangePollActive = true;
}

void CDataExchange::stopExchangePoll()
{
    if (!m_exchangePollActive)
        return;
    // Often called from the timer's own timeout: stop it now, let it go once the event is over.
    m_exchangePoll->stop();
    disconnect(m_exchangePoll, nullptr, this, nullptr);
    m_exchangePoll->deleteLater();
    m_exchangePoll = nullptr;
    m_exchangePollActive = false;
}

CDataExchange::StatusRead CDataExchange::readExchangeStatusOnce(std::array<quint8, 8>* status)
{
    openAndReadInfo();
    if (!m_deviceHandle)
        return StatusRead::NoProgrammer;
    status->fill(0);
    const bool ok = noteUsbResult(transfer(ReadExchangeStatus, status->data()));
    closeTarvex();
    return ok ? StatusRead::Read : StatusRead::Failed;
}

void CDataExchange::slotTimer5Timeout()
{
    if (m_job == Job::None) {
        stopExchangePoll();
        return;
    }
    Timing::sleep(Timing::Interval::ExchangePollSettle);
    std::array<quint8, 8> status{};
    switch (readExchangeStatusOnce(&status)) {
    case StatusRead::NoProgrammer:
        // The programmer may come back within the poll's limit; after that the job is lost.
        if (++m_pollsWithoutProgrammer > MaxPollsWithoutReply)
            failJob(UsbTransferFailed, QStringLiteral("unit job stopped: the programmer is gone"));
        return;
    case StatusRead::Failed:
        failJob(UsbTransferFailed);
        return;
    case StatusRead::Read:
        m_pollsWithoutProgrammer = 0;
        pollStatus(status);
        return;
    }
}

void CDataExchange::pollStatus(const std::array<quint8, 8>& status)
{
    if (m_pendingKind == 1) {
        if (m_job == Job::ReadBlock && (status[0] & BlockReady)) {
            const int continuation = status[ContinuationByte];
            if (!log(QStringLiteral("continueReceive = %1").arg(continuation)))
                return;
            QString text;
            if (!fetchUnitReply(BlockReply, 0, &text)) {
                failJob(UsbTransferFailed);
                return;
            }
            if (continuation == 0)
                endJob();
            else
                m_pollCount = 0; // each block has the poll's whole limit
            emit emitUnitData(text, continuation);
            return;
        }
        if (m_job == Job::ReadBytes && (status[0] & ShortReplyReady)) {
            QString text;
            if (!fetchUnitReply(ShortReply, m_readLength, &text)) {
                failJob(UsbTransferFailed);
                return;
            }
            endJob();
            emit emitUnitData(text, 0);
            return;
        }
        if (m_job == Job::Write && (status[0] & PageStored)) {
            stopExchangePoll();
            m_pageConfirmed = true;
            if (m_writeRemaining != 0)
                return;
            QPointer<CDataExchange> self(this);
            emit emitSendingCompleted();
            // The wait after the last page ran out before the unit confirmed it: the write ends now.
            if (self && m_job == Job::Write && m_finishDue) {
                endJob();
                emit emitUsbState(UsbError);
            }
            return;
        }
    }
    if (++m_pollCount > MaxPollsWithoutReply)
        failJob(ReceivedError);
}

void CDataExchange::slotRequestRewriteEeprom(const QString& data, const QString& address)
{
    const QString what = QStringLiteral("unit write");
    if (m_job != Job::None) {
        refuse(what, QStringLiteral("another unit job is under way"));
        return;
    }
    // Everything is checked before the first byte goes out: a unit must never receive bytes the caller
    // did not mean, nor half of what it meant.
    if (data.trimmed().isEmpty()) {
        refuse(what, QStringLiteral("no data"));
        return;
    }
    const QStringList parts = data.split(QStringLiteral(", "));
    if (parts.size() > WriteBufferWords) {
        refuse(what, QStringLiteral("%1 words, more than the %2 a write can hold").arg(parts.size()).arg(WriteBufferWords));
        return;
    }
    QByteArray buffer;
    buffer.reserve(int(parts.size()) * 4);
    for (int i = 0; i < parts.size(); ++i) {
        QString word = cleanNumber(parts[i]);
        if (!isHexText(word) || word.size() > 8) {
            refuse(what, QStringLiteral("word %1 \"%2\" is not a 32-bit hexadecimal word").arg(i + 1).arg(parts[i]));
            return;
        }
        word = word.rightJustified(8, QLatin1Char('0'));
        buffer += QByteArray::fromHex(word.toLatin1());
    }
    const QString cleanAddress = cleanNumber(address);
    bool ok = false;
    const uint start = cleanAddress.toUInt(&ok, 16);
    // The address travels in a 16-bit field: anything beyond it would land somewhere else.
    if (!ok || !isHexText(cleanAddress) || start + uint(buffer.size()) > 0x10000u) {
        refuse(what, QStringLiteral("address \"%1\" is not a unit address for %2 bytes").arg(address).arg(buffer.size()));
        return;
    }
    m_job = Job::Write;
    m_writeBuffer = buffer;
    m_writeRemaining = int(buffer.size());
    m_finishDue = false;
    writeUnitPage(0, start);
}

void CDataExchange::writeUnitPage(int offset, quint32 address)
{
    if (m_job != Job::Write)
        return;
    const auto* p = reinterpret_cast<const quint8*>(m_writeBuffer.constData()) + offset;
    const int remaining = m_writeRemaining;
    m_pageConfirmed = false;

    // A page is up to four pieces: every one but the last of the write says more follow (wIndex 0x100).
    // After a fourth piece that says so, the next page starts 256 bytes on.
    int piece = 0;
    int sent = 0;
    bool lastOfWrite = false;
    while (piece < PiecesPerPage) {
        const int left = remaining - sent;
        lastOfWrite = left <= PieceSize;
        const int length = lastOfWrite ? left : PieceSize;
        const PieceResult result = writeUnitPiece(piece, address, lastOfWrite ? 0 : 0x100, p + sent, length);
        switch (result) {
        case PieceResult::Sent:
            break;
        case PieceResult::Refused:
        case PieceResult::NoProgrammer:
        case PieceResult::TransferFailed:
            failJob(UsbTransferFailed, QStringLiteral("unit write stopped at 0x%1: %2; %3 bytes not written")
                                           .arg(address + quint32(sent), 0, 16)
                                           .arg(result == PieceResult::NoProgrammer ? QStringLiteral("no programmer")
                                                                                   : QStringLiteral("transfer failed"))
                                           .arg(remaining - sent));
            return;
        case PieceResult::UnitAbsent:
            failJob(UnitDisconnect, QStringLiteral("unit write stopped at 0x%1: the unit does not answer; %2 bytes not written")
                                        .arg(address + quint32(sent), 0, 16)
                                        .arg(remaining - sent));
            return;
        case PieceResult::ReadBackDiffers:
            failJob(ReceivedError, QStringLiteral("unit write stopped at 0x%1: the piece read back differs")
                                       .arg(address + quint32(sent), 0, 16));
            return;
        }
        sent += length;
        ++piece;
        if (lastOfWrite)
            break;
    }

    if (lastOfWrite) {
        m_writeRemaining = 0;
        m_writeOffset = offset;
        m_writeAddress = address;
        m_finishTimer->start(Timing::ms(Timing::Interval::WriteFinishWait));
    } else {
        m_writeRemaining = remaining - PageSize;
        m_writeOffset = offset + PageSize;
        m_writeAddress = address + PageSize;
        m_nextPageTimer->start(Timing::ms(Timing::Interval::NextPageWait));
    }
}

void CDataExchange::slotRequestWriteEepromNext()
{
    if (m_job != Job::Write)
        return;
    if (m_exchangePollActive) {
        m_nextPageTimer->start(Timing::ms(Timing::Interval::NextPageRetry));
        return;
    }
    std::array<quint8, 8> status{};
    switch (readExchangeStatusOnce(&status)) {
    case StatusRead::NoProgrammer:
        failJob(UsbTransferFailed, QStringLiteral("unit write stopped: no programmer; %1 bytes not written").arg(m_writeRemaining));
        return;
    case StatusRead::Failed:
        failJob(UsbTransferFailed, QStringLiteral("unit write stopped: the exchange status could not be read; %1 bytes not written")
                                       .arg(m_writeRemaining));
        return;
    case StatusRead::Read:
        break;
    }
    if (!(status[0] & PageStored)) {
        failJob(ReceivedError, QStringLiteral("unit write stopped: the last page was not confirmed; %1 bytes not written")
                                   .arg(m_writeRemaining));
        return;
    }
    writeUnitPage(m_writeOffset, m_writeAddress);
}

void CDataExchange::slotUsbFinish()
{
    if (m_job != Job::Write)
        return;
    // State 5 tells the receiver that the unit holds what was sent: only once it has said so.
    if (!m_pageConfirmed) {
        m_finishDue = true;
        return;
    }
    endJob();
    emit emitUsbState(UsbError);
}

void CDataExchange::slotRequestEepromFile(const QString& method)
{
    if (method == QLatin1String("POST"))
        sendUnitCommand(ReadBlock);
}
