/*
 * Drives the programmer link class against a virtual USB bus and virtual programmer models,
 * checking which device gets opened, how open failures are reported, how the info reply is
 * decoded, what goes out on the wire for the mode requests, and how failed or unplugged transfers
 * surface. Most tests are data-driven: the _data function fills rows and the test fetches them,
 * builds a bus, installs it as the backend and opens a fresh link. Wire entries read as request
 * type, request, value, index and length, with a stall or silent mark when a fault hit. Each test
 * depends on cleanup removing the backend again.
 */
#include "CDataExchange.h"
#include "CheckCode.h"
#include "CUsbBackend.h"
#include "CUsbDeviceHandle.h"
#include "TestSupport.h"
#include "UsbTypes.h"

#include <QSignalSpy>
#include <QTest>

using namespace Tarvex;

// Slots run in declaration order, with cleanup after each test function, so no installed bus
// outlives the test that built it.
class TestCDataExchange : public QObject
{
    Q_OBJECT

private slots:
    // DataState must be a registered metatype so QSignalSpy can hold it in a QVariant and
    // value<>() can read it back.
    void initTestCase() { qRegisterMetaType<CDataExchange::DataState>(); }
    // Dropping the backend after each test keeps one test's bus from being searched by the next;
    // openTarvexWithoutBackendFindsNothing relies on this.
    void cleanup() { CUsbBackend::install(nullptr); }

    void openTarvexChoosesFirstProgrammer_data();
    void openTarvexChoosesFirstProgrammer();
    void programmerThatCannotBeOpened_data();
    void programmerThatCannotBeOpened();
    void openTarvexWithoutBackendFindsNothing();

    void programmerInfo_data();
    void programmerInfo();

    void checkCode_data();
    void checkCode();
    void serialText_data();
    void serialText();

    void updaterMode_data();
    void updaterMode();

    void failedTransferIsReported();
    void unpluggedProgrammerFailsTransfers();

    void remoteStarterMode_data();
    void remoteStarterMode();

    void transactionsFromTwoThreads();
};

// Bus layout in rows: "bus:address:vendor:product" entries separated by spaces. Programmers (vendor 04d8
// with a known product) get a model each; everything else is a foreign device.
void TestCDataExchange::openTarvexChoosesFirstProgrammer_data()
{
    // Entries in this column may come in any order; the search must rank them by bus and then
    // address, not by when they were attached.
    QTest::addColumn<QString>("layout");
    QTest::addColumn<QString>("expected"); // "bus:address" of the device that must be opened, or ""

    QTest::newRow("single programmer") << "1:4:04d8:4605" << "1:4";
    QTest::newRow("lower bus wins though added later") << "2:1:04d8:4605 1:9:04d8:4606" << "1:9";
    QTest::newRow("same bus, lower address wins") << "3:7:04d8:4606 3:2:04d8:4605" << "3:2";
    QTest::newRow("legacy product is a programmer") << "1:3:04d8:4601 1:5:04d8:4605" << "1:3";
    QTest::newRow("other product of the vendor skipped") << "1:1:04d8:000a 1:5:04d8:4606" << "1:5";
    QTest::newRow("same product, other vendor skipped") << "1:1:1234:4605 1:2:04d8:4605" << "1:2";
    // Vendor 04d8 with product 4600 matches none of the three known products, so it is attached as
    // a foreign device.
    QTest::newRow("no programmer") << "1:1:1234:4605 1:2:04d8:4600" << "";
    QTest::newRow("empty bus") << "" << "";
}

