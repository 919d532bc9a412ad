// The virtual programmer's device side, driven with raw control transfers: later protocol tests trust
// it to behave like the programmer and the unit, so its own rules are pinned down here.
#include "CVirtualTarvex.h"
#include "TarvexRequests.h"

#include <QElapsedTimer>
#include <QTest>

using namespace Tarvex;
using Reply = CVirtualTarvex::Reply;

namespace {
CVirtualTarvex::ControlResult in(CVirtualTarvex& t, quint8 type, quint8 request, quint16 length, quint16 value = 0,
                                 quint16 index = 0)
{
    return t.control({type, request, value, index, length}, {});
}

CVirtualTarvex::ControlResult out(CVirtualTarvex& t, quint8 type, quint8 request, quint16 value, quint16 index,
                                  const QByteArray& data = {})
{
    return t.control({type, request, value, index, quint16(data.size())}, data);
}

quint8 exchangeFlags(CVirtualTarvex& t, int* continuation = nullptr)
{
    const QByteArray s = in(t, VendorIn, ReadExchangeStatus.request, 8, 8).data;
    if (continuation)
        *continuation = quint8(s[ContinuationByte]);
    return quint8(s[0]);
}

QByteArray pattern(int n, int seed)
{
    QByteArray b(n, '\0');
    for (int i = 0; i < n; ++i)
        b[i] = char(seed + i * 3);
    return b;
}
} // namespace

class TestVirtualTarvex : public QObject
{
    Q_OBJECT

private slots:
    void shortReadAfterCommand7();
    void wholeMemoryInBlocks();
    void replyDelayAndNeverReady();
    void pagedWrite_data();
    void pagedWrite();
    void pageStoredWrongly();
    void firmwarePieceDropped_data();
    void firmwarePieceDropped();
    void firmwarePiecesAndClose();
    void flashReadinessPacing();
    void relaysAndUnitPower();
    void legacyProductLacksUpdaterRequests();
    void faults();
    void transferLogKeepsTheLatest();
};

void TestVirtualTarvex::shortReadAfterCommand7()
{
    CVirtualTarvex t;
    t.plugUnit(CVirtualTarvex::sampleIdentityBlock());
    QCOMPARE(out(t, VendorOut, UnitReadBytes.request, 16, 0x1F0).reply, Reply::Ok);
    QCOMPARE(exchangeFlags(t), ShortReplyReady);
    const auto reply = in(t, VendorIn, FetchShortReply.request, 16);
    QCOMPARE(reply.data, t.memory().mid(0x1F0, 16));
    QCOMPARE(exchangeFlags(t), quint8(0));
    QCOMPARE(in(t, VendorIn, FetchShortReply.request, 16).reply, Reply::Stall); // nothing left to fetch

    // Lengths outside 1 to 64, or past the end of the memory, are refused.
    QCOMPARE(out(t, VendorOut, UnitReadBytes.request, 65, 0).reply, Reply::Stall);
    QCOMPARE(out(t, VendorOut, UnitReadBytes.request, 0, 0).reply, Reply::Stall);
    QCOMPARE(out(t, VendorOut, UnitReadBytes.request, 16, quint16(CVirtualTarvex::DefaultMemorySize - 8)).reply,
             Reply::Stall);

    // Without a unit the programmer takes the command, but no reply ever comes.
    t.unplugUnit();
    QCOMPARE(out(t, VendorOut, UnitReadBytes.request, 16, 0).reply, Reply::Ok);
    QCOMPARE(exchangeFlags(t), quint8(0));
}

