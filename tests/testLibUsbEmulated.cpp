// The real libusb backend, unmodified, against programmers that exist only as emulated kernel USB devices
// (umockdev): every transfer goes through libusb, the usbfs device file and back, and must reach the
// device model exactly as it does over the in-process virtual bus.
#include "CDataExchange.h"
#include "CFlashingUnit.h"
#include "CUsbBackend.h"
#include "CVirtualTarvex.h"
#include "EmulatedLibUsb.h"
#include "TestSupport.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <functional>

using namespace Tarvex;

namespace {

// One job of the program against a programmer: how the model is set up beforehand, and the job itself,
// which reports what the program saw as text lines.
struct Job
{
    std::function<void(CVirtualTarvex&)> prepare;
    std::function<QStringList(CDataExchange&)> run;
};

QString hex(int value, int width = 4)
{
    return QStringLiteral("%1").arg(value, width, 16, QChar('0'));
}

// The states a job's transfers reported, by name.
QStringList statesOf(const QSignalSpy& spy)
{
    QStringList names;
    for (const QList<QVariant>& args : spy)
        names << QString::fromLatin1(QMetaEnum::fromType<CDataExchange::DataState>().valueToKey(
            int(args.at(0).value<CDataExchange::DataState>())));
    return names;
}

} // namespace

Q_DECLARE_METATYPE(Job)

class TestLibUsbEmulated : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup() { CUsbBackend::install(nullptr); }

    void sameWireAsVirtualBus_data();
    void sameWireAsVirtualBus();

    void unansweredRequestTimesOut();

    void firstProgrammerChosen_data();
    void firstProgrammerChosen();

    void removedProgrammerIsGone();

    void transactionsFromTwoThreads();
};

void TestLibUsbEmulated::initTestCase()
{
    qRegisterMetaType<CDataExchange::DataState>();
    // Without umockdev's preload library libusb would see this machine's real USB instead.
    EmulatedLibUsb emu;
    QVERIFY(emu.addProgrammer(7, 9));
    QVERIFY2(emu.startLibUsb(), "libusb does not start on the emulated bus");
    QVERIFY2(emu.waitUntilListed(7, 9, true, 0),
             "libusb does not see the emulated bus: is the preload library linked?");
}

