// The unit command and data protocol of CDataExchange, on the virtual programmer, with the wire
// traffic asserted from its transfer log.
#include "CDataExchange.h"
#include "CDeviceThread.h"
#include "TestSupport.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

using namespace Tarvex;
using DataState = CDataExchange::DataState;

namespace {

// Factor that every timed test hands to ScaledTime. The two tests that call the exchange directly
// and wait on nothing create no ScaledTime.
constexpr double kScale = 0.01;

// Only the unit traffic: the programmer-info reads that every poll makes are left out.
QStringList unitTraffic(const VirtualProgrammer& vp)
{
    // Log lines read as request type, request, two four-digit hex fields and a decimal length, as
    // the expected lists below show.
    QStringList lines;
    for (const QString& line : vp.log()) {
        // The trailing space matches request 31 exactly, so a line such as "c0 3 0000 0000 1" is
        // kept.
        if (!line.startsWith(QLatin1String("c0 31 ")))
            lines << line;
    }
    return lines;
}

// Collects the first argument of each recorded emission in order. Reading it back as DataState
// works only because initTestCase registers the type.
QList<DataState> states(const QSignalSpy& spy)
{
    QList<DataState> list;
    for (const auto& args : spy)
        list << args.at(0).value<DataState>();
    return list;
}

// Expected texts are built with the exchange's own formatter, so the tests check which bytes
// arrive and not how words are spelled.
QString wordsText(const QByteArray& bytes)
{
    return CDataExchange::unitDataText(bytes);
}

} // namespace

// Qt Test runs each private slot as a case. Each _data slot supplies the rows that the slot of the
// same name fetches with QFETCH.
class TestUnitProtocol : public QObject
{
    Q_OBJECT

private slots:
    // QSignalSpy stores arguments as QVariant, so DataState must be a registered metatype before
    // any spy on emitUsbState records it.
    void initTestCase() { qRegisterMetaType<DataState>(); }

    void shortReadGivesSixteenWords();
    void wholeMemoryArrivesBlockByBlock_data();
    void wholeMemoryArrivesBlockByBlock();
    void unitAbsentGivesUnitDisconnect();
    void sixPollsWithoutReplyGiveOneReceivedError();
    void failedStatusReadStopsThePoll();

    void writeSendsPages_data();
    void writeSendsPages();
    void writeThenReadBack();
    void badWriteIsRefusedBeforeAnythingIsSent_data();
    void badWriteIsRefusedBeforeAnythingIsSent();

    void writeOutcome_data();
    void writeOutcome();
    void secondJobIsRefused_data();
    void secondJobIsRefused();
    void nextJobFromTheOutcome();
    void receiverDeletesTheExchange_data();
    void receiverDeletesTheExchange();
    void programmerLostMidPoll();
    void badReadIsRefused_data();
    void badReadIsRefused();
    void badPieceIsRefused();
    void shortProgrammerInfoIsRefused();
    void onTheDeviceThread();
};

// A short read is answered by one emitUnitData call with continuation 0, and the poll has ended by
// then.
void TestUnitProtocol::shortReadGivesSixteenWords()
{
    ScaledTime time(kScale);
    VirtualProgrammer vp;
    CDataExchange link;
    QSignalSpy data(&link, &CDataExchange::emitUnitData);
    link.sendUnitCommand(CDataExchange::ReadBytes, 0x1F0, 16);
    // The command has already gone out and the poll is armed before sendUnitCommand returns. The
    // reply itself comes later from the event loop.
    QVERIFY(link.isExchangePollActive());
    QTRY_COMPARE(data.count(), 1);

    // The reply text always covers 64 bytes. Here that is the 16 read bytes plus 48 zero bytes, so
    // 4 memory words are followed by 12 zero words, 16 in all.
    QByteArray expected = vp.tarvex().memory().mid(0x1F0, 16);
    expected.resize(64, '\0');
    const QString text = data.at(0).at(0).toString();
    QCOMPARE(text, wordsText(expected));
    QCOMPARE(text.split(", ").size(), 16);
    QVERIFY(text.endsWith(", 0x00000000"));
    QCOMPARE(data.at(0).at(1).toInt(), 0);
    QVERIFY(!link.isExchangePollActive());
    // Four lines: the one-byte probe, the command (length 16 as 0010, address 0x1F0 as 01f0), an
    // eight-byte read and a 16-byte fetch.
    QCOMPARE(unitTraffic(vp),
             (QStringList{"c0 3 0000 0000 1", "40 7 0010 01f0 0", "c0 10 0008 0000 8", "c0 11 0000 0000 16"}));
}

// Memory is filled with exactly the given number of blocks, so the read must end on its own after
// the last one.
void TestUnitProtocol::wholeMemoryArrivesBlockByBlock_data()
{
    QTest::addColumn<int>("blocks");
    QTest::addColumn<int>("replyDelayMs");
    QTest::newRow("3 blocks") << 3 << 0;
    QTest::newRow("7 blocks") << 7 << 0;
    // Each block takes several polls to show; the poll's limit counts from the block before.
    QTest::newRow("16 blocks, slow unit") << 16 << 20;
}