void TestCDataExchange::openTarvexChoosesFirstProgrammer()
{
    QFETCH(QString, layout);
    QFETCH(QString, expected);

    // Models are kept under their "bus:address" key so the expected column can look one up
    // directly.
    auto bus = std::make_shared<CVirtualUsbBus>();
    QMap<QString, std::shared_ptr<CVirtualTarvex>> models;
    // SkipEmptyParts turns the empty layout into no entries instead of one empty entry that would
    // fail to split into four fields.
    for (const QString& entry : layout.split(' ', Qt::SkipEmptyParts)) {
        const QStringList f = entry.split(':');
        const quint8 busNumber = quint8(f[0].toUInt());
        const quint8 address = quint8(f[1].toUInt());
        // Vendor and product are parsed as hex, while bus and address are parsed as decimal.
        const quint16 vendor = quint16(f[2].toUInt(nullptr, 16));
        const quint16 product = quint16(f[3].toUInt(nullptr, 16));
        if (vendor == VendorId && (product == ProductLegacy || product == ProductA || product == ProductB)) {
            auto model = std::make_shared<CVirtualTarvex>(product);
            bus->attach(model, busNumber, address);
            models.insert(f[0] + ':' + f[1], model);
        } else {
            bus->attachForeign(vendor, product, busNumber, address);
        }
    }
    CUsbBackend::install(bus);

    CDataExchange link;
    link.openTarvex();
    if (expected.isEmpty()) {
        QCOMPARE(link.productId(), 0u);
        QVERIFY(!link.deviceHandle());
        return;
    }
    QVERIFY(link.deviceHandle());
    QCOMPARE(link.productId(), quint32(models.value(expected)->productId()));

    // The handle must lead to that device and no other.
    quint8 status = 0;
    // One status read must land on the chosen model only: for "3:7 then 3:2", the 3:2 log holds
    // one transfer and the 3:7 log none.
    QVERIFY(link.readUnitStatus(&status) >= 0);
    for (auto it = models.cbegin(); it != models.cend(); ++it)
        QCOMPARE(it.value()->transferLog().size(), it.key() == expected ? 1 : 0);

    // Opening again closes the first handle before it searches.
    link.openTarvex();
    QVERIFY(link.deviceHandle());
    // Closing returns 0 both with a handle and without one, so a second close is harmless.
    QCOMPARE(link.closeTarvex(), 0);
    QVERIFY(!link.deviceHandle());
    QCOMPARE(link.closeTarvex(), 0);
}

// The programmer is on the bus but does not open: which one it was, and why, stay known; the bus is free again.
void TestCDataExchange::programmerThatCannotBeOpened_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("says");
    QTest::newRow("no permission") << UsbResult::Access << "udevadm control --reload-rules";
    QTest::newRow("busy") << UsbResult::Busy << "another program is using it";
    QTest::newRow("I/O error") << UsbResult::IoError << "USB error -1";
}

void TestCDataExchange::programmerThatCannotBeOpened()
{
    QFETCH(int, error);
    QFETCH(QString, says);
    // The default virtual programmer carries product 0x4605, which the link keeps as productId
    // even though the open failed.
    VirtualProgrammer vp;
    vp.bus().setOpenError(error);
    CDataExchange link;
    link.openTarvex();
    QVERIFY(!link.deviceHandle());
    QCOMPARE(link.productId(), 0x4605u);
    QCOMPARE(link.openError(), error);
    // openErrorText maps each open error to a message containing the row's phrase, and gives empty
    // text for 0.
    QVERIFY(CDataExchange::openErrorText(link.openError()).contains(says));
    QVERIFY(CDataExchange::openErrorText(0).isEmpty());
    // A successful tryOpenTarvex after the failed open shows the failed attempt did not keep the
    // bus held.
    QVERIFY(link.tryOpenTarvex()); // the lease was given back
    vp.bus().setOpenError(0);
    // With the error cleared, the same link opens normally and openError goes back to 0.
    link.openTarvex();
    QVERIFY(link.deviceHandle());
    QCOMPARE(link.openError(), 0);
    link.closeTarvex();
}

void TestCDataExchange::openTarvexWithoutBackendFindsNothing()
{
    CDataExchange link;
    link.openTarvex();
    QCOMPARE(link.productId(), 0u);
    QVERIFY(!link.deviceHandle());
}