// Each row runs one job twice, once on the in-process virtual bus and once through libusb and the
// emulated device file, each time against a fresh model. What the program sees and the model's transfer
// log (setup fields, answer and data, byte for byte) must be the same, and as expected.
void TestLibUsbEmulated::sameWireAsVirtualBus_data()
{
    QTest::addColumn<int>("product");
    QTest::addColumn<Job>("job");
    QTest::addColumn<QStringList>("seen");
    QTest::addColumn<QStringList>("wire"); // setup fields and answer of each transfer

    const Job info{{}, [](CDataExchange& link) {
                       link.openTarvex();
                       const int rc = link.readTarvexInfo();
                       return QStringList{QString::number(rc), hex(link.tarvexStatusWord()), link.tarvexFirmwareText(),
                                          link.tarvexSerialText()};
                   }};
    QTest::newRow("programmer info") << 0x4605 << info << QStringList{"8", "0305", "3.05", "0a1b045ce107d28d"}
                                     << QStringList{"c0 31 0000 0000 8"};
    QTest::newRow("programmer info, other product")
        << 0x4606 << info << QStringList{"8", "0305", "3.05", "0a1b045ce107d28d"} << QStringList{"c0 31 0000 0000 8"};
    // The product id comes from the emulated device descriptor: the legacy programmer has no info request.
    QTest::newRow("legacy programmer has no info")
        << 0x4601 << info << QStringList{"-1", "0000", "0.00", "0000000000000e10"} << QStringList{};

    auto remote = [](quint16 relays) {
        return Job{[relays](CVirtualTarvex& m) { m.setRelays(relays); },
                   [](CDataExchange& link) {
                       QSignalSpy states(&link, &CDataExchange::emitUsbState);
                       const bool on = link.isRemoteStarterMode();
                       return QStringList{on ? "remote starter" : "bypass", link.deviceHandle() ? "open" : "closed"} +
                              statesOf(states);
                   }};
    };
    const QStringList infoThenStatus{"c0 31 0000 0000 8", "c0 10 0008 0000 8"};
    QTest::newRow("remote-starter relay set")
        << 0x4605 << remote(0xC000) << QStringList{"remote starter", "closed"} << infoThenStatus;
    QTest::newRow("remote-starter relay clear")
        << 0x4605 << remote(0x4000) << QStringList{"bypass", "closed"} << infoThenStatus;

    const Job unit{{}, [](CDataExchange& link) {
                       link.openTarvex();
                       quint8 status = 0;
                       const int rcStatus = link.readUnitStatus(&status);
                       QByteArray block;
                       const int rcIdentity = link.readUnitIdentity(&block);
                       return QStringList{QString::number(rcStatus), hex(status, 2), QString::number(rcIdentity),
                                          QString::fromLatin1(block.toHex())};
                   }};
    QTest::newRow("unit status and identity")
        << 0x4605 << unit
        << QStringList{"1", "03", "64", QString::fromLatin1(CVirtualTarvex::sampleIdentityBlock().toHex())}
        << QStringList{"c0 3 0000 0000 1", "c0 2 0000 0000 64"};

    // A data stage going out (a class request), then the same bytes read back from the unit and compared.
    const Job piece{{}, [](CDataExchange& link) {
                        QByteArray bytes;
                        for (int i = 0; i < 40; ++i)
                            bytes += char(0xA0 ^ (i * 7));
                        const auto rc = link.writeUnitPiece(
                            0, 0x100, 0, reinterpret_cast<const quint8*>(bytes.constData()), int(bytes.size()));
                        link.stopExchangePoll();
                        return QStringList{rc == CDataExchange::PieceResult::Sent ? "sent" : "failed",
                                           QString::number(link.lastUsbError())};
                    }};
    QTest::newRow("page piece out and read back")
        << 0x4605 << piece << QStringList{"sent", "0"}
        << QStringList{"c0 3 0000 0000 1", "20 32 0100 0000 40", "a0 40 0000 0000 40"};

    // A stall must come back as libusb's pipe error, be reported, and leave the next request working.
    const Job stall{[](CVirtualTarvex& m) {
                        m.addFault({ReadUnitStatus.request, VendorIn, CVirtualTarvex::FaultAction::Stall, 0, 1});
                    },
                    [](CDataExchange& link) {
                        QSignalSpy states(&link, &CDataExchange::emitUsbState);
                        link.openTarvex();
                        quint8 status = 0;
                        const bool ok = link.checkUsbResult(link.readUnitStatus(&status));
                        const int again = link.readUnitStatus(&status);
                        return QStringList{ok ? "ok" : "failed", QString::number(link.lastUsbError()),
                                           QString::number(again), hex(status, 2)} +
                               statesOf(states);
                    }};
    QTest::newRow("stalled request") << 0x4605 << stall << QStringList{"failed", "-9", "1", "03", "UsbTransferFailed"}
                                     << QStringList{"c0 3 0000 0000 1 stall", "c0 3 0000 0000 1"};
    const Job stallOut{[](CVirtualTarvex& m) {
                           m.addFault({EnterUpdaterMode.request, VendorOut, CVirtualTarvex::FaultAction::Stall, 0, 1});
                       },
                       [](CDataExchange& link) {
                           link.openTarvex();
                           const int first = link.enterUpdaterMode();
                           const int second = link.enterUpdaterMode();
                           return QStringList{QString::number(first), QString::number(second)};
                       }};
    QTest::newRow("stalled request without data")
        << 0x4605 << stallOut << QStringList{"-9", "0"} << QStringList{"40 6 0e01 0000 0 stall", "40 6 0e01 0000 0"};

    // The unit protocol and the flashing engine, whose waits run on timers: each job waits for its end.
    const Job shortRead{{}, [](CDataExchange& link) {
                            QSignalSpy data(&link, &CDataExchange::emitUnitData);
                            link.sendUnitCommand(CDataExchange::ReadBytes, 0x1F0, 16);
                            data.wait(5000);
                            return data.isEmpty() ? QStringList{"no reply"}
                                                  : QStringList{data.at(0).at(0).toString(),
                                                                QString::number(data.at(0).at(1).toInt())};
                        }};
    QByteArray replyBytes = CVirtualTarvex::sampleMemory().mid(0x1F0, 16);
    replyBytes.resize(64, '\0');
    QTest::newRow("16 bytes read at 0x1F0")
        << 0x4605 << shortRead << QStringList{CDataExchange::unitDataText(replyBytes), "0"}
        << QStringList{"c0 3 0000 0000 1", "40 7 0010 01f0 0", "c0 31 0000 0000 8", "c0 10 0008 0000 8",
                       "c0 11 0000 0000 16"};

    QStringList words;
    for (int i = 0; i < 75; ++i)
        words << QStringLiteral("0x%1").arg(0x01020304u * quint32(i + 1), 8, 16, QChar('0'));
    const Job write{{}, [text = words.join(", ")](CDataExchange& link) {
                        QSignalSpy states(&link, &CDataExchange::emitUsbState);
                        QSignalSpy completed(&link, &CDataExchange::emitSendingCompleted);
                        link.slotRequestRewriteEeprom(text, "0x0");
                        states.wait(5000);
                        return QStringList{QString::number(completed.count())} + statesOf(states);
                    }};
    QStringList writeWire;
    for (int piece = 0; piece < 4; ++piece)
        writeWire << "c0 3 0000 0000 1" << QStringLiteral("20 %1 0000 0100 64").arg(32 + piece)
                  << QStringLiteral("a0 %1 0000 0000 64").arg(40 + piece);
    const QStringList poll{"c0 31 0000 0000 8", "c0 10 0008 0000 8"};
    writeWire << poll << poll; // the page is confirmed, then checked again before the next one
    writeWire << "c0 3 0000 0000 1" << "20 32 0100 0000 44" << "a0 40 0000 0000 44" << poll;
    QTest::newRow("300 bytes written") << 0x4605 << write << QStringList{"1", "UsbError"} << writeWire;

    const Job flash{{}, [](CDataExchange&) {
                        QByteArray image(14 * CFlashingUnit::RecordSize, '\0');
                        for (int i = 0; i < image.size(); ++i)
                            image[i] = char(i * 11 + 5);
                        CFlashingUnit engine(nullptr, image, 0x0205);
                        QSignalSpy notices(&engine, &CFlashingUnit::emitSendMsgToServer);
                        QSignalSpy errors(&engine, &CFlashingUnit::emitError);
                        QSignalSpy progress(&engine, &CFlashingUnit::emitProcessData);
                        engine.start(false);
                        QElapsedTimer clock;
                        clock.start();
                        // The end is reported after the close wait that follows the closing request.
                        while ((engine.isRunning() || (notices.isEmpty() && errors.isEmpty())) && clock.elapsed() < 5000)
                            QTest::qWait(5);
                        QStringList seen;
                        for (const auto& args : progress)
                            seen << QStringLiteral("%1/%2").arg(args.at(0).toUInt()).arg(args.at(1).toUInt());
                        for (const auto& args : notices)
                            seen << QStringLiteral("notice %1").arg(args.at(0).toInt());
                        for (const auto& args : errors)
                            seen << QStringLiteral("error %1").arg(args.at(0).toInt());
                        return seen;
                    }};
    QStringList flashWire{"c0 3 0000 0000 1"};
    for (int piece = 1; piece <= 4; ++piece)
        flashWire << QStringLiteral("20 %1 0103 0000 64").arg(piece) << QStringLiteral("a0 %1 0000 0000 64").arg(piece + 7);
    flashWire << "c0 3 0000 0000 1" << "20 1 0002 0000 42" << "a0 8 0000 0000 42" << "40 4 0205 0000 0";
    QTest::newRow("14 records flashed") << 0x4605 << flash << QStringList{"12/14", "14/14", "notice 2"} << flashWire;
}

