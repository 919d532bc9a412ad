#include "CManageEeprom.h"

#include "CEepromEncryption.h"
#include "CTextCipher.h"

#include <QCryptographicHash>
#include <QPointer>
#include <QRegularExpression>

namespace {

constexpr int ReadWholeMemory = CDataExchange::ReadBlock;

QString md5Text(const QString& text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toLatin1(), QCryptographicHash::Md5).toHex());
}

QString withoutBrackets(QString text)
{
    return text.remove(QLatin1Char('<')).remove(QLatin1Char('>'));
}

// A word as the unit write takes it: up to eight hexadecimal digits, "0x" in front or not.
bool isWord(const QString& text)
{
    static const QRegularExpression word(QStringLiteral("^\\s*(0[xX])?[0-9a-fA-F]{1,8}\\s*$"));
    return word.match(text).hasMatch();
}

} // namespace

CManageEeprom::CManageEeprom(QObject* parent)
    : QObject(parent)
{
    // Made here, not with the exchange object: a record may come before any read has created one.
    connect(this, &CManageEeprom::emitProgrammingEeprom, this, &CManageEeprom::slotProgrammingEeprom);
}

CManageEeprom::~CManageEeprom() = default;

QString CManageEeprom::recordText(int blockCount, const QString& payload)
{
    return QStringLiteral("[<Data>;<0x00>;<%1>;<%2>;%3]").arg(blockCount).arg(md5Text(payload), payload);
}

bool CManageEeprom::exchangeReady(const QString& what)
{
    if (m_exchange && m_exchange->isBusy()) {
        // A second request would be refused by the exchange, and its refusal would end the one under way.
        emit emitLogText(QStringLiteral("%1 refused: a unit transfer is under way").arg(what));
        return false;
    }
    if (m_exchange)
        return true;
    m_exchange = new CDataExchange(this);
    // The programmer is found and its info read, then let go: held open, it would keep the detection
    // poll off the bus between jobs. Each job opens it again.
    m_exchange->openTarvex();
    if (m_exchange->deviceHandle())
        m_exchange->readTarvexInfo();
    m_exchange->closeTarvex();
    connect(m_exchange, &CDataExchange::emitUnitData, this, &CManageEeprom::slotUnitData);
    connect(m_exchange, &CDataExchange::emitUsbState, this, &CManageEeprom::slotUsbState);
    connect(m_exchange, &CDataExchange::emitLogText, this, &CManageEeprom::slotLogText);
    return true;
}

void CManageEeprom::releaseExchange()
{
    if (!m_exchange)
        return;
    disconnect(m_exchange, nullptr, this, nullptr);
    // It may be the sender of the signal being handled.
    m_exchange->deleteLater();
    m_exchange = nullptr;
}

void CManageEeprom::getEepromData()
{
    if (!exchangeReady(QStringLiteral("unit data read")))
        return;
    m_retryCount = 0;
    startRead();
}

void CManageEeprom::startRead()
{
    m_collected.clear();
    m_requestKind = ReadWholeMemory;
    m_blockCount = 1;
    m_exchange->sendUnitCommand(CDataExchange::ReadBlock);
}

void CManageEeprom::slotUnitData(const QString& data, int continueReceive)
{
    m_collected += QLatin1Char('<') + CTextCipher().encryptText(data) + QLatin1Char('>');
    if (continueReceive != 0) {
        m_collected += QLatin1Char(';');
        ++m_blockCount;
        return;
    }
    if (m_requestKind != ReadWholeMemory)
        return;
    // A single block is read a second time before it is believed.
    if (m_blockCount == 1 && m_retryCount < 1) {
        ++m_retryCount;
        if (exchangeReady(QStringLiteral("unit data re-read")))
            startRead();
        return;
    }
    m_requestKind = 0;
    emit emitSendEeprom(recordText(m_blockCount, m_collected));
}

void CManageEeprom::setEepromData(const QString& text)
{
    QString copy = text;
    const int end = copy.indexOf(QLatin1Char(']'));
    if (end >= 0)
        copy.truncate(end + 1);
    copy.remove(QLatin1Char('[')).remove(QLatin1Char(']'));
    const QStringList fields = copy.split(QLatin1Char(';'));

    const bool flashData = text.contains(QLatin1String("<flashdata>"), Qt::CaseInsensitive);
    const bool data = flashData || text.contains(QLatin1String("<data>"), Qt::CaseInsensitive);
    // A record for the unit while a transfer runs is refused whole: the running write keeps its own
    // kind (data, or data followed by flash data) to its end.
    if (data && m_exchange && m_exchange->isBusy()) {
        emit emitLogText(QStringLiteral("unit data record refused: a unit transfer is under way"));
        return;
    }
    m_isFlashData = false;
    if (flashData) {
        m_isFlashData = true;
        m_flashDataText = text;
        unpack(fields);
    } else if (text.contains(QLatin1String("<data>"), Qt::CaseInsensitive)) {
        unpack(fields);
    } else if (text.contains(QLatin1String("Message"), Qt::CaseInsensitive)) {
        emit emitMessageFromServer(fields.size() > 1 ? withoutBrackets(fields.at(1)) : QString());
    } else {
        emit emitDataError(UnknownRecord);
    }
}