// Each block arrives as one emitUnitData call with 64 words and a continuation count that falls to
// 0 on the last block.
void TestUnitProtocol::wholeMemoryArrivesBlockByBlock()
{
    QFETCH(int, blocks);
    QFETCH(int, replyDelayMs);
    ScaledTime time(kScale);
    VirtualProgrammer vp;
    vp.tarvex().setMemory(CVirtualTarvex::sampleMemory(blocks * PageSize));
    vp.tarvex().setReplyDelay(replyDelayMs);
    CDataExchange link;
    QSignalSpy data(&link, &CDataExchange::emitUnitData);
    QSignalSpy state(&link, &CDataExchange::emitUsbState);
    QSignalSpy log(&link, &CDataExchange::emitLogText);
    // "GET" starts nothing and leaves the wire untouched; only "POST" starts the whole-memory
    // read.
    link.slotRequestEepromFile("GET");
    QVERIFY(vp.log().isEmpty());
    link.slotRequestEepromFile("POST");
    // The long timeout covers the slow row, where every block needs several polls of a unit that
    // waits 20 per reply.
    QTRY_COMPARE_WITH_TIMEOUT(data.count(), blocks, 20000);
    QTRY_VERIFY(!link.isExchangePollActive());
    // A successful read emits no state at all; its outcome is the data signals.
    QCOMPARE(state.count(), 0);

    QString all;
    for (int block = 0; block < blocks; ++block) {
        // With 3 blocks, continuation reads 2, 1, 0 for blocks 0, 1, 2. The matching log line
        // carries the same number.
        const int continuation = blocks - 1 - block;
        QCOMPARE(data.at(block).at(1).toInt(), continuation);
        QCOMPARE(data.at(block).at(0).toString().split(", ").size(), 64);
        // Joining the block texts with ", " must rebuild the text of the whole memory, so no word
        // may be lost or doubled.
        all += (block ? ", " : "") + data.at(block).at(0).toString();
        QCOMPARE(log.at(block).at(0).toString(), QStringLiteral("continueReceive = %1").arg(continuation));
    }
    QCOMPARE(all, wordsText(vp.tarvex().memory()));
    // The request three past FetchBlockQuarter is fetched once per block.
    QCOMPARE(vp.count(FetchBlockQuarter.request + 3), blocks);
    // Only an immediate reply makes one status read per block. A delayed unit needs extra polls,
    // so that count is not fixed.
    if (replyDelayMs == 0)
        QCOMPARE(vp.count(ReadExchangeStatus.request), blocks);
    QVERIFY(!link.isBusy());
}

void TestUnitProtocol::unitAbsentGivesUnitDisconnect()
{
    ScaledTime time(kScale);
    // Built with false as its second argument. The test expects the probe alone to decide that the
    // unit is absent.
    VirtualProgrammer vp{0x4605, false};
    CDataExchange link;
    QSignalSpy state(&link, &CDataExchange::emitUsbState);
    link.sendUnitCommand(CDataExchange::ReadBytes, 0, 4);
    // UnitDisconnect arrives synchronously, before sendUnitCommand returns, so no QTRY is needed.
    QCOMPARE(states(state), QList<DataState>{CDataExchange::UnitDisconnect});
    QVERIFY(!link.isExchangePollActive());
    // Only the probe reached the wire; the read command itself was never sent.
    QCOMPARE(vp.log(), QStringList{"c0 3 0000 0000 1"});

    // A write meets the same probe and fails the same way, with no page piece written.
    link.slotRequestRewriteEeprom("0x01020304", "0x10");
    QCOMPARE(states(state), (QList<DataState>{CDataExchange::UnitDisconnect, CDataExchange::UnitDisconnect}));
    QCOMPARE(vp.count(WritePagePiece.request), 0);
    QVERIFY(!link.isExchangePollActive());
    QVERIFY(!link.isBusy());
}

void TestUnitProtocol::sixPollsWithoutReplyGiveOneReceivedError()
{
    ScaledTime time(kScale);
    VirtualProgrammer vp;
    // A negative delay makes the unit never answer.
    vp.tarvex().setReplyDelay(-1);
    CDataExchange link;
    QSignalSpy state(&link, &CDataExchange::emitUsbState);
    QSignalSpy data(&link, &CDataExchange::emitUnitData);
    link.sendUnitCommand(CDataExchange::ReadBytes, 0x20, 8);
    QTRY_VERIFY(!link.isExchangePollActive());
    QCOMPARE(states(state), QList<DataState>{CDataExchange::ReceivedError});
    // The poll gives up after exactly six status reads and reports one ReceivedError.
    QCOMPARE(vp.count(ReadExchangeStatus.request), 6);
    // Ten more poll periods pass without a seventh read or a second state, which shows the poll
    // timer is stopped and not merely quiet.
    QTest::qWait(10 * Timing::ms(Timing::Interval::ExchangePollPeriod));
    QCOMPARE(vp.count(ReadExchangeStatus.request), 6);
    QCOMPARE(state.count(), 1);
    QCOMPARE(data.count(), 0);
}