void TestVirtualTarvex::wholeMemoryInBlocks()
{
    CVirtualTarvex t;
    t.plugUnit(CVirtualTarvex::sampleIdentityBlock());
    QCOMPARE(out(t, VendorOut, UnitReadBlock.request, 0, 0).reply, Reply::Ok);
    // The memory is sixteen blocks; the continuation byte counts the blocks still to come.
    QCOMPARE(CVirtualTarvex::DefaultMemorySize, 16 * PageSize);
    QByteArray all;
    for (int expectedContinuation = 15; expectedContinuation >= 0; --expectedContinuation) {
        int continuation = -1;
        QCOMPARE(exchangeFlags(t, &continuation), BlockReady);
        QCOMPARE(continuation, expectedContinuation);
        for (int q = 0; q < BlockQuarters; ++q)
            all += in(t, VendorIn, quint8(FetchBlockQuarter.request + q), 64).data;
    }
    QCOMPARE(all, t.memory());
    QCOMPARE(exchangeFlags(t), quint8(0));
}

void TestVirtualTarvex::replyDelayAndNeverReady()
{
    CVirtualTarvex t;
    t.plugUnit(CVirtualTarvex::sampleIdentityBlock());
    // The delay runs on the clock: however often the status is read meanwhile, the reply shows only
    // when the time is up.
    t.setReplyDelay(60);
    QElapsedTimer clock;
    clock.start();
    out(t, VendorOut, UnitReadBytes.request, 4, 0);
    while (exchangeFlags(t) == 0)
        QVERIFY(clock.elapsed() < 5000);
    QVERIFY(clock.elapsed() >= 60);
    QCOMPARE(exchangeFlags(t), ShortReplyReady);

    t.setReplyDelay(-1);
    out(t, VendorOut, UnitReadBytes.request, 4, 0);
    for (int i = 0; i < 20; ++i)
        QCOMPARE(exchangeFlags(t), quint8(0));
}

void TestVirtualTarvex::pagedWrite_data()
{
    QTest::addColumn<int>("address");
    QTest::addColumn<QList<int>>("pieces"); // sizes; the last one of a page goes with index 0 unless 4 full ones
    QTest::newRow("one short piece") << 0x10 << QList<int>{16};
    QTest::newRow("full page") << 0x100 << QList<int>{64, 64, 64, 64};
    QTest::newRow("three pieces") << 0x000 << QList<int>{64, 64, 20};
}

void TestVirtualTarvex::pagedWrite()
{
    QFETCH(int, address);
    QFETCH(QList<int>, pieces);
    CVirtualTarvex t;
    t.plugUnit(CVirtualTarvex::sampleIdentityBlock());
    QByteArray expected = t.memory();
    QByteArray written;
    for (int p = 0; p < pieces.size(); ++p) {
        const QByteArray data = pattern(pieces[p], p * 50);
        const bool last = p == pieces.size() - 1;
        const quint16 index = (last && pieces[p] < 64) ? 0 : 0x100;
        QCOMPARE(exchangeFlags(t), quint8(0)); // nothing stored before the page ends
        QCOMPARE(out(t, ClassOut, quint8(WritePagePiece.request + p), quint16(address), index, data).length,
                 int(data.size()));
        QCOMPARE(in(t, ClassIn, quint8(ReadBackPagePiece.request + p), quint16(data.size())).data, data);
        written += data;
    }
    expected.replace(address, written.size(), written);
    QCOMPARE(t.memory(), expected);
    QCOMPARE(exchangeFlags(t), PageStored);
    QCOMPARE(exchangeFlags(t), PageStored); // stays until the next command
    out(t, VendorOut, UnitReadBytes.request, 4, 0);
    QCOMPARE(exchangeFlags(t), ShortReplyReady);

    // A page past the end of the memory is refused.
    QCOMPARE(out(t, ClassOut, WritePagePiece.request, quint16(CVirtualTarvex::DefaultMemorySize - 16), 0, pattern(32, 1))
                 .reply,
             Reply::Stall);
}

void TestVirtualTarvex::pageStoredWrongly()
{
    CVirtualTarvex t;
    t.plugUnit(CVirtualTarvex::sampleIdentityBlock());
    t.setStorePagesWrongly(true);
    const QByteArray data = pattern(16, 5);
    out(t, ClassOut, WritePagePiece.request, 0x40, 0, data);
    QByteArray wrong = data;
    wrong[0] = char(~quint8(data[0]));
    // The read-back shows what the unit holds, so a writer that compares sees it.
    QCOMPARE(in(t, ClassIn, ReadBackPagePiece.request, 16).data, wrong);
    QCOMPARE(t.memory().mid(0x40, 16), wrong);
}