void TestLibUsbEmulated::sameWireAsVirtualBus()
{
    QFETCH(int, product);
    QFETCH(Job, job);
    QFETCH(QStringList, seen);
    QFETCH(QStringList, wire);
    ScaledTime time(0.01); // the settle pauses of the remote-starter query

    QStringList virtualSeen;
    QStringList virtualLog;
    {
        VirtualProgrammer vp{quint16(product)};
        if (job.prepare)
            job.prepare(vp.tarvex());
        CDataExchange link;
        virtualSeen = job.run(link);
        virtualLog = wireLog(vp.tarvex());
    }

    EmulatedLibUsb emu;
    const auto model = emu.addProgrammer(1, 4, quint16(product));
    QVERIFY2(model, qPrintable(emu.bus().errorText()));
    if (job.prepare)
        job.prepare(*model);
    QVERIFY(emu.startLibUsb());
    QStringList emulatedSeen;
    {
        CDataExchange link;
        emulatedSeen = job.run(link);
    }

    QCOMPARE(emulatedSeen, seen);
    QCOMPARE(virtualSeen, seen);
    QStringList setupLines;
    for (const auto& t : model->transferLog())
        setupLines << describe(t);
    QCOMPARE(setupLines, wire);
    QCOMPARE(wireLog(*model), virtualLog);
    QCOMPARE(emu.bus().unansweredRequests(), QStringList{});
}