void TestUnitProtocol::failedStatusReadStopsThePoll()
{
    ScaledTime time(kScale);
    VirtualProgrammer vp;
    // The stalled status read ends the poll at once with UsbTransferFailed. No reply fetch
    // follows, and lastUsbError keeps the transfer's code.
    vp.tarvex().addFault({ReadExchangeStatus.request, VendorIn, CVirtualTarvex::FaultAction::Stall, 0, 1});
    CDataExchange link;
    QSignalSpy state(&link, &CDataExchange::emitUsbState);
    link.sendUnitCommand(CDataExchange::ReadBytes, 0x20, 8);
    QTRY_VERIFY(!link.isExchangePollActive());
    QCOMPARE(states(state), QList<DataState>{CDataExchange::UsbTransferFailed});
    QCOMPARE(link.lastUsbError(), -9);
    QCOMPARE(vp.count(FetchShortReply.request), 0);
}

// Each row gives the text handed to the exchange, the address text, the bytes that must go out and
// the class-out requests in order.
void TestUnitProtocol::writeSendsPages_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("pieces"); // write requests only, in order

    // Word i is seed times 0x01010101 plus i times 0x00020406. For seed 0x11, word 0 is 0x11111111
    // and word 1 is 0x11131517.
    auto words = [](int n, int seed) {
        QStringList list;
        QByteArray bytes;
        for (int i = 0; i < n; ++i) {
            const quint32 w = quint32(seed) * 0x01010101u + quint32(i) * 0x00020406u;
            // The word is printed as eight zero-padded hex digits, which is the form the parser
            // must accept.
            list << QStringLiteral("0x%1").arg(w, 8, 16, QChar('0'));
            // Most significant byte first, the order in which the bytes are expected on the wire.
            for (int b = 3; b >= 0; --b)
                bytes += char((w >> (8 * b)) & 0xFF);
        }
        return std::make_pair(list.join(", "), bytes);
    };

    auto [t4, b4] = words(4, 0x11);
    // One piece of 16 bytes: request 32, address 0x10 as 0010, length 16.
    QTest::newRow("4 words: one short piece") << t4 << "0x10" << b4 << QStringList{"20 32 0010 0000 16"};
    auto [t64, b64] = words(64, 0x22);
    // A full page goes as four 64-byte pieces on requests 32 to 35 at the same page address. The
    // third field is 0000 only on the write's last piece.
    QTest::newRow("exactly 256 bytes") << t64 << "0x100" << b64
                                       << QStringList{"20 32 0100 0100 64", "20 33 0100 0100 64", "20 34 0100 0100 64",
                                                      "20 35 0100 0000 64"};
    auto [t75, b75] = words(75, 0x33);
    // 300 bytes are 256 in the first page plus 44 in a second page, which restarts at request 32
    // with address 0x100.
    QTest::newRow("300 bytes: a page, then the rest")
        << t75 << "0x00" << b75
        << QStringList{"20 32 0000 0100 64", "20 33 0000 0100 64", "20 34 0000 0100 64", "20 35 0000 0100 64",
                       "20 32 0100 0000 44"};
    // "0x5" becomes 00000005 and "0x1234" becomes 00001234, so each word still fills four bytes.
    QTest::newRow("short words are zero-padded on the left")
        << "0x5, 0x1234, 0xabcdef01" << "0x01F0" << QByteArray::fromHex("0000000500001234abcdef01")
        << QStringList{"20 32 01f0 0000 12"};
}

void TestUnitProtocol::writeSendsPages()
{
    QFETCH(QString, text);
    QFETCH(QString, address);
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, pieces);

    ScaledTime time(kScale);
    VirtualProgrammer vp;
    const QByteArray before = vp.tarvex().memory();
    CDataExchange link;
    QSignalSpy state(&link, &CDataExchange::emitUsbState);
    QSignalSpy completed(&link, &CDataExchange::emitSendingCompleted);
    QElapsedTimer clock;
    clock.start();
    link.slotRequestRewriteEeprom(text, address);
    // The one state the write ends with is awaited; the spies for the other signals are checked
    // after it.
    QTRY_COMPARE_WITH_TIMEOUT(state.count(), 1, 5000);
    const qint64 elapsed = clock.elapsed();
    // UsbError is the state a finished write reports, and writeOutcome's "whole" row expects the
    // same.
    QCOMPARE(states(state), QList<DataState>{CDataExchange::UsbError}); // the end of the write
    QCOMPARE(completed.count(), 1);
    // The end is declared only after the long wait that follows the last page.
    QVERIFY(elapsed >= qint64(0.8 * Timing::ms(Timing::Interval::WriteFinishWait)));

    QStringList writes;
    QByteArray sent;
    for (const auto& t : vp.tarvex().transferLog()) {
        // Class-out transfers are the page pieces. Joining their data rebuilds exactly the byte
        // stream that was sent.
        if (t.setup.requestType == ClassOut) {
            writes << describe(t);
            sent += t.data;
        }
    }
    QCOMPARE(writes, pieces);
    QCOMPARE(sent, bytes);
    // Every piece was read back with the same length.
    QCOMPARE(vp.count(ReadBackPagePiece.request, ClassIn) + vp.count(ReadBackPagePiece.request + 1, ClassIn) +
                 vp.count(ReadBackPagePiece.request + 2, ClassIn) + vp.count(ReadBackPagePiece.request + 3, ClassIn),
             int(pieces.size()));

    QByteArray expected = before;
    // The write must change only the target range. For "0x01F0", bytes from offset 496 on are
    // replaced and the rest of memory stays as it was.
    expected.replace(int(address.toUInt(nullptr, 16)), bytes.size(), bytes);
    QCOMPARE(vp.tarvex().memory(), expected);
}