void TestVirtualTarvex::firmwarePiecesAndClose()
{
    CVirtualTarvex t;
    t.plugUnit(CVirtualTarvex::sampleIdentityBlock());
    const QByteArray image = pattern(7 * RecordSize + 1, 9);
    // Two full groups (64 bytes each: three records and the next record's first byte), then one record.
    QCOMPARE(out(t, ClassOut, 1, 0x0103, 0, image.mid(0, 64)).reply, Reply::Ok);
    QCOMPARE(in(t, ClassIn, 8, 64).data, image.mid(0, 64));
    QCOMPARE(out(t, ClassOut, 2, 0x0103, 0, image.mid(63, 64)).reply, Reply::Ok);
    QCOMPARE(out(t, ClassOut, 3, 0x0001, 0, image.mid(126, 21)).reply, Reply::Ok);
    QCOMPARE(in(t, ClassIn, 10, 21).data, image.mid(126, 21));
    QCOMPARE(t.flashedRecords(), image.left(7 * RecordSize));
    QVERIFY(!(t.unitStatus() & UnitNotUnpluggedSinceFlash));

    QCOMPARE(out(t, VendorOut, CloseFlash.request, 0x0412, 0).reply, Reply::Ok);
    QCOMPARE(t.unitFirmwareVersion(), quint16(0x0412));
    QVERIFY(t.unitStatus() & UnitNotUnpluggedSinceFlash);
    t.unplugUnit();
    t.plugUnit(t.identityBlock());
    QVERIFY(!(t.unitStatus() & UnitNotUnpluggedSinceFlash));

    // A new flash starts a new image; pieces without a unit are refused.
    out(t, ClassOut, 1, 0x0003, 0, image.mid(0, 64));
    QCOMPARE(t.flashedRecords(), image.left(3 * RecordSize));
    t.unplugUnit();
    QCOMPARE(out(t, ClassOut, 1, 0x0003, 0, image.mid(0, 64)).reply, Reply::Stall);
    QCOMPARE(out(t, VendorOut, CloseFlash.request, 0x0500, 0).reply, Reply::Stall);
}

void TestVirtualTarvex::flashReadinessPacing()
{
    CVirtualTarvex t;
    t.plugUnit(CVirtualTarvex::sampleIdentityBlock());
    auto status = [&] { return quint8(in(t, VendorIn, ReadUnitStatus.request, 1).data[0]); };
    QCOMPARE(status(), quint8(UnitAnswers | UnitReady));
    // Busy after a round of four pieces, for a time and not for a number of reads.
    t.setFlashBusy(60);
    for (quint8 piece = 1; piece <= 4; ++piece) {
        QCOMPARE(status(), quint8(UnitAnswers | UnitReady)); // within a round the unit takes every piece
        out(t, ClassOut, piece, 0x0103, 0, pattern(64, piece));
    }
    QElapsedTimer clock;
    clock.start();
    while (status() == UnitAnswers)
        QVERIFY(clock.elapsed() < 5000);
    QVERIFY(clock.elapsed() >= 55);
    QCOMPARE(status(), quint8(UnitAnswers | UnitReady));
    t.setFlashBusy(-1);
    for (int i = 0; i < 10; ++i)
        QCOMPARE(status(), UnitAnswers);
}