void TestCDataExchange::programmerInfo_data()
{
    QTest::addColumn<int>("product");  // 0: no programmer attached
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("stallInfo");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("statusWord");
    QTest::addColumn<QString>("firmware");
    QTest::addColumn<int>("transfers");

    // Byte 0 becomes the info byte, and bytes 1 and 2 form the status word and firmware text: 03
    // and 05 give 0x0305 and "3.05", 0c and 22 give "12.34".
    const QByteArray sample = QByteArray::fromHex("0403050a1b5ce107");
    QTest::newRow("3.05") << 0x4605 << sample << false << 8 << 0x0305 << "3.05" << 1;
    QTest::newRow("12.34 on the other product") << 0x4606 << QByteArray::fromHex("010c220000000000") << false << 8
                                                << 0x0c22 << "12.34" << 1;
    QTest::newRow("255.00") << 0x4605 << QByteArray::fromHex("00ff000000000000") << false << 8 << 0xff00 << "255.00"
                            << 1;
    // The legacy product sends no info request, so the result is -1, no transfer is made and the
    // decoded fields stay at their zero values.
    QTest::newRow("legacy product has no info request") << 0x4601 << sample << false << -1 << 0 << "0.00" << 0;
    QTest::newRow("no programmer open") << 0 << sample << false << -1 << 0x200 << "0.00" << 0;
    // The stall fault with count -1 makes the info read fail with -9; the status word and firmware
    // keep the values they had before any info was read.
    QTest::newRow("failed read keeps the old info") << 0x4605 << sample << true << -9 << 0 << "0.00" << 1;
}

void TestCDataExchange::programmerInfo()
{
    QFETCH(int, product);
    QFETCH(QByteArray, reply);
    QFETCH(bool, stallInfo);
    QFETCH(int, result);
    QFETCH(int, statusWord);
    QFETCH(QString, firmware);
    QFETCH(int, transfers);

    // A product of 0 still builds a 0x4605 model, which is then unplugged, so the link finds no
    // programmer.
    VirtualProgrammer vp(quint16(product ? product : 0x4605));
    if (!product)
        vp.unplugProgrammer();
    // Shorter replies are padded with zeros to the eight bytes the model answers with.
    std::array<quint8, 8> info{};
    std::copy(reply.cbegin(), reply.cend(), info.begin());
    vp.tarvex().setProgrammerInfo(info);
    if (stallInfo)
        vp.tarvex().addFault({ReadProgrammerInfo.request, VendorIn, CVirtualTarvex::FaultAction::Stall, 0, -1});

    CDataExchange link;
    link.openTarvex();
    QCOMPARE(link.readTarvexInfo(), result);
    QCOMPARE(link.tarvexStatusWord(), statusWord);
    QCOMPARE(link.tarvexFirmwareText(), firmware);
    QCOMPARE(vp.count(ReadProgrammerInfo.request), transfers);
    if (result == 8) {
        // The info request must be the first transfer on the wire: vendor-in request 0x31, reading
        // eight bytes.
        QCOMPARE(vp.log().first(), QStringLiteral("c0 31 0000 0000 8"));
        QCOMPARE(link.tarvexInfoByte(), int(quint8(reply[0])));
    }
}

void TestCDataExchange::checkCode_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("code");
    QTest::newRow("check value") << QByteArray("123456789") << 0x29b1;
    // With no input bytes nothing is folded into the start value, so the empty result is 0xffff.
    QTest::newRow("empty") << QByteArray() << 0xffff;
    // This value reappears as the tail of the all-zero serial text, since that serial is six zero
    // bytes.
    QTest::newRow("six zero bytes") << QByteArray(6, '\0') << 0x0e10;
}

void TestCDataExchange::checkCode()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, code);
    QCOMPARE(int(crc16CcittFalse(bytes)), code);
}

void TestCDataExchange::serialText_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("serial");
    // Serial bytes are reply bytes 3, 4, 0, 5, 6, 7.
    QTest::newRow("sample") << QByteArray::fromHex("0403050a1b5ce107") << "0a1b045ce107d28d";
    // The last four hex digits are the check code of the six serial bytes: six zero bytes give
    // 0x0e10, as in checkCode.
    QTest::newRow("all zero") << QByteArray(8, '\0') << "0000000000000e10";
    QTest::newRow("all ones") << QByteArray(8, char(0xff)) << "ffffffffffff99cf";
}

void TestCDataExchange::serialText()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, serial);
    VirtualProgrammer vp;
    std::array<quint8, 8> info{};
    std::copy(reply.cbegin(), reply.cend(), info.begin());
    vp.tarvex().setProgrammerInfo(info);
    CDataExchange link;
    link.openTarvex();
    QCOMPARE(link.readTarvexInfo(), 8);
    QCOMPARE(link.tarvexSerialText(), serial);
}