void TestUnitProtocol::writeThenReadBack()
{
    ScaledTime time(kScale);
    VirtualProgrammer vp;
    CDataExchange link;
    QSignalSpy state(&link, &CDataExchange::emitUsbState);
    QSignalSpy data(&link, &CDataExchange::emitUnitData);
    const QString words = "0xdeadbeef, 0x00000001, 0x0badf00d, 0xffffffff";
    link.slotRequestRewriteEeprom(words, "0x1F0");
    QTRY_COMPARE_WITH_TIMEOUT(state.count(), 1, 5000);
    // The write is awaited first, so this read is not refused as a second job.
    link.sendUnitCommand(CDataExchange::ReadBytes, 0x1F0, 16);
    QTRY_COMPARE(data.count(), 1);
    // The 16-byte read returns the four written words, then the zero words that pad the reply to
    // 64 bytes.
    QVERIFY(data.at(0).at(0).toString().startsWith(words + ", 0x00000000"));
}

void TestUnitProtocol::badWriteIsRefusedBeforeAnythingIsSent_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("reason");

    QStringList many;
    // 705 words are 2820 bytes. The 704 that still fit are 2816 bytes, or 11 pages of 256.
    for (int i = 0; i < 705; ++i)
        many << "0x00000001";
    QTest::newRow("705 words") << many.join(", ") << "0x0" << "705 words";
    QTest::newRow("non-hex digit") << "0x00000001, 0x12g45678" << "0x0" << "word 2";
    QTest::newRow("minus sign") << "0x-1" << "0x0" << "word 1";
    QTest::newRow("no words") << "" << "0x0" << "no data";
    QTest::newRow("address not hex") << "0x1" << "0xzz" << "address";
    QTest::newRow("empty address") << "0x1" << "" << "address";
    // Two words at 0xfffc would end at 0x10003, past a 16-bit address.
    QTest::newRow("beyond a 16-bit address") << "0x1, 0x2" << "0xfffc" << "address";
    // Nine hex digits do not fit a 32-bit word, so word 2 is named.
    QTest::newRow("nine digits") << "0x1, 0x123456789" << "0x0" << "word 2";
}

void TestUnitProtocol::badWriteIsRefusedBeforeAnythingIsSent()
{
    QFETCH(QString, text);
    QFETCH(QString, address);
    QFETCH(QString, reason);

    ScaledTime time(kScale);
    VirtualProgrammer vp;
    CDataExchange link;
    QSignalSpy state(&link, &CDataExchange::emitUsbState);
    QSignalSpy log(&link, &CDataExchange::emitLogText);
    link.slotRequestRewriteEeprom(text, address);
    // A bad write is refused synchronously, with one failure state and one log line that names the
    // reason.
    QCOMPARE(states(state), QList<DataState>{CDataExchange::UsbTransferFailed});
    QCOMPARE(log.count(), 1);
    QVERIFY2(log.at(0).at(0).toString().contains(reason), qPrintable(log.at(0).at(0).toString()));
    // Twice the finish wait passes with an empty wire and no second state, so a refused write
    // leaves no timer behind.
    QTest::qWait(2 * Timing::ms(Timing::Interval::WriteFinishWait));
    QVERIFY(vp.log().isEmpty());
    QCOMPARE(state.count(), 1);

    // 704 words still fit.
    if (QTest::currentDataTag() == QLatin1String("705 words")) {
        // Dropping the last word leaves 704. That write is accepted: it adds no state, and its
        // first piece is already on the wire when the call returns.
        link.slotRequestRewriteEeprom(text.left(text.lastIndexOf(", ")), "0x0");
        QCOMPARE(state.count(), 1);
        QVERIFY(vp.count(WritePagePiece.request, ClassOut) > 0);
    }
}

namespace {
// Repeats one word n times in the ", "-separated form the write parser takes.
QString words(int n, const QString& word = QStringLiteral("0x01020304"))
{
    QStringList list;
    for (int i = 0; i < n; ++i)
        list << word;
    return list.join(", ");
}
} // namespace

// A write ends with exactly one outcome, and state 5 only when the unit holds what was sent: every other
// ending is a failure state, after which nothing more reaches the unit.
void TestUnitProtocol::writeOutcome_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("wordCount");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("logged"); // in the last log line; empty: no log line
    QTest::addColumn<int>("pieces");     // page pieces that went out

    // 70 words are 280 bytes: one page of four pieces plus one 24-byte piece, five pieces in all.
    QTest::newRow("whole") << "" << 70 << int(CDataExchange::UsbError) << "" << 5;
    QTest::newRow("no programmer") << "no programmer" << 70 << int(CDataExchange::UsbTransferFailed)
                                   << "no programmer" << 0;
    // The programmer goes once the fourth piece is read back, so the four pieces of the first page
    // are counted and the last piece never goes.
    QTest::newRow("programmer pulled after the first page") << "programmer pulled" << 70
                                                            << int(CDataExchange::UsbTransferFailed) << "programmer" << 4;
    // The fault strikes the second write piece, which is still counted among the pieces that went
    // out.
    QTest::newRow("unit pulled out during the first page") << "unit pulled" << 70 << int(CDataExchange::UnitDisconnect)
                                                           << "does not answer" << 2;
    QTest::newRow("read-back differs") << "read-back" << 70 << int(CDataExchange::ReceivedError) << "read back differs"
                                       << 2;
    QTest::newRow("unit stores the page wrongly") << "store wrongly" << 4 << int(CDataExchange::ReceivedError)
                                                  << "read back differs" << 1;
    // A unit that never answers leaves the write without a log line to match, so only the state is
    // checked.
    QTest::newRow("unit never confirms the last page") << "never confirms" << 4 << int(CDataExchange::ReceivedError)
                                                       << "" << 1;
    // The first page of 256 bytes went out, and the 24 bytes left from 280 are reported as not
    // written.
    QTest::newRow("status unreadable before the next page")
        << "status stalls" << 70 << int(CDataExchange::UsbTransferFailed) << "24 bytes not written" << 4;
    QTest::newRow("next page not confirmed") << "not confirmed" << 70 << int(CDataExchange::ReceivedError)
                                             << "not confirmed; 24 bytes not written" << 4;
}