// Pieces the unit drops do not reach the image, and their read-back shows what the unit held before.
// Rows: pieces as "request:value:length", '|' for a new conversation, '~' for a wait past the busy time.
void TestVirtualTarvex::firmwarePieceDropped_data()
{
    QTest::addColumn<QString>("pieces");
    QTest::addColumn<int>("records"); // in the image afterwards
    QTest::addColumn<int>("dropped");
    QTest::addColumn<bool>("closes");

    QTest::newRow("whole round, then the tail after the busy time")
        << "1:0103:64 2:0103:64 3:0103:64 4:0103:64 ~ 1:0002:42" << 14 << 0 << true;
    QTest::newRow("a piece while the unit is busy") << "1:0103:64 2:0103:64 3:0103:64 4:0103:64 1:0003:64" << 12
                                                    << 1 << false;
    QTest::newRow("out of order") << "1:0103:64 3:0103:64" << 3 << 1 << false;
    QTest::newRow("round restarted early") << "1:0103:64 2:0103:64 1:0103:64" << 6 << 1 << false;
    QTest::newRow("tail that says more follow") << "1:0103:64 2:0102:42" << 3 << 1 << false;
    QTest::newRow("group with a short length") << "1:0103:63" << 0 << 1 << false;
    QTest::newRow("four records") << "1:0104:64" << 0 << 1 << false;
    QTest::newRow("nothing after the last piece") << "1:0003:64 2:0103:64" << 3 << 1 << true;
    QTest::newRow("a new conversation starts a new flash") << "1:0103:64 2:0103:64 | 1:0003:64" << 3 << 0 << true;
}

void TestVirtualTarvex::firmwarePieceDropped()
{
    QFETCH(QString, pieces);
    QFETCH(int, records);
    QFETCH(int, dropped);
    QFETCH(bool, closes);

    CVirtualTarvex t;
    t.plugUnit(CVirtualTarvex::sampleIdentityBlock());
    t.setFlashBusy(40);
    const QByteArray image = pattern(20 * RecordSize, 3);
    int offset = 0;
    for (const QString& step : pieces.split(' ')) {
        if (step == "|") {
            t.beginSession();
            offset = 0;
            continue;
        }
        if (step == "~") {
            QTest::qWait(60);
            continue;
        }
        const QStringList f = step.split(':');
        const quint8 request = quint8(f[0].toUInt());
        const quint16 value = quint16(f[1].toUInt(nullptr, 16));
        const int length = f[2].toInt();
        const QByteArray before = in(t, ClassIn, quint8(request + 7), quint16(length)).data;
        const QByteArray data = image.mid(offset, length);
        const int droppedBefore = t.droppedFirmwarePieces();
        QCOMPARE(out(t, ClassOut, request, value, 0, data).reply, Reply::Ok); // the programmer takes it either way
        const QByteArray back = in(t, ClassIn, quint8(request + 7), quint16(length)).data;
        QCOMPARE(back, t.droppedFirmwarePieces() > droppedBefore ? before : data);
        offset += (value & 0xFF) * RecordSize;
    }
    QCOMPARE(t.droppedFirmwarePieces(), dropped);
    QCOMPARE(t.flashedRecords(), image.left(records * RecordSize));
    // A unit still waiting for the image's last piece does not take the closing request.
    QCOMPARE(out(t, VendorOut, CloseFlash.request, 0x0102, 0).reply, closes ? Reply::Ok : Reply::Stall);
}

void TestVirtualTarvex::relaysAndUnitPower()
{
    CVirtualTarvex t;
    t.plugUnit(CVirtualTarvex::sampleIdentityBlock());
    QCOMPARE(t.relays(), quint16(0x4000));
    // state << bit | 1 << (bit - 8): only the masked bit changes.
    out(t, VendorOut, SetRelays.request, (1 << 15) | (1 << 7), 0);
    QCOMPARE(t.relays(), quint16(0xC000));
    QCOMPARE(quint8(in(t, VendorIn, ReadExchangeStatus.request, 8, 8).data[ModeByte]), RemoteStarterMode);
    out(t, VendorOut, SetRelays.request, (0 << 14) | (1 << 6), 0);
    QCOMPARE(t.relays(), quint16(0x8000));
    // Without power the unit does not answer, and its identity reads as zeros.
    QCOMPARE(t.unitStatus() & UnitAnswers, 0);
    QCOMPARE(in(t, VendorIn, ReadUnitIdentity.request, 64).data, QByteArray(64, '\0'));
    out(t, VendorOut, SetRelays.request, (1 << 14) | (1 << 6), 0);
    QCOMPARE(t.unitStatus() & UnitAnswers, int(UnitAnswers));
    QCOMPARE(in(t, VendorIn, ReadUnitIdentity.request, 64).data, CVirtualTarvex::sampleIdentityBlock());
}