void TestCDataExchange::updaterMode_data()
{
    QTest::addColumn<int>("product");
    QTest::addColumn<bool>("startInUpdater");
    QTest::addColumn<bool>("enter");
    QTest::addColumn<int>("result");
    QTest::addColumn<QStringList>("wire");
    QTest::addColumn<int>("modeAfter");

    // Entering sends one vendor-out request 6 with value 0x0E01 and no data, after which the
    // model's mode byte reads 14.
    QTest::newRow("enter") << 0x4605 << false << true << 0 << QStringList{"40 6 0e01 0000 0"} << 14;
    QTest::newRow("enter on the other product") << 0x4606 << false << true << 0 << QStringList{"40 6 0e01 0000 0"}
                                                << 14;
    // Leaving first reads one byte with request 0x18; only because the model is updating does
    // request 6 with value 0xff01 follow.
    QTest::newRow("leave while updating") << 0x4606 << true << false << 1
                                          << QStringList{"c0 18 0001 0000 1", "40 6 ff01 0000 0"} << 0;
    QTest::newRow("leave while normal only asks") << 0x4605 << false << false << 1
                                                  << QStringList{"c0 18 0001 0000 1"} << 0;
    // The legacy product sends nothing and returns -1 for both entering and leaving.
    QTest::newRow("legacy cannot enter") << 0x4601 << false << true << -1 << QStringList{} << 0;
    QTest::newRow("legacy cannot leave") << 0x4601 << false << false << -1 << QStringList{} << 0;
}

void TestCDataExchange::updaterMode()
{
    QFETCH(int, product);
    QFETCH(bool, startInUpdater);
    QFETCH(bool, enter);
    QFETCH(int, result);
    QFETCH(QStringList, wire);
    QFETCH(int, modeAfter);

    VirtualProgrammer vp{quint16(product)};
    // The model is put into its updater by sending the enter request to it directly, not through
    // the link.
    if (startInUpdater)
        vp.tarvex().control({VendorOut, 6, 0x0E01, 0, 0}, {});
    // The log is cleared so the wire comparison sees only the link's transfers.
    vp.tarvex().clearTransferLog();

    CDataExchange link;
    // Before any open, both mode calls return -1.
    QCOMPARE(enter ? link.enterUpdaterMode() : link.leaveUpdaterMode(), -1); // nothing open yet
    link.openTarvex();
    QCOMPARE(enter ? link.enterUpdaterMode() : link.leaveUpdaterMode(), result);
    QCOMPARE(vp.log(), wire);
    QCOMPARE(int(vp.tarvex().modeByte()), modeAfter);
    // The programmer says it runs its updater through bit 7 of the unit status byte.
    QCOMPARE(bool(vp.tarvex().unitStatus() & UnitUpdaterRunning), modeAfter == 14);
}

void TestCDataExchange::failedTransferIsReported()
{
    VirtualProgrammer vp;
    // The status fault lets the first read pass and stalls the second, as the expected log shows.
    vp.tarvex().addFault({ReadUnitStatus.request, VendorIn, CVirtualTarvex::FaultAction::Stall, 1, 1});
    // The identity read gets no answer, which the link reports as -7; a stall is reported as -9.
    vp.tarvex().addFault({ReadUnitIdentity.request, VendorIn, CVirtualTarvex::FaultAction::NoAnswer, 0, 1});
    ScaledTime time(0.01);

    CDataExchange link;
    QSignalSpy states(&link, &CDataExchange::emitUsbState);
    link.openTarvex();
    quint8 status = 0;
    QVERIFY(link.checkUsbResult(link.readUnitStatus(&status)));
    QCOMPARE(status, quint8(UnitAnswers | UnitReady));
    // A successful check emits no state, so the spy stays empty until the first failure.
    QCOMPARE(states.count(), 0);

    QVERIFY(!link.checkUsbResult(link.readUnitStatus(&status)));
    QCOMPARE(link.lastUsbError(), -9);
    QCOMPARE(states.count(), 1);
    QCOMPARE(states.at(0).at(0).value<CDataExchange::DataState>(), CDataExchange::UsbTransferFailed);

    QByteArray block;
    QVERIFY(!link.checkUsbResult(link.readUnitIdentity(&block)));
    QCOMPARE(link.lastUsbError(), -7);
    QCOMPARE(states.count(), 2);
    // The identity request asks for 64 bytes, and the silent mark shows the model never answered
    // it.
    QCOMPARE(vp.log(), (QStringList{"c0 3 0000 0000 1", "c0 3 0000 0000 1 stall", "c0 2 0000 0000 64 silent"}));
}