void TestUnitProtocol::writeOutcome()
{
    QFETCH(QString, fault);
    QFETCH(int, wordCount);
    QFETCH(int, state);
    QFETCH(QString, logged);
    QFETCH(int, pieces);

    ScaledTime time(kScale);
    VirtualProgrammer vp;
    using FA = CVirtualTarvex::FaultAction;
    if (fault == "no programmer")
        vp.unplugProgrammer();
    if (fault == "programmer pulled") {
        // Watches every transfer and pulls the programmer when the last piece of a page is read
        // back. It is cleared at the end of the test.
        vp.tarvex().setTransferObserver([&vp](const CVirtualTarvex::Transfer& t) {
            if (t.setup.request == ReadBackPagePiece.request + 3)
                vp.unplugProgrammer();
        });
    }
    if (fault == "unit pulled")
        vp.tarvex().addFault({quint8(WritePagePiece.request + 1), ClassOut, FA::UnplugUnit, 0, 1});
    if (fault == "read-back")
        vp.tarvex().addFault({quint8(ReadBackPagePiece.request + 1), ClassIn, FA::CorruptData, 0, 1});
    if (fault == "store wrongly")
        vp.tarvex().setStorePagesWrongly(true);
    if (fault == "never confirms")
        vp.tarvex().setReplyDelay(-1);
    if (fault == "status stalls")
        vp.tarvex().addFault({ReadExchangeStatus.request, VendorIn, FA::Stall, 1, 1});
    if (fault == "not confirmed")
        vp.tarvex().addFault({ReadExchangeStatus.request, VendorIn, FA::CorruptData, 1, 1});

    CDataExchange link;
    QSignalSpy states_(&link, &CDataExchange::emitUsbState);
    QSignalSpy completed(&link, &CDataExchange::emitSendingCompleted);
    QSignalSpy log(&link, &CDataExchange::emitLogText);
    link.slotRequestRewriteEeprom(words(wordCount), "0x0");
    // Some rows end only after waits run out, hence the long timeout.
    QTRY_COMPARE_WITH_TIMEOUT(states_.count(), 1, 10000);
    QCOMPARE(states(states_), QList<DataState>{DataState(state)});
    QVERIFY(!link.isBusy());
    QVERIFY(!link.isExchangePollActive());
    // emitSendingCompleted comes only with the success state and never with a failure.
    QCOMPARE(completed.count(), state == CDataExchange::UsbError ? 1 : 0);
    if (!logged.isEmpty())
        QVERIFY2(!log.isEmpty() && log.last().at(0).toString().contains(logged),
                 qPrintable(log.isEmpty() ? QString("no log") : log.last().at(0).toString()));
    QCOMPARE(vp.count(WritePagePiece.request, ClassOut) + vp.count(WritePagePiece.request + 1, ClassOut) +
                 vp.count(WritePagePiece.request + 2, ClassOut) + vp.count(WritePagePiece.request + 3, ClassOut),
             pieces);

    // Nothing follows the outcome: no second state, no 5, not a byte more on the wire.
    const int transfers = int(vp.log().size());
    // Both the finish wait and the next-page wait run out twice over, so any timer still armed
    // would have fired by now.
    QTest::qWait(2 * Timing::ms(Timing::Interval::WriteFinishWait) + 2 * Timing::ms(Timing::Interval::NextPageWait));
    QCOMPARE(states_.count(), 1);
    QCOMPARE(int(vp.log().size()), transfers);
    // Every outcome, success or failure, leaves no device handle open.
    QCOMPARE(vp.bus().openHandles(), 0);
    vp.tarvex().setTransferObserver({});
}

// One job per exchange object: a second one is refused and the running one goes on untouched.
void TestUnitProtocol::secondJobIsRefused_data()
{
    QTest::addColumn<bool>("duringWrite"); // else during a block read
    QTest::newRow("during a write") << true;
    QTest::newRow("during a block read") << false;
}

