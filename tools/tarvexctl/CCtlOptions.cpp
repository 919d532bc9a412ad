#include "CCtlOptions.h"

#include "CCtlOutput.h"
#include "CCtlProgrammer.h"
#include "CDataExchange.h"
#include "CEepromEncryption.h"
#include "CtlExit.h"

#include <QRegularExpression>

namespace {

// Where a bypass unit keeps its options: four words.
constexpr quint32 kOptionsAddress = 0x1F0;
constexpr int kOptionsBytes = 16;
constexpr int kOptionsWords = kOptionsBytes / 4;

} // namespace

CCtlOptions::CCtlOptions(CCtlOutput& out, CCtlProgrammer& programmer) : m_out(out), m_programmer(programmer) {}

int CCtlOptions::read(QByteArray* block, QString* unitText, int* chunks)
{
    int rc = CtlExit::TransferFailed;
    unitText->clear();
    *chunks = 0;
    const bool ended = m_programmer.runOnDevice<CDataExchange>(
        [&](CDataExchange* link, QObject* context, const CCtlWait::Done& done) {
            QObject::connect(link, &CDataExchange::emitUnitData, context,
                             [&, done](const QString& text, int continueReceive) {
                                 *unitText += text;
                                 ++*chunks;
                                 if (continueReceive == 0) {
                                     rc = CtlExit::Ok;
                                     done();
                                 }
                             });
            QObject::connect(link, &CDataExchange::emitUsbState, context, [&rc, done](CDataExchange::DataState state) {
                rc = state == CDataExchange::UnitDisconnect ? CtlExit::NoUnit : CtlExit::TransferFailed;
                done();
            });
            QMetaObject::invokeMethod(
                link, [link] { link->sendUnitCommand(CDataExchange::ReadBytes, kOptionsAddress, kOptionsBytes); },
                Qt::QueuedConnection);
        });
    if (!ended || rc != CtlExit::Ok) {
        m_out.error(QStringLiteral("reading the options failed"));
        return rc == CtlExit::Ok ? CtlExit::TransferFailed : rc;
    }
    CEepromEncryption cipher(*chunks, *unitText);
    cipher.decryptWords(kOptionsWords);
    if (!cipher.getBytes(*block, kOptionsBytes)) {
        m_out.error(QStringLiteral("the unit's option block is incomplete"));
        return CtlExit::TransferFailed;
    }
    return CtlExit::Ok;
}

int CCtlOptions::write(const QString& unitText, int chunks, const QByteArray& block)
{
    // Enciphered the way the unit's own block was read.
    CEepromEncryption cipher(chunks, unitText);
    if (!cipher.setWords(block))
        return CtlExit::UsageError;
    QString text = cipher.encryptWords(kOptionsWords);
    text.remove(QLatin1Char('<')).remove(QLatin1Char('>'));

    int rc = CtlExit::TransferFailed;
    const bool ended = m_programmer.runOnDevice<CDataExchange>(
        [&](CDataExchange* link, QObject* context, const CCtlWait::Done& done) {
            QObject::connect(link, &CDataExchange::emitUsbState, context, [&rc, done](CDataExchange::DataState state) {
                // UsbError is the state a confirmed write ends with.
                rc = state == CDataExchange::UsbError         ? CtlExit::Ok
                     : state == CDataExchange::UnitDisconnect ? CtlExit::NoUnit
                                                              : CtlExit::TransferFailed;
                done();
            });
            QObject::connect(link, &CDataExchange::emitLogText, context, [this](const QString& line) {
                if (line.contains(QLatin1String("refused")))
                    m_out.error(line);
            });
            const QString address = QStringLiteral("0x%1").arg(kOptionsAddress, 4, 16, QLatin1Char('0'));
            QMetaObject::invokeMethod(
                link, [link, text, address] { link->slotRequestRewriteEeprom(text, address); }, Qt::QueuedConnection);
        });
    if (!ended || rc != CtlExit::Ok) {
        m_out.error(QStringLiteral("writing the options failed"));
        return rc == CtlExit::Ok ? CtlExit::TransferFailed : rc;
    }
    return CtlExit::Ok;
}

int CCtlOptions::run(const QStringList& words)
{
    const QString what = words.value(0);
    QByteArray wanted;
    if (what.isEmpty())
        return m_out.usage(QStringLiteral("options needs get or set HEX"));
    if (what != QLatin1String("get") && what != QLatin1String("set"))
        return m_out.usage(QStringLiteral("options %1: not get or set").arg(what));
    if (what == QLatin1String("set") && words.size() < 2)
        return m_out.usage(QStringLiteral("options set needs the block, %1 hex digits").arg(kOptionsBytes * 2));
    const int expectedWords = what == QLatin1String("set") ? 2 : 1;
    if (words.size() > expectedWords)
        return m_out.usage(QStringLiteral("options %1: unexpected argument %2").arg(what, words.at(expectedWords)));
    if (what == QLatin1String("set")) {
        static const QRegularExpression hex(QStringLiteral("^[0-9A-Fa-f]{%1}$").arg(kOptionsBytes * 2));
        if (!hex.match(words.at(1)).hasMatch())
            return m_out.usage(QStringLiteral("options set %1: the option block is %2 hex digits")
                                   .arg(words.at(1))
                                   .arg(kOptionsBytes * 2));
        wanted = QByteArray::fromHex(words.at(1).toLatin1());
    }
    m_out.insert(QStringLiteral("action"), what);
    CCtlProgrammer::Probe found;
    if (const int rc = m_programmer.requireUnit(&found))
        return rc;
    QByteArray block;
    QString unitText;
    int chunks = 0;
    if (const int rc = read(&block, &unitText, &chunks))
        return rc;
    if (!wanted.isEmpty()) {
        if (const int rc = write(unitText, chunks, wanted))
            return rc;
        if (const int rc = read(&block, &unitText, &chunks))
            return rc;
        if (block != wanted) {
            m_out.error(QStringLiteral("the unit holds %1 after the write").arg(QString::fromLatin1(block.toHex())));
            return CtlExit::VerificationFailed;
        }
    }
    m_out.insert(QStringLiteral("block"), QString::fromLatin1(block.toHex()));
    m_out.report(QStringLiteral("options: %1").arg(QString::fromLatin1(block.toHex())));
    return CtlExit::Ok;
}