void TestCDataExchange::unpluggedProgrammerFailsTransfers()
{
    VirtualProgrammer vp;
    CDataExchange link;
    link.openTarvex();
    QVERIFY(link.deviceHandle());
    vp.unplugProgrammer();
    quint8 status = 0;
    // After an unplug the open handle gives -4 for both reads, and nothing reaches the model's
    // log.
    QCOMPARE(link.readUnitStatus(&status), -4);
    QCOMPARE(link.readTarvexInfo(), -4);
    QVERIFY(vp.log().isEmpty());
    // Reopening with the programmer gone leaves no handle, and reads still give -4 without sending
    // anything.
    link.openTarvex();
    QVERIFY(!link.deviceHandle());
    QCOMPARE(link.readUnitStatus(&status), -4); // no handle: nothing is sent
}

void TestCDataExchange::remoteStarterMode_data()
{
    QTest::addColumn<int>("product");
    QTest::addColumn<quint16>("relays");
    QTest::addColumn<bool>("stallStatus");
    QTest::addColumn<bool>("attached");
    QTest::addColumn<bool>("expected");
    QTest::addColumn<QStringList>("wire");

    const QStringList infoThenStatus{"c0 31 0000 0000 8", "c0 10 0008 0000 8"};
    // With relays 0xC000 the answer is true and with 0x4000 it is false, so bit 15 of the relay
    // word decides.
    QTest::newRow("remote-starter relay") << 0x4605 << quint16(0xC000) << false << true << true << infoThenStatus;
    QTest::newRow("bypass") << 0x4605 << quint16(0x4000) << false << true << false << infoThenStatus;
    QTest::newRow("status read fails") << 0x4605 << quint16(0xC000) << true << true << false
                                       << QStringList{"c0 31 0000 0000 8", "c0 10 0008 0000 8 stall"};
    // The legacy programmer has no info: its status word stays 0 and the info read is tried twice, both
    // times without a transfer.
    QTest::newRow("legacy programmer") << 0x4601 << quint16(0xC000) << false << true << true
                                       << QStringList{"c0 10 0008 0000 8"};
    // Without a programmer nothing is sent and the answer is false.
    QTest::newRow("no programmer") << 0x4605 << quint16(0xC000) << false << false << false << QStringList{};
}

void TestCDataExchange::remoteStarterMode()
{
    QFETCH(int, product);
    QFETCH(quint16, relays);
    QFETCH(bool, stallStatus);
    QFETCH(bool, attached);
    QFETCH(bool, expected);
    QFETCH(QStringList, wire);

    ScaledTime time(0.01);
    VirtualProgrammer vp{quint16(product)};
    vp.tarvex().setRelays(relays);
    if (stallStatus)
        vp.tarvex().addFault({ReadExchangeStatus.request, VendorIn, CVirtualTarvex::FaultAction::Stall, 0, 1});
    if (!attached)
        vp.unplugProgrammer();

    CDataExchange link;
    QSignalSpy states(&link, &CDataExchange::emitUsbState);
    // The link is never opened here: isRemoteStarterMode opens it, reads the info and then the
    // exchange status, and closes it again.
    QCOMPARE(link.isRemoteStarterMode(), expected);
    QCOMPARE(vp.log(), wire);
    // Only the stalled status read emits a state change.
    QCOMPARE(states.count(), stallStatus ? 1 : 0);
    QVERIFY(!link.deviceHandle()); // closed again
}

// The detection thread and the GUI thread each open the programmer for their own transactions at the
// same time; every transfer must reach the model whole and come back with the right answer.
void TestCDataExchange::transactionsFromTwoThreads()
{
    VirtualProgrammer vp;
    const int rounds = 300;
    QCOMPARE(::transactionsFromTwoThreads(rounds), 0);
    // Each of the 300 rounds opens once per thread and makes two transfers per open: 2 × 2 × 300
    // gives 1200 logged transfers and 2 × 300 gives 600 opens.
    QCOMPARE(int(vp.tarvex().transferLog().size()), 2 * 2 * rounds);
    QCOMPARE(vp.bus().opens(), 2 * rounds);
}

QTEST_GUILESS_MAIN(TestCDataExchange)
#include "testCDataExchange.moc"