void TestUnitProtocol::secondJobIsRefused()
{
    QFETCH(bool, duringWrite);
    ScaledTime time(kScale);
    VirtualProgrammer vp;
    // Four blocks of memory, so the block-read case ends after four data signals.
    vp.tarvex().setMemory(CVirtualTarvex::sampleMemory(4 * PageSize));
    CDataExchange link;
    QSignalSpy states_(&link, &CDataExchange::emitUsbState);
    QSignalSpy data(&link, &CDataExchange::emitUnitData);
    QSignalSpy log(&link, &CDataExchange::emitLogText);
    if (duringWrite)
        link.slotRequestRewriteEeprom(words(75, "0xa5a5a5a5"), "0x100");
    else
        link.sendUnitCommand(CDataExchange::ReadBlock);
    QVERIFY(link.isBusy());
    const QStringList before = vp.log();

    // Straight away, and again a little later while the job waits.
    for (int round = 0; round < 2; ++round) {
        link.slotRequestRewriteEeprom("0x00000001", "0x0");
        link.sendUnitCommand(CDataExchange::ReadBytes, 0x10, 4);
        link.slotRequestEepromFile("POST");
        QTest::qWait(2 * Timing::ms(Timing::Interval::ExchangePollPeriod));
    }
    QList<DataState> refused(6, CDataExchange::UsbTransferFailed);
    QCOMPARE(states(states_), refused);
    QVERIFY(log.at(0).at(0).toString().contains("another unit job is under way"));

    if (duringWrite) {
        // The seventh state is the running write's own outcome, which arrives unchanged after the
        // refusals.
        QTRY_COMPARE_WITH_TIMEOUT(states_.count(), 7, 10000);
        QCOMPARE(states(states_).last(), CDataExchange::UsbError);
        QStringList writes;
        for (const auto& t : vp.tarvex().transferLog()) {
            if (t.setup.requestType == ClassOut)
                writes << describe(t);
        }
        // 75 words at 0x100 are one page at 0x100 and 44 bytes at 0x200, with nothing from the
        // refused write at 0x0 mixed in.
        QCOMPARE(writes, (QStringList{"20 32 0100 0100 64", "20 33 0100 0100 64", "20 34 0100 0100 64",
                                      "20 35 0100 0100 64", "20 32 0200 0000 44"}));
        QCOMPARE(vp.tarvex().memory().mid(0x100, 300), QByteArray(300, char(0xa5)));
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(data.count(), 4, 10000);
        QTRY_VERIFY(!link.isBusy());
        // A successful block read adds no state, so the count stays at the six refusals.
        QCOMPARE(states_.count(), 6);
    }
    // The refused requests sent nothing: the wire holds only what the first job started with and then did.
    QCOMPARE(vp.log().mid(0, before.size()), before);
    // No ReadBytes command was ever sent. Only the first job, if it was a block read, sent one
    // ReadBlock command.
    QCOMPARE(vp.count(UnitReadBytes.request, VendorOut), 0);
    QCOMPARE(vp.count(UnitReadBlock.request, VendorOut), duringWrite ? 0 : 1);
}

// The job is over when its outcome is emitted: a receiver may start the next one from inside that signal,
// as the record manager does when it reads a block again.
void TestUnitProtocol::nextJobFromTheOutcome()
{
    ScaledTime time(kScale);
    VirtualProgrammer vp;
    vp.tarvex().setMemory(CVirtualTarvex::sampleMemory(PageSize));
    CDataExchange link;
    QStringList seen;
    // The link is the context object, so the lambda stops being called once the link is gone.
    connect(&link, &CDataExchange::emitUnitData, &link, [&](const QString& text, int continuation) {
        // With one page of memory, each ReadBlock gives one 64-word reply with continuation 0. The
        // short read of 8 bytes gives 16 words because the reply is padded to 64 bytes.
        seen << QStringLiteral("%1 words, %2").arg(text.split(", ").size()).arg(continuation);
        if (seen.size() == 1)
            link.sendUnitCommand(CDataExchange::ReadBlock); // again, from the last block
        else if (seen.size() == 2)
            link.sendUnitCommand(CDataExchange::ReadBytes, 0x20, 8); // then a short read
    });
    QSignalSpy states_(&link, &CDataExchange::emitUsbState);
    link.sendUnitCommand(CDataExchange::ReadBlock);
    QTRY_COMPARE(seen.size(), 3);
    QCOMPARE(seen, (QStringList{"64 words, 0", "64 words, 0", "16 words, 0"}));
    QTRY_VERIFY(!link.isExchangePollActive());
    // No state at all means neither follow-up was refused as a second job: the first job was
    // already over when its data was emitted.
    QCOMPARE(states_.count(), 0);
}

// A receiver may delete the exchange object from any of its signals. The owner lives on another thread
// and uses deleteLater; a direct delete from a receiver on the same thread must not hurt either. Run
// under the sanitizer build as well.
void TestUnitProtocol::receiverDeletesTheExchange_data()
{
    QTest::addColumn<QString>("job");    // "write", "read", "block"
    QTest::addColumn<QString>("signal"); // the signal whose first emission deletes
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("direct");

    // Nine rows, each run once with deleteLater and once with a direct delete, 18 in all.
    for (bool direct : {false, true}) {
        const char* how = direct ? "delete" : "deleteLater";
        QTest::addRow("write, transfer fails at a piece read-back, %s", how) << "write" << "state" << "read-back stalls" << direct;
        QTest::addRow("write, read-back differs, %s", how) << "write" << "state" << "read-back differs" << direct;
        QTest::addRow("write, sending completed, %s", how) << "write" << "completed" << "" << direct;
        QTest::addRow("write, state 5, %s", how) << "write" << "state" << "" << direct;
        QTest::addRow("write refused, %s", how) << "bad write" << "log" << "" << direct;
        QTest::addRow("block read, log line before the fetch, %s", how) << "block" << "log" << "" << direct;
        QTest::addRow("block read, first block, %s", how) << "block" << "data" << "" << direct;
        QTest::addRow("short read, reply, %s", how) << "read" << "data" << "" << direct;
        QTest::addRow("short read, never ready, %s", how) << "read" << "state" << "never ready" << direct;
    }
}