void TestVirtualTarvex::legacyProductLacksUpdaterRequests()
{
    CVirtualTarvex t(ProductLegacy);
    QCOMPARE(in(t, VendorIn, ReadProgrammerInfo.request, 8).reply, Reply::Stall);
    QCOMPARE(in(t, VendorIn, ReadModeByte.request, 1, 1).reply, Reply::Stall);
    QCOMPARE(out(t, VendorOut, EnterUpdaterMode.request, EnterUpdaterMode.value, 0).reply, Reply::Stall);
    QCOMPARE(t.modeByte(), quint8(0));
}

void TestVirtualTarvex::faults()
{
    CVirtualTarvex t;
    t.plugUnit(CVirtualTarvex::sampleIdentityBlock());
    using FA = CVirtualTarvex::FaultAction;
    t.addFault({ReadUnitStatus.request, VendorIn, FA::Stall, 1, 2}); // the 2nd and 3rd status reads
    t.addFault({ReadBackFirmware.request, ClassIn, FA::CorruptData, 0, 1});
    t.addFault({2, ClassOut, FA::UnplugUnit, 0, 1});
    t.addFault({ReadProgrammerInfo.request, VendorIn, FA::NoAnswer, 0, -1});

    QCOMPARE(in(t, VendorIn, ReadUnitStatus.request, 1).reply, Reply::Ok);
    QCOMPARE(in(t, VendorIn, ReadUnitStatus.request, 1).reply, Reply::Stall);
    QCOMPARE(in(t, VendorIn, ReadUnitStatus.request, 1).reply, Reply::Stall);
    QCOMPARE(in(t, VendorIn, ReadUnitStatus.request, 1).reply, Reply::Ok);

    const QByteArray piece = pattern(64, 7);
    out(t, ClassOut, 1, 0x0103, 0, piece);
    const QByteArray back = in(t, ClassIn, 8, 64).data;
    QVERIFY(back != piece);
    QCOMPARE(back.mid(1), piece.mid(1));
    QCOMPARE(in(t, ClassIn, 8, 64).data, piece); // once only

    QCOMPARE(out(t, ClassOut, 2, 0x0103, 0, piece).reply, Reply::Ok); // answered, then the unit is gone
    QVERIFY(!t.unitPlugged());
    QCOMPARE(in(t, VendorIn, ReadProgrammerInfo.request, 8).reply, Reply::NoAnswer);
    QCOMPARE(in(t, VendorIn, ReadProgrammerInfo.request, 8).reply, Reply::NoAnswer);

    // Every transfer is in the log, faulty ones with their reply.
    const auto log = t.transferLog();
    QCOMPARE(log.size(), 10);
    QCOMPARE(log[1].reply, Reply::Stall);
    QCOMPARE(log[5].data, back);
    QCOMPARE(log[4].data, piece);
}

// A demonstration polls for days: the log keeps the latest transfers, in order, and stays bounded.
void TestVirtualTarvex::transferLogKeepsTheLatest()
{
    CVirtualTarvex t;
    const int total = CVirtualTarvex::TransferLogLimit + 1000;
    for (int i = 0; i < total; ++i)
        in(t, VendorIn, ReadModeByte.request, 1, quint16(i));
    const QList<CVirtualTarvex::Transfer> log = t.transferLog();
    QVERIFY(log.size() <= CVirtualTarvex::TransferLogLimit);
    QVERIFY(log.size() >= CVirtualTarvex::TransferLogLimit / 2);
    QCOMPARE(log.last().setup.value, quint16(total - 1));
    QCOMPARE(log.first().setup.value, quint16(total - int(log.size())));
}

QTEST_GUILESS_MAIN(TestVirtualTarvex)
#include "testVirtualTarvex.moc"