// A request the programmer never answers: libusb gives up after the request's own time-out, discards
// the URB, and the next request on the same handle gets its own answer, not the discarded one.
void TestLibUsbEmulated::unansweredRequestTimesOut()
{
    ScaledTime time(0.1);
    const int timeoutMs = Timing::ms(ReadUnitStatus.timeout);
    QCOMPARE(timeoutMs, 50);

    EmulatedLibUsb emu;
    const auto model = emu.addProgrammer();
    QVERIFY(model);
    model->addFault({ReadUnitStatus.request, VendorIn, CVirtualTarvex::FaultAction::NoAnswer, 0, 1});
    QVERIFY(emu.startLibUsb());

    CDataExchange link;
    QSignalSpy states(&link, &CDataExchange::emitUsbState);
    link.openTarvex();
    QVERIFY(link.deviceHandle());
    quint8 status = 0xEE;
    QElapsedTimer clock;
    clock.start();
    const int rc = link.readUnitStatus(&status);
    const qint64 elapsed = clock.elapsed();
    QCOMPARE(rc, -7);
    QVERIFY2(elapsed >= timeoutMs - 5 && elapsed < 1000, qPrintable(QString::number(elapsed) + " ms"));
    QVERIFY(!link.checkUsbResult(rc));
    QCOMPARE(link.lastUsbError(), -7);
    QCOMPARE(statesOf(states), QStringList{"UsbTransferFailed"});

    QByteArray block;
    QCOMPARE(link.readUnitIdentity(&block), 64);
    QCOMPARE(block, CVirtualTarvex::sampleIdentityBlock());
    QCOMPARE(link.readUnitStatus(&status), 1);
    QCOMPARE(status, quint8(UnitAnswers | UnitReady));
    QCOMPARE(wireLog(*model), (QStringList{"c0 3 0000 0000 1 silent | ",
                                           "c0 2 0000 0000 64 | " +
                                               QString::fromLatin1(CVirtualTarvex::sampleIdentityBlock().toHex(' ')),
                                           "c0 3 0000 0000 1 | 03"}));
    QCOMPARE(emu.bus().unansweredRequests(), QStringList{});
}