void TestUnitProtocol::receiverDeletesTheExchange()
{
    QFETCH(QString, job);
    QFETCH(QString, signal);
    QFETCH(QString, fault);
    QFETCH(bool, direct);

    ScaledTime time(kScale);
    VirtualProgrammer vp;
    vp.tarvex().setMemory(CVirtualTarvex::sampleMemory(3 * PageSize));
    using FA = CVirtualTarvex::FaultAction;
    if (fault == "read-back stalls")
        vp.tarvex().addFault({quint8(ReadBackPagePiece.request + 1), ClassIn, FA::Stall, 0, 1});
    if (fault == "read-back differs")
        vp.tarvex().addFault({quint8(ReadBackPagePiece.request + 1), ClassIn, FA::CorruptData, 0, 1});
    if (fault == "never ready")
        vp.tarvex().setReplyDelay(-1);

    // On the heap because a receiver destroys it. The QPointer becomes null once the object is
    // really gone, with either way of deleting.
    auto* link = new CDataExchange;
    QPointer<CDataExchange> watch(link);
    // After deleteLater the pointer stays set until the event loop runs, so further emissions may
    // call deleteLater again. Once the object is gone, the check makes a late call return.
    auto kill = [&] {
        if (!watch)
            return;
        if (direct)
            delete watch.data();
        else
            watch->deleteLater();
    };
    if (signal == "state")
        connect(link, &CDataExchange::emitUsbState, kill);
    else if (signal == "completed")
        connect(link, &CDataExchange::emitSendingCompleted, kill);
    else if (signal == "log")
        connect(link, &CDataExchange::emitLogText, kill);
    else
        connect(link, &CDataExchange::emitUnitData, kill);

    // The bad write is refused from inside the call, so that row deletes the exchange while
    // slotRequestRewriteEeprom is still running.
    if (job == "write")
        link->slotRequestRewriteEeprom(words(20), "0x40");
    else if (job == "bad write")
        link->slotRequestRewriteEeprom("0xzz", "0x0");
    else if (job == "block")
        link->sendUnitCommand(CDataExchange::ReadBlock);
    else
        link->sendUnitCommand(CDataExchange::ReadBytes, 0x20, 8);
    QTRY_VERIFY_WITH_TIMEOUT(watch.isNull(), 10000);
    // A few more poll periods let any timer left by the dead object fire before the handle count
    // is checked.
    QTest::qWait(3 * Timing::ms(Timing::Interval::ExchangePollPeriod));
    QCOMPARE(vp.bus().openHandles(), 0);
}

// A programmer pulled out while the poll waits for a reply: the poll gives up after its limit, reports
// once, and stops touching the bus.
void TestUnitProtocol::programmerLostMidPoll()
{
    ScaledTime time(kScale);
    VirtualProgrammer vp;
    vp.tarvex().setReplyDelay(-1);
    CDataExchange link;
    QSignalSpy states_(&link, &CDataExchange::emitUsbState);
    QSignalSpy log(&link, &CDataExchange::emitLogText);
    // Gone right after the first poll's status read.
    vp.tarvex().setTransferObserver([&vp](const CVirtualTarvex::Transfer& t) {
        if (t.setup.request == ReadExchangeStatus.request)
            vp.unplugProgrammer();
    });
    link.sendUnitCommand(CDataExchange::ReadBytes, 0x20, 8);
    QTRY_COMPARE(states_.count(), 1);
    vp.tarvex().setTransferObserver({});
    QCOMPARE(states(states_), QList<DataState>{CDataExchange::UsbTransferFailed});
    // The failure names the lost programmer, and it is the only state emitted.
    QVERIFY(log.last().at(0).toString().contains("programmer is gone"));
    QVERIFY(!link.isExchangePollActive());
    QVERIFY(!link.isBusy());
    // The enumeration count stays fixed afterwards, so the exchange does not keep searching the
    // bus for a programmer once it has reported the loss.
    const int searches = vp.bus().enumerations();
    QTest::qWait(5 * Timing::ms(Timing::Interval::ExchangePollPeriod));
    QCOMPARE(vp.bus().enumerations(), searches);
    QCOMPARE(states_.count(), 1);
}

void TestUnitProtocol::badReadIsRefused_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<uint>("address");
    QTest::addColumn<int>("length");
    QTest::addColumn<QString>("reason");
    // Every refusal happens before any transfer, and its log line states both the reason and that
    // nothing was sent.
    QTest::newRow("no bytes") << 7 << 0u << 0 << "1 to 64 bytes, not 0";
    QTest::newRow("65 bytes") << 7 << 0u << 65 << "1 to 64 bytes, not 65";
    QTest::newRow("negative length") << 7 << 0u << -1 << "not -1";
    QTest::newRow("address beyond 16 bits") << 7 << 0x10000u << 4 << "address 0x10000";
    // 16 bytes from 0xFFF8 would run to 0x10007.
    QTest::newRow("read past 0xffff") << 7 << 0xFFF8u << 16 << "address 0xfff8";
    // Command 8 is unknown; the other rows use 7 for their reads.
    QTest::newRow("unknown command") << 8 << 0u << 0 << "no such command";
}