void CManageEeprom::unpack(const QStringList& fields)
{
    auto reject = [this](const QString& why) {
        QPointer<CManageEeprom> self(this);
        emit emitLogText(QStringLiteral("record rejected: %1").arg(why));
        if (self)
            emit emitManageEepromState(RecordRejected);
    };
    if (fields.size() < 5) {
        reject(QStringLiteral("%1 fields, a record has at least 5").arg(fields.size()));
        return;
    }
    m_unitDataText.clear();
    bool countRead = false;
    const int blockCount = withoutBrackets(fields.at(2)).trimmed().toInt(&countRead, 10);
    // More words than one write can hold could never be written whole.
    if (countRead && blockCount > CDataExchange::WriteBufferWords / WordsPerBlock) {
        reject(QStringLiteral("%1 blocks, more than one write holds").arg(blockCount));
        return;
    }
    const int blocks = countRead ? qMax(0, blockCount) : 0;

    const CTextCipher cipher;
    QString checkText;
    QString unitData;
    for (int i = 4; i < fields.size() && i - 4 < blocks; ++i) {
        checkText += fields.at(i) + QLatin1Char(';');
        unitData += cipher.decryptText(withoutBrackets(fields.at(i))) + QStringLiteral(", ");
    }
    checkText.chop(1);
    unitData.chop(2);
    m_unitDataText = unitData;

    // The check copy: the words deciphered.
    CEepromEncryption check(blocks, unitData);
    QString plain = check.decryptBlocks();
    plain.replace(QLatin1Char(';'), QLatin1Char(','));
    const QStringList words = withoutBrackets(plain).split(QLatin1Char(','));
    if (words.size() <= MarkerWordIndex) {
        emit emitDataError(TooFewWords);
        return;
    }
    QString marker = words.at(MarkerWordIndex);
    marker.remove(QLatin1Char(' '));
    if (marker != QLatin1String("0x00000001") && marker != QLatin1String("0x00000002")) {
        reject(QStringLiteral("marker word \"%1\"").arg(marker.left(16)));
        return;
    }
    if (md5Text(checkText) != withoutBrackets(fields.at(3)).trimmed()) {
        reject(QStringLiteral("the payload's digest differs"));
        return;
    }
    // What goes to the unit must be what the unit write takes, whole: nothing is written otherwise.
    const QStringList unitWords = unitData.split(QStringLiteral(", "));
    if (unitWords.size() > CDataExchange::WriteBufferWords) {
        reject(QStringLiteral("%1 words, more than one write holds").arg(unitWords.size()));
        return;
    }
    for (const QString& word : unitWords) {
        if (!isWord(word)) {
            reject(QStringLiteral("\"%1\" is not a 32-bit word").arg(word.left(16)));
            return;
        }
    }
    if (fields.at(0).contains(QLatin1String("Data"), Qt::CaseInsensitive)) {
        QString address = withoutBrackets(fields.at(1));
        address.remove(QLatin1Char(' '));
        emit emitProgrammingEeprom(m_unitDataText, address);
    }
}

void CManageEeprom::slotProgrammingEeprom(const QString& eeprom, const QString& address)
{
    if (!exchangeReady(QStringLiteral("unit data write")))
        return;
    QPointer<CManageEeprom> self(this);
    emit emitManageEepromState(Programming);
    if (self && m_exchange)
        m_exchange->slotRequestRewriteEeprom(eeprom, address);
}

void CManageEeprom::slotUsbState(CDataExchange::DataState state)
{
    switch (state) {
    case CDataExchange::UsbError:
        if (!m_isFlashData)
            emit emitManageEepromState(Programmed);
        else
            emit emitSetFlashData(m_flashDataText);
        break;
    case CDataExchange::UnitDisconnect:
        emit emitManageEepromState(UnitLost);
        break;
    case CDataExchange::ReceivedError:
        // The unit's reply never came or did not read back: the transfer failed, and the other side must
        // hear it rather than wait.
        m_requestKind = 0;
        emit emitManageEepromState(RecordRejected);
        break;
    case CDataExchange::UsbTransferFailed:
        m_requestKind = 0;
        releaseExchange();
        emit emitManageEepromState(UsbFailed);
        break;
    default:
        break;
    }
}

void CManageEeprom::slotLogText(const QString& text)
{
    emit emitLogText(text);
}