// Bus layout in rows: "bus:address:vendor:product" entries, added in that order. Programmers get a model
// each; everything else is a foreign device. libusb lists in its own order; the program must still pick
// the first programmer by bus, then by address.
void TestLibUsbEmulated::firstProgrammerChosen_data()
{
    QTest::addColumn<QString>("layout");
    QTest::addColumn<QString>("expected"); // "bus:address" of the programmer that must be opened

    QTest::newRow("lower bus wins though added later") << "2:1:04d8:4605 1:9:04d8:4606"
                                                       << "1:9";
    QTest::newRow("same bus, lower address wins") << "3:7:04d8:4606 3:2:04d8:4605"
                                                  << "3:2";
    QTest::newRow("same product, other vendor skipped") << "1:1:1234:4605 1:2:04d8:4605"
                                                        << "1:2";
}

void TestLibUsbEmulated::firstProgrammerChosen()
{
    QFETCH(QString, layout);
    QFETCH(QString, expected);

    EmulatedLibUsb emu;
    QMap<QString, std::shared_ptr<CVirtualTarvex>> models;
    for (const QString& entry : layout.split(' ')) {
        const QStringList f = entry.split(':');
        const quint8 busNumber = quint8(f[0].toUInt());
        const quint8 address = quint8(f[1].toUInt());
        const quint16 vendor = quint16(f[2].toUInt(nullptr, 16));
        const quint16 product = quint16(f[3].toUInt(nullptr, 16));
        if (vendor == VendorId) {
            const auto model = emu.addProgrammer(busNumber, address, product);
            QVERIFY2(model, qPrintable(emu.bus().errorText()));
            models.insert(f[0] + ':' + f[1], model);
        } else {
            QVERIFY2(emu.bus().addForeignDevice(vendor, product, busNumber, address),
                     qPrintable(emu.bus().errorText()));
        }
    }
    QVERIFY(emu.startLibUsb());

    CDataExchange link;
    link.openTarvex();
    QVERIFY(link.deviceHandle());
    QCOMPARE(link.productId(), quint32(models.value(expected)->productId()));
    quint8 status = 0;
    QCOMPARE(link.readUnitStatus(&status), 1);
    for (auto it = models.cbegin(); it != models.cend(); ++it)
        QCOMPARE(wireLog(*it.value()), it.key() == expected ? QStringList{"c0 3 0000 0000 1 | 03"} : QStringList{});
}

// Pulled out while the program holds it open: the open handle fails as on a real bus, and a new search
// no longer finds it. Plugged in again, it is found and answers.
void TestLibUsbEmulated::removedProgrammerIsGone()
{
    EmulatedLibUsb emu;
    const auto model = emu.addProgrammer(1, 4);
    QVERIFY(model);
    QVERIFY(emu.startLibUsb());

    CDataExchange link;
    link.openTarvex();
    QVERIFY(link.deviceHandle());
    QCOMPARE(link.readTarvexInfo(), 8);

    QVERIFY(emu.bus().removeProgrammer(model));
    QVERIFY(emu.waitUntilListed(1, 4, false));
    quint8 status = 0;
    QCOMPARE(link.readUnitStatus(&status), -4);
    link.openTarvex();
    QVERIFY(!link.deviceHandle());
    QCOMPARE(link.productId(), 0u);
    QCOMPARE(wireLog(*model).size(), 1);

    QVERIFY(emu.bus().addProgrammer(model, 1, 4));
    QVERIFY(emu.waitUntilListed(1, 4, true));
    link.openTarvex();
    QVERIFY(link.deviceHandle());
    QCOMPARE(link.readUnitStatus(&status), 1);
    QCOMPARE(wireLog(*model).size(), 2);
    QCOMPARE(emu.bus().unansweredRequests(), QStringList{});
}

// The detection thread and the GUI thread each open the programmer for their own transactions at the
// same time, on one libusb context: each handle must get its own answers back.
void TestLibUsbEmulated::transactionsFromTwoThreads()
{
    EmulatedLibUsb emu;
    const auto model = emu.addProgrammer();
    QVERIFY(model);
    QVERIFY(emu.startLibUsb());

    const int rounds = 100;
    QCOMPARE(::transactionsFromTwoThreads(rounds), 0);
    QCOMPARE(int(model->transferLog().size()), 2 * 2 * rounds);
}

QTEST_GUILESS_MAIN(TestLibUsbEmulated)
#include "testLibUsbEmulated.moc"