void TestUnitProtocol::badReadIsRefused()
{
    QFETCH(int, command);
    QFETCH(uint, address);
    QFETCH(int, length);
    QFETCH(QString, reason);
    ScaledTime time(kScale);
    VirtualProgrammer vp;
    CDataExchange link;
    QSignalSpy states_(&link, &CDataExchange::emitUsbState);
    QSignalSpy log(&link, &CDataExchange::emitLogText);
    link.sendUnitCommand(command, address, length);
    QCOMPARE(states(states_), QList<DataState>{CDataExchange::UsbTransferFailed});
    QVERIFY2(log.at(0).at(0).toString().contains(reason), qPrintable(log.at(0).at(0).toString()));
    QVERIFY(log.at(0).at(0).toString().contains("nothing was sent"));
    QVERIFY(vp.log().isEmpty());
    QVERIFY(!link.isBusy());
}

// A raw page piece is held to the bounds of the request.
void TestUnitProtocol::badPieceIsRefused()
{
    VirtualProgrammer vp;
    CDataExchange link;
    // PieceSize plus one zero bytes, enough for the oversized case. The expected message shows
    // that PieceSize is 64.
    const quint8 bytes[PieceSize + 1] = {};
    QTest::ignoreMessage(QtWarningMsg, "page piece 0 with 65 bytes at 0x0 refused; nothing was sent");
    QCOMPARE(link.writeUnitPiece(0, 0, 0, bytes, PieceSize + 1), CDataExchange::PieceResult::Refused);
    QTest::ignoreMessage(QtWarningMsg, "page piece 0 with -1 bytes at 0x0 refused; nothing was sent");
    QCOMPARE(link.writeUnitPiece(0, 0, 0, bytes, -1), CDataExchange::PieceResult::Refused);
    QTest::ignoreMessage(QtWarningMsg, "page piece 4 with 4 bytes at 0x0 refused; nothing was sent");
    // Piece numbers run from 0 to 3 within a page, so piece 4 is refused even with a valid length.
    QCOMPARE(link.writeUnitPiece(4, 0, 0, bytes, 4), CDataExchange::PieceResult::Refused);
    QVERIFY(vp.log().isEmpty());
}

// Half a programmer-info reply would read as another version and serial: it counts as a failed read.
void TestUnitProtocol::shortProgrammerInfoIsRefused()
{
    VirtualProgrammer vp;
    CDataExchange link;
    QSignalSpy log(&link, &CDataExchange::emitLogText);
    // A full read returns the eight bytes of the reply and sets the version and status word
    // checked below.
    link.openTarvex();
    QCOMPARE(link.readTarvexInfo(), 8);
    vp.tarvex().addFault({ReadProgrammerInfo.request, VendorIn, CVirtualTarvex::FaultAction::ShortData, 0, 1});
    QTest::ignoreMessage(QtWarningMsg, "programmer info: 4 bytes instead of 8; the earlier info is kept");
    // A four-byte reply gives a negative result, and the values from the full read stay in place.
    QVERIFY(link.readTarvexInfo() < 0);
    QCOMPARE(link.tarvexFirmwareText(), QStringLiteral("3.05")); // the earlier info is kept
    QCOMPARE(link.tarvexStatusWord(), 0x0305);
    QCOMPARE(log.count(), 1);
    QVERIFY(log.at(0).at(0).toString().contains("4 bytes instead of 8"));
}

// As an owner on the GUI thread drives it: the exchange on the device thread, queued calls in, queued
// signals out, deleted with deleteLater after its outcome.
void TestUnitProtocol::onTheDeviceThread()
{
    ScaledTime time(kScale);
    VirtualProgrammer vp;
    // The exchange is handed to the device with adopt. Work is started through a queued
    // invokeMethod, and the state comes back to a lambda whose context is the test object.
    CDeviceThread device;
    auto* link = new CDataExchange;
    device.adopt(link);
    QList<DataState> seen;
    QPointer<CDataExchange> watch(link);
    connect(link, &CDataExchange::emitUsbState, this, [&](DataState state) {
        seen << state;
        // The exchange is deleted from its own outcome signal, and watch becoming null shows that
        // the deletion really ran.
        link->deleteLater();
    });
    QMetaObject::invokeMethod(link, [link] { link->slotRequestRewriteEeprom("0xcafef00d, 0x00000001", "0x1F0"); },
                              Qt::QueuedConnection);
    QTRY_VERIFY_WITH_TIMEOUT(watch.isNull(), 10000);
    QCOMPARE(seen, QList<DataState>{CDataExchange::UsbError});
    // The two words land at 0x1F0 most significant byte first, eight bytes in all.
    QCOMPARE(vp.tarvex().memory().mid(0x1F0, 8), QByteArray::fromHex("cafef00d00000001"));
}

// Runs the cases under a QCoreApplication, with no GUI needed.
QTEST_GUILESS_MAIN(TestUnitProtocol)
#include "testUnitProtocol.moc"
