// Every unit job against every way the programmer and the unit can fail, one row per request of the job
// and fault: the job ends with its one true outcome within a bounded time, nothing is written to the unit
// once the fault has shown, and after the fault is cleared the same job runs whole again.
#include "CBusLease.h"
#include "CDataExchange.h"
#include "CDeviceManagement.h"
#include "CDeviceThread.h"
#include "CFlashingUnit.h"
#include "CManageEeprom.h"
#include "TarvexRequests.h"
#include "TestSupport.h"
#include "Timing.h"
#include "UnitRecords.h"

#include <QMutex>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

using namespace Tarvex;
using FA = CVirtualTarvex::FaultAction;
using Timing::Interval;

namespace {

enum class Job { Flash, Write, ReadBytes, ReadBlock, RecordWrite, RecordRead, Poll };
enum class Fault {
    UnplugUnit,       // answered, then the unit is pulled out
    UnplugProgrammer, // answered, then the programmer is pulled out
    Stall,
    NoAnswer,         // the host's time-out
    Corrupt,          // the reply's first byte inverted
    Short,            // half the reply
    StoreWrongly,     // pages stored with their first byte inverted
    NeverReady,       // the unit never gets ready (flash) or never replies (exchange)
    NeverReadyMidway, // as NeverReady, from the end of the first flash step on
    SlowBelow,        // the unit replies late, well within the job's limit
    SlowAbove,        // the unit replies after the job's limit
};

constexpr double kScale = 0.005;
constexpr double kSlowScale = 0.05; // the slow rows measure against the clock: wider intervals, less jitter
constexpr int kFlashRecords = 30;  // steps of 4, 4 and 2 pieces
constexpr int kFlashVersion = 0x0209;
constexpr int kWriteWords = 70; // a page of four pieces, then one piece of 24 bytes
constexpr quint16 kWriteAddress = 0x100;
constexpr quint16 kReadAddress = 0x1F0;
constexpr int kReadLength = 16;
constexpr int kBlocks = 3;

QByteArray flashImage()
{
    QByteArray bytes(kFlashRecords * CFlashingUnit::RecordSize, '\0');
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 13 + 5) & 0xFF);
    return bytes;
}

QByteArray writeBytes()
{
    QByteArray bytes;
    for (int i = 0; i < kWriteWords * 4; ++i)
        bytes += char((i * 29 + 3) & 0xFF);
    return bytes;
}

QString writeText()
{
    const QByteArray bytes = writeBytes();
    QStringList words;
    for (int i = 0; i < bytes.size(); i += 4)
        words << QStringLiteral("0x") + QString::fromLatin1(bytes.mid(i, 4).toHex());
    return words.join(QStringLiteral(", "));
}

// One exchange poll round: the poll's period (once), its settle pause and the open's settle pause.
int exchangePollRound()
{
    return Timing::ms(Interval::ExchangePollSettle) + Timing::ms(Interval::OpenSettle);
}

// When the last status read of an exchange poll that never sees its reply happens, after the request.
int exchangeLimit()
{
    return Timing::ms(Interval::ExchangePollPeriod) + (CDataExchange::MaxPollsWithoutReply + 1) * exchangePollRound();
}

// The longest any job of the matrix may take before its outcome, with room for a loaded machine.
int outcomeBound()
{
    const int pages = kBlocks;
    return 3 * (pages * Timing::ms(Interval::NextPageWait) + Timing::ms(Interval::WriteFinishWait) +
                pages * (exchangeLimit() + 2 * Timing::ms(Interval::UsbTimeout)) + Timing::ms(Interval::BusLeaseWait)) +
           2000;
}

bool isOut(const CVirtualTarvex::Transfer& t)
{
    return !t.setup.isIn();
}

QString outcomeOfState(CDataExchange::DataState state)
{
    return QStringLiteral("state %1").arg(int(state));
}

QString recordOutcome(CManageEeprom::ManageEepromState state)
{
    switch (state) {
    case CManageEeprom::RecordRejected:
        return QStringLiteral("rejected");
    case CManageEeprom::UnitLost:
        return QStringLiteral("unit lost");
    case CManageEeprom::Programmed:
        return QStringLiteral("programmed");
    case CManageEeprom::UsbFailed:
        return QStringLiteral("usb failed");
    case CManageEeprom::Programming:
        break;
    }
    return QString();
}

// What one run of a job on the device thread gave, collected on the test thread.
struct Outcomes : QObject
{
    QStringList list;       // every outcome, in order
    QStringList trailing;   // flash errors after the first one
    QString data;           // unit data handed out, joined
    std::function<int()> logSize;

    void add(const QString& outcome) { list << outcome; }
};

} // namespace

class TestFaultMatrix : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void matrix_data();
    void matrix();

private:
    // Starts the job on the device thread (the poll: on this thread) and waits for its outcome.
    void runJob(Job job, VirtualProgrammer& vp, CDeviceThread& device, Outcomes& out, bool abortWhenIdle);
    void runPoll(VirtualProgrammer& vp, CDeviceManagement& poller, QSignalSpy& reports, QSignalSpy& usbErrors,
                 QStringList* perPoll);

    QPointer<CManageEeprom> m_manager; // the records' manager lives as long as the row, as the window keeps it
};

void TestFaultMatrix::initTestCase()
{
    qRegisterMetaType<CDataExchange::DataState>();
    qRegisterMetaType<CManageEeprom::ManageEepromState>();
    qRegisterMetaType<STarvexUpdaterInfo>("STarvexUpdaterInfo");
}

void TestFaultMatrix::matrix_data()
{
    QTest::addColumn<int>("job");
    QTest::addColumn<int>("request");
    QTest::addColumn<int>("requestType");
    QTest::addColumn<int>("skip"); // the fault hits the (skip + 1)th transfer with this request
    QTest::addColumn<int>("fault");
    QTest::addColumn<QString>("outcome");

    auto row = [](const char* jobName, Job job, const char* stepName, int request, int type, int skip, Fault fault,
                  const char* faultName, const QString& outcome) {
        QTest::addRow("%s, %s, %s", jobName, stepName, faultName)
            << int(job) << request << int(type) << skip << int(fault) << outcome;
    };
    struct Step
    {
        const char* name;
        int request;
        int type;
        int skip;
    };

    // ---- the flash: 30 records in steps of 4, 4 and 2 pieces ----
    {
        const Step status{"opening status", ReadUnitStatus.request, VendorIn, 0};
        const Step first{"first piece", FirmwarePiece.request, ClassOut, 0};
        const Step firstBack{"first read-back", ReadBackFirmware.request, ClassIn, 0};
        const Step middle{"middle piece", FirmwarePiece.request + 2, ClassOut, 1};
        const Step middleBack{"middle read-back", ReadBackFirmware.request + 2, ClassIn, 1};
        const Step last{"last piece", FirmwarePiece.request + 1, ClassOut, 2};
        const Step lastBack{"last read-back", ReadBackFirmware.request + 1, ClassIn, 2};
        const Step close{"closing request", CloseFlash.request, VendorOut, 0};
        auto flash = [&](const Step& s, Fault f, const char* fn, const char* outcome) {
            row("flash", Job::Flash, s.name, s.request, s.type, s.skip, f, fn, QString::fromLatin1(outcome));
        };
        for (const Step& s : {status, first, firstBack, middle, middleBack, last, lastBack})
            flash(s, Fault::UnplugUnit, "unit unplugged", "error 2");
        // Taken before the unit went: the flash is complete.
        flash(close, Fault::UnplugUnit, "unit unplugged", "finished");
        for (const Step& s : {status, first, firstBack, middle, middleBack, last, lastBack})
            flash(s, Fault::UnplugProgrammer, "programmer unplugged", "error 4");
        flash(close, Fault::UnplugProgrammer, "programmer unplugged", "finished");
        for (const Step& s : {status, first, firstBack, middle, middleBack, last, lastBack}) {
            flash(s, Fault::Stall, "stall", "error 4");
            flash(s, Fault::NoAnswer, "no answer", "error 4");
        }
        // A refused closing request is sent again at the next step.
        flash(close, Fault::Stall, "stall", "finished");
        flash(close, Fault::NoAnswer, "no answer", "finished");
        for (const Step& s : {firstBack, middleBack, lastBack}) {
            flash(s, Fault::Corrupt, "corrupt", "error 3");
            flash(s, Fault::Short, "short", "error 3");
        }
        flash(status, Fault::Short, "short", "error 4");
        // Dropped: a corrupt status byte carries no check, so it cannot be told from a real one; corrupt or
        // short data act on replies only, and the pieces and the closing request are sent, not answered.
        // Dropped: stored pages wrongly concerns unit pages; firmware pieces read back as the unit holds them.
        row("flash", Job::Flash, "any step", 0, 0, 0, Fault::NeverReady, "unit never ready", "aborted");
        row("flash", Job::Flash, "after the first step", 0, 0, 0, Fault::NeverReadyMidway, "unit never ready", "aborted");
        row("flash", Job::Flash, "every step", 0, 0, 0, Fault::SlowBelow, "slow unit", "finished");
        // Dropped: a slow unit past a limit; the flash waits for the ready bit without one (never ready).
    }

    // ---- the options write: 280 bytes from 0x100, a page of four pieces and one of a piece ----
    {
        const Step status{"opening status", ReadUnitStatus.request, VendorIn, 0};
        const Step first{"first page piece", WritePagePiece.request, ClassOut, 0};
        const Step firstBack{"first page read-back", ReadBackPagePiece.request, ClassIn, 0};
        const Step confirm{"page confirmation", ReadExchangeStatus.request, VendorIn, 0};
        const Step last{"last page piece", WritePagePiece.request, ClassOut, 1};
        const Step lastBack{"last page read-back", ReadBackPagePiece.request, ClassIn, 1};
        auto write = [&](const Step& s, Fault f, const char* fn, const char* outcome) {
            row("write", Job::Write, s.name, s.request, s.type, s.skip, f, fn, QString::fromLatin1(outcome));
        };
        // The status said the unit answers; the piece after it is refused: a failed transfer.
        write(status, Fault::UnplugUnit, "unit unplugged", "state 0");
        write(first, Fault::UnplugUnit, "unit unplugged", "state 2");
        write(firstBack, Fault::UnplugUnit, "unit unplugged", "state 2");
        write(confirm, Fault::UnplugUnit, "unit unplugged", "state 1");
        write(last, Fault::UnplugUnit, "unit unplugged", "state 1");
        write(lastBack, Fault::UnplugUnit, "unit unplugged", "state 1");
        for (const Step& s : {status, first, firstBack, confirm, last, lastBack}) {
            write(s, Fault::UnplugProgrammer, "programmer unplugged", "state 0");
            write(s, Fault::Stall, "stall", "state 0");
            write(s, Fault::NoAnswer, "no answer", "state 0");
        }
        for (const Step& s : {firstBack, lastBack}) {
            write(s, Fault::Corrupt, "corrupt", "state 1");
            write(s, Fault::Short, "short", "state 1");
        }
        write(status, Fault::Short, "short", "state 0");
        // The next poll sees the confirmation whole.
        write(confirm, Fault::Corrupt, "corrupt", "state 5");
        write(confirm, Fault::Short, "short", "state 5");
        row("write", Job::Write, "every page", 0, 0, 0, Fault::StoreWrongly, "stored wrongly", "state 1");
        // The exchange poll's limit stands in for an abort: the write ends unconfirmed.
        row("write", Job::Write, "every page", 0, 0, 0, Fault::NeverReady, "unit never confirms", "state 1");
        row("write", Job::Write, "every page", 0, 0, 0, Fault::SlowBelow, "slow unit", "state 5");
        row("write", Job::Write, "every page", 0, 0, 0, Fault::SlowAbove, "too slow a unit", "state 1");
    }

    // ---- the options read: 16 bytes at 0x1f0 ----
    {
        const Step status{"opening status", ReadUnitStatus.request, VendorIn, 0};
        const Step command{"read command", UnitReadBytes.request, VendorOut, 0};
        const Step ready{"reply status", ReadExchangeStatus.request, VendorIn, 0};
        const Step fetch{"reply fetch", FetchShortReply.request, VendorIn, 0};
        auto read = [&](const Step& s, Fault f, const char* fn, const char* outcome) {
            row("read", Job::ReadBytes, s.name, s.request, s.type, s.skip, f, fn, QString::fromLatin1(outcome));
        };
        // The programmer takes a command for a unit that is gone; the reply never comes.
        read(status, Fault::UnplugUnit, "unit unplugged", "state 1");
        read(command, Fault::UnplugUnit, "unit unplugged", "state 1");
        read(ready, Fault::UnplugUnit, "unit unplugged", "state 0");
        read(fetch, Fault::UnplugUnit, "unit unplugged", "data");
        for (const Step& s : {status, command, ready})
            read(s, Fault::UnplugProgrammer, "programmer unplugged", "state 0");
        read(fetch, Fault::UnplugProgrammer, "programmer unplugged", "data");
        for (const Step& s : {status, command, ready, fetch}) {
            read(s, Fault::Stall, "stall", "state 0");
            read(s, Fault::NoAnswer, "no answer", "state 0");
        }
        read(status, Fault::Short, "short", "state 0");
        read(ready, Fault::Corrupt, "corrupt", "data");
        read(ready, Fault::Short, "short", "data");
        read(fetch, Fault::Short, "short", "state 0");
        // Dropped: corrupt unit data or status bytes; they carry no check and pass for the unit's own.
        row("read", Job::ReadBytes, "reply", 0, 0, 0, Fault::NeverReady, "unit never replies", "state 1");
        row("read", Job::ReadBytes, "reply", 0, 0, 0, Fault::SlowBelow, "slow unit", "data");
        row("read", Job::ReadBytes, "reply", 0, 0, 0, Fault::SlowAbove, "too slow a unit", "state 1");
    }

    // ---- the whole memory read: three blocks ----
    {
        const Step status{"opening status", ReadUnitStatus.request, VendorIn, 0};
        const Step command{"block command", UnitReadBlock.request, VendorOut, 0};
        const Step ready{"first block status", ReadExchangeStatus.request, VendorIn, 0};
        const Step first{"first block", FetchBlockQuarter.request, VendorIn, 0};
        const Step last{"last block", FetchBlockQuarter.request + 3, VendorIn, kBlocks - 1};
        auto read = [&](const Step& s, Fault f, const char* fn, const char* outcome) {
            row("block read", Job::ReadBlock, s.name, s.request, s.type, s.skip, f, fn, QString::fromLatin1(outcome));
        };
        read(status, Fault::UnplugUnit, "unit unplugged", "state 1");
        read(command, Fault::UnplugUnit, "unit unplugged", "state 1");
        read(ready, Fault::UnplugUnit, "unit unplugged", "state 0");
        read(first, Fault::UnplugUnit, "unit unplugged", "state 0");
        read(last, Fault::UnplugUnit, "unit unplugged", "data");
        for (const Step& s : {status, command, ready, first})
            read(s, Fault::UnplugProgrammer, "programmer unplugged", "state 0");
        read(last, Fault::UnplugProgrammer, "programmer unplugged", "data");
        for (const Step& s : {status, command, ready, first, last}) {
            read(s, Fault::Stall, "stall", "state 0");
            read(s, Fault::NoAnswer, "no answer", "state 0");
        }
        read(status, Fault::Short, "short", "state 0");
        read(ready, Fault::Corrupt, "corrupt", "data");
        read(ready, Fault::Short, "short", "data");
        read(first, Fault::Short, "short", "state 0");
        read(last, Fault::Short, "short", "state 0");
        row("block read", Job::ReadBlock, "every block", 0, 0, 0, Fault::NeverReady, "unit never replies", "state 1");
        row("block read", Job::ReadBlock, "every block", 0, 0, 0, Fault::SlowBelow, "slow unit", "data");
        row("block read", Job::ReadBlock, "every block", 0, 0, 0, Fault::SlowAbove, "too slow a unit", "state 1");
    }

    // ---- a configuration record written into the unit: three pages ----
    {
        const Step first{"first page piece", WritePagePiece.request, ClassOut, 0};
        const Step firstBack{"first page read-back", ReadBackPagePiece.request, ClassIn, 0};
        const Step last{"last page piece", WritePagePiece.request, ClassOut, kBlocks - 1};
        const Step lastBack{"last page read-back", ReadBackPagePiece.request + 3, ClassIn, kBlocks - 1};
        auto write = [&](const Step& s, Fault f, const char* fn, const char* outcome) {
            row("record write", Job::RecordWrite, s.name, s.request, s.type, s.skip, f, fn, QString::fromLatin1(outcome));
        };
        write(first, Fault::UnplugUnit, "unit unplugged", "unit lost");
        write(lastBack, Fault::UnplugUnit, "unit unplugged", "rejected");
        for (const Step& s : {first, lastBack}) {
            write(s, Fault::UnplugProgrammer, "programmer unplugged", "usb failed");
            write(s, Fault::Stall, "stall", "usb failed");
        }
        write(firstBack, Fault::Corrupt, "corrupt", "rejected");
        write(last, Fault::NoAnswer, "no answer", "usb failed");
        row("record write", Job::RecordWrite, "every page", 0, 0, 0, Fault::StoreWrongly, "stored wrongly", "rejected");
        row("record write", Job::RecordWrite, "every page", 0, 0, 0, Fault::NeverReady, "unit never confirms", "rejected");
        // Dropped: slow units; the record write is the options write's exchange job, whose rows cover them.
    }

    // ---- a configuration record read from the unit: three blocks ----
    {
        const Step status{"opening status", ReadUnitStatus.request, VendorIn, 0};
        const Step first{"first block", FetchBlockQuarter.request, VendorIn, 0};
        const Step last{"last block", FetchBlockQuarter.request + 3, VendorIn, kBlocks - 1};
        auto read = [&](const Step& s, Fault f, const char* fn, const char* outcome) {
            row("record read", Job::RecordRead, s.name, s.request, s.type, s.skip, f, fn, QString::fromLatin1(outcome));
        };
        read(status, Fault::UnplugUnit, "unit unplugged", "rejected");
        read(first, Fault::UnplugUnit, "unit unplugged", "usb failed");
        for (const Step& s : {status, first, last}) {
            read(s, Fault::UnplugProgrammer, "programmer unplugged", s.request == last.request ? "record" : "usb failed");
            read(s, Fault::Stall, "stall", "usb failed");
        }
        read(first, Fault::Short, "short", "usb failed");
        row("record read", Job::RecordRead, "every block", 0, 0, 0, Fault::NeverReady, "unit never replies", "rejected");
        row("record read", Job::RecordRead, "every block", 0, 0, 0, Fault::SlowBelow, "slow unit", "record");
    }

    // ---- the detection poll: what the next two polls report ----
    {
        const Step identity{"identity", ReadUnitIdentity.request, VendorIn, 0};
        const Step status{"unit status", ReadUnitStatus.request, VendorIn, 0};
        const Step info{"programmer info", ReadProgrammerInfo.request, VendorIn, 0};
        const Step mode{"mode status", ReadExchangeStatus.request, VendorIn, 0};
        auto poll = [&](const Step& s, Fault f, const char* fn, const char* outcome) {
            row("poll", Job::Poll, s.name, s.request, s.type, s.skip, f, fn, QString::fromLatin1(outcome));
        };
        // A unit pulled out after the identity shows at once; after the status read, at the next poll.
        poll(identity, Fault::UnplugUnit, "unit unplugged", "gone, none");
        for (const Step& s : {status, info, mode})
            poll(s, Fault::UnplugUnit, "unit unplugged", "none, gone");
        // The poll that lost the programmer keeps the picture; the next one finds no programmer.
        for (const Step& s : {identity, status, info, mode})
            poll(s, Fault::UnplugProgrammer, "programmer unplugged", "none, usb error");
        // A read that failed is no news: the unit is still there.
        for (const Step& s : {identity, status, info, mode}) {
            poll(s, Fault::Stall, "stall", "none, none");
            poll(s, Fault::NoAnswer, "no answer", "none, none");
            poll(s, Fault::Short, "short", "none, none");
        }
        // Dropped: corrupt replies, which carry no check; slow and never-ready units, which the poll never
        // waits for (it reads no reply of the unit's).
    }
}

void TestFaultMatrix::runPoll(VirtualProgrammer&, CDeviceManagement& poller, QSignalSpy& reports,
                              QSignalSpy& usbErrors, QStringList* perPoll)
{
    const int reportsBefore = int(reports.count());
    const int errorsBefore = int(usbErrors.count());
    poller.slotTimer1Timeout();
    QStringList seen;
    for (int i = reportsBefore; i < reports.count(); ++i)
        seen << (reports.at(i).at(0).value<STarvexUpdaterInfo>().unitStatusBit0 ? QStringLiteral("present")
                                                                                 : QStringLiteral("gone"));
    for (int i = errorsBefore; i < usbErrors.count(); ++i)
        seen << QStringLiteral("usb error");
    perPoll->append(seen.isEmpty() ? QStringLiteral("none") : seen.join(QLatin1Char('+')));
    // As the window does after every report: poll on.
    poller.slotSetTimer1(true);
}

void TestFaultMatrix::runJob(Job job, VirtualProgrammer& vp, CDeviceThread& device, Outcomes& out, bool abortWhenIdle)
{
    out.logSize = [&vp] { return int(vp.tarvex().transferLog().size()); };
    QObject* jobObject = nullptr;
    switch (job) {
    case Job::Flash: {
        auto* engine = new CFlashingUnit(nullptr, flashImage(), kFlashVersion);
        device.adopt(engine);
        connect(engine, &CFlashingUnit::emitError, &out, [&out](int code) {
            if (out.list.isEmpty())
                out.add(QStringLiteral("error %1").arg(code));
            else
                out.trailing << QStringLiteral("error %1").arg(code);
        });
        connect(engine, &CFlashingUnit::emitSendMsgToServer, &out, [&out](int notice) {
            if (notice == 2)
                out.add(QStringLiteral("finished"));
        });
        connect(engine, &CFlashingUnit::emitFinished, &out, [&out] { out.add(QStringLiteral("aborted")); });
        QMetaObject::invokeMethod(engine, [engine] { engine->start(false); }, Qt::QueuedConnection);
        jobObject = engine;
        if (abortWhenIdle) {
            // The unit never gets ready: the engine waits, sending nothing but status reads, until aborted.
            QVERIFY(QTest::qWaitFor([&] { return vp.count(ReadUnitStatus.request, VendorIn) >= 10; }, outcomeBound()));
            const int piecesBefore = vp.countPieces(FirmwarePiece.request, ClassOut);
            const int statusBefore = vp.count(ReadUnitStatus.request, VendorIn);
            QVERIFY(QTest::qWaitFor([&] { return vp.count(ReadUnitStatus.request, VendorIn) >= statusBefore + 20; },
                                    outcomeBound()));
            QCOMPARE(vp.countPieces(FirmwarePiece.request, ClassOut), piecesBefore);
            QVERIFY(out.list.isEmpty());
            QVERIFY(engine->isRunning());
            QMetaObject::invokeMethod(engine, &CFlashingUnit::slotAbortFlashing, Qt::QueuedConnection);
        }
        break;
    }
    case Job::Write:
    case Job::ReadBytes:
    case Job::ReadBlock: {
        auto* link = new CDataExchange;
        device.adopt(link);
        connect(link, &CDataExchange::emitUsbState, &out,
                [&out](CDataExchange::DataState state) { out.add(outcomeOfState(state)); });
        connect(link, &CDataExchange::emitUnitData, &out, [&out](const QString& text, int continuation) {
            out.data += (out.data.isEmpty() ? QString() : QStringLiteral(", ")) + text;
            if (continuation == 0)
                out.add(QStringLiteral("data"));
        });
        if (job == Job::Write)
            QMetaObject::invokeMethod(link, [link] {
                link->slotRequestRewriteEeprom(writeText(), QStringLiteral("0x%1").arg(kWriteAddress, 0, 16));
            }, Qt::QueuedConnection);
        else if (job == Job::ReadBytes)
            QMetaObject::invokeMethod(link, [link] {
                link->sendUnitCommand(CDataExchange::ReadBytes, kReadAddress, kReadLength);
            }, Qt::QueuedConnection);
        else
            QMetaObject::invokeMethod(link, [link] { link->sendUnitCommand(CDataExchange::ReadBlock); },
                                      Qt::QueuedConnection);
        jobObject = link;
        break;
    }
    case Job::RecordWrite:
    case Job::RecordRead: {
        if (!m_manager) {
            auto* manager = new CManageEeprom;
            device.adopt(manager);
            m_manager = manager;
        }
        CManageEeprom* manager = m_manager;
        connect(manager, &CManageEeprom::emitManageEepromState, &out, [&out](CManageEeprom::ManageEepromState state) {
            const QString text = recordOutcome(state);
            if (!text.isEmpty())
                out.add(text);
        });
        connect(manager, &CManageEeprom::emitSendEeprom, &out, [&out](const QString& record) {
            out.data = record;
            out.add(QStringLiteral("record"));
        });
        if (job == Job::RecordWrite) {
            const QString record = unitRecordOf(storedUnitMemory(kBlocks));
            QMetaObject::invokeMethod(manager, [manager, record] { manager->setEepromData(record); },
                                      Qt::QueuedConnection);
        } else {
            QMetaObject::invokeMethod(manager, [manager] { manager->getEepromData(); }, Qt::QueuedConnection);
        }
        break;
    }
    case Job::Poll:
        return;
    }

    // Bounded: a job that hangs fails here. (qWaitFor looks more often than the 50 ms steps of QTRY.)
    QVERIFY2(QTest::qWaitFor([&out] { return !out.list.isEmpty(); }, outcomeBound()), "no outcome in time");
    // Whatever the job could still say or send comes within a few of its intervals: wait them out.
    runEventLoopFor(4 * exchangePollRound() + 4 * Timing::ms(Interval::FlashCloseSettle) +
                    2 * Timing::ms(Interval::UsbTimeout));
    const int settled = out.logSize();
    // A write could still declare its end after the wait that follows its last page.
    const bool writes = job == Job::Write || job == Job::RecordWrite;
    runEventLoopFor((writes ? Timing::ms(Interval::WriteFinishWait) : 0) + 2 * exchangePollRound());
    QCOMPARE(out.logSize(), settled); // nothing reaches the programmer once the job has ended
    QCOMPARE(vp.bus().openHandles(), 0);
    QVERIFY(!CBusLease::isHeld());
    if (jobObject)
        jobObject->deleteLater();
    else
        disconnect(m_manager, nullptr, &out, nullptr); // the manager stays for the next job

}

void TestFaultMatrix::matrix()
{
    QFETCH(int, job);
    QFETCH(int, request);
    QFETCH(int, requestType);
    QFETCH(int, skip);
    QFETCH(int, fault);
    QFETCH(QString, outcome);
    const Job theJob = Job(job);
    const Fault theFault = Fault(fault);
    const bool slow = theFault == Fault::SlowBelow || theFault == Fault::SlowAbove;

    ScaledTime time(slow && theJob != Job::Flash ? kSlowScale : kScale);
    VirtualProgrammer vp;
    CVirtualTarvex& unit = vp.tarvex();
    const QByteArray written = writeBytes();
    const QByteArray stored = storedUnitMemory(kBlocks);
    if (theJob == Job::ReadBlock || theJob == Job::RecordRead)
        unit.setMemory(stored);
    if (theJob == Job::RecordWrite)
        unit.setMemory(QByteArray(stored.size(), '\0'));

    // The poll starts from a settled picture with the unit in it, as after start-up.
    CDeviceManagement poller;
    QSignalSpy reports(&poller, &CDeviceManagement::emitFluInfo);
    QSignalSpy usbErrors(&poller, &CDeviceManagement::emitUsbError);
    if (theJob == Job::Poll) {
        poller.run();
        poller.slotSetTimer1(true);
        poller.slotTimer1Timeout();
        poller.slotUpdateStatus(1, 1);
        poller.slotSetTimer1(true);
        poller.slotTimer1Timeout();
        QVERIFY(reports.count() == 2 && reports.last().at(0).value<STarvexUpdaterInfo>().unitStatusBit0);
        poller.slotSetTimer1(true);
        reports.clear();
        unit.clearTransferLog();
    }

    // The fault.
    QMutex observerMutex;
    int matches = 0;
    switch (theFault) {
    case Fault::UnplugUnit:
        unit.addFault({quint8(request), requestType, FA::UnplugUnit, skip, 1});
        break;
    case Fault::Stall:
        unit.addFault({quint8(request), requestType, FA::Stall, skip, 1});
        break;
    case Fault::NoAnswer:
        unit.addFault({quint8(request), requestType, FA::NoAnswer, skip, 1});
        break;
    case Fault::Corrupt:
        unit.addFault({quint8(request), requestType, FA::CorruptData, skip, 1});
        break;
    case Fault::Short:
        unit.addFault({quint8(request), requestType, FA::ShortData, skip, 1});
        break;
    case Fault::UnplugProgrammer:
        unit.setTransferObserver([&, request, requestType, skip](const CVirtualTarvex::Transfer& t) {
            QMutexLocker lock(&observerMutex);
            if (t.setup.request == request && t.setup.requestType == requestType && matches++ == skip)
                vp.unplugProgrammer();
        });
        break;
    case Fault::StoreWrongly:
        unit.setStorePagesWrongly(true);
        break;
    case Fault::NeverReady:
        if (theJob == Job::Flash)
            unit.setFlashBusy(-1);
        else
            unit.setReplyDelay(-1);
        break;
    case Fault::NeverReadyMidway:
        unit.setTransferObserver([&](const CVirtualTarvex::Transfer& t) {
            if (t.setup.request == ReadBackFirmware.request + 3 && t.setup.requestType == ClassIn)
                vp.tarvex().setFlashBusy(-1);
        });
        break;
    case Fault::SlowBelow:
        if (theJob == Job::Flash)
            unit.setFlashBusy(5);
        else
            unit.setReplyDelay(exchangeLimit() / 2);
        break;
    case Fault::SlowAbove:
        unit.setReplyDelay(2 * exchangeLimit());
        break;
    }

    CDeviceThread device;
    Outcomes out;
    if (theJob == Job::Poll) {
        QStringList perPoll;
        for (int i = 0; i < 2; ++i)
            runPoll(vp, poller, reports, usbErrors, &perPoll);
        QCOMPARE(perPoll.join(QStringLiteral(", ")), outcome);
        for (const auto& t : unit.transferLog())
            QVERIFY2(!isOut(t), qPrintable(describe(t))); // the poll only asks
    } else {
        const bool abort = theFault == Fault::NeverReady || theFault == Fault::NeverReadyMidway;
        runJob(theJob, vp, device, out, abort);
        if (QTest::currentTestFailed())
            return;
        // Exactly one outcome, the true one. A flash's first error is its outcome; a read-back that failed
        // is followed, as designed, by the difference it leaves.
        QCOMPARE(out.list, QStringList{outcome});
        // The window takes a flash's first error as its end and ignores what follows while the engine closes.
        QVERIFY2(out.trailing.isEmpty() || outcome.startsWith(QLatin1String("error")), qPrintable(out.trailing.join(", ")));
        if (outcome == "data") {
            const QByteArray memory = unit.memory();
            QByteArray expected = theJob == Job::ReadBytes ? memory.mid(kReadAddress, kReadLength) : memory;
            if (theJob == Job::ReadBytes)
                expected.resize(PieceSize, '\0');
            QCOMPARE(out.data, CDataExchange::unitDataText(expected));
        }
        if (outcome == "record")
            QCOMPARE(out.data, unitRecordOf(stored));
        if (outcome == "state 5")
            QCOMPARE(unit.memory().mid(kWriteAddress, written.size()), written);
        if (outcome == "programmed")
            QCOMPARE(unit.memory(), stored);
        if (outcome == "finished") {
            QCOMPARE(unit.flashedRecords(), flashImage());
            QCOMPARE(unit.unitFirmwareVersion(), quint16(kFlashVersion));
        }
        if (outcome.startsWith(QLatin1String("error")) || outcome == "aborted")
            QVERIFY(unit.unitFirmwareVersion() != kFlashVersion); // the unit was never told it is done
    }

    // No byte for the unit once the fault showed: from the transfer that revealed it on, only requests that
    // ask (status, exchange status, read-backs, fetches); in a flash, not even the rest of the step under way.
    const auto log = unit.transferLog();
    const bool failed = outcome.startsWith(QLatin1String("state")) ? outcome != "state 5"
                                                                   : !QStringList{"data", "record", "programmed", "finished", "none, none"}.contains(outcome);
    int faulted = -1;
    for (int i = 0, seen = 0; i < log.size() && request; ++i) {
        if (log[i].setup.request == request && log[i].setup.requestType == requestType && seen++ == skip) {
            faulted = i;
            break;
        }
    }
    if (theFault == Fault::StoreWrongly) {
        for (int i = 0; i < log.size() && faulted < 0; ++i) {
            if (log[i].setup.requestType == ClassIn)
                faulted = i;
        }
    }
    int revealed = faulted;
    if (theFault == Fault::UnplugUnit && faulted >= 0) {
        revealed = -1;
        for (int i = faulted + 1; i < log.size() && revealed < 0; ++i) {
            const bool refused = log[i].reply != CVirtualTarvex::Reply::Ok;
            const bool absent = log[i].setup.request == ReadUnitStatus.request && log[i].setup.requestType == VendorIn &&
                                !log[i].data.isEmpty() && !(quint8(log[i].data[0]) & UnitAnswers);
            if (refused || absent)
                revealed = i;
        }
    }
    if (failed && revealed >= 0 && theJob != Job::Poll) {
        for (int i = revealed + 1; i < log.size(); ++i) {
            const auto& t = log[i];
            if (theJob == Job::Flash) {
                const bool piece = t.setup.requestType == ClassOut;
                const bool close = t.setup.request == CloseFlash.request && t.setup.requestType == VendorOut;
                QVERIFY2(!close && !piece, qPrintable(QStringLiteral("after the fault at %1: %2").arg(revealed).arg(describe(t))));
            } else {
                QVERIFY2(!isOut(t), qPrintable(QStringLiteral("after the fault at %1: %2").arg(revealed).arg(describe(t))));
            }
        }
    }

    // Recovery: the fault cleared, the programmer and the unit plugged back, the job runs whole again, as the
    // program would run it (a new engine or exchange object; the same record manager and poller).
    unit.setTransferObserver({});
    unit.clearFaults();
    unit.setStorePagesWrongly(false);
    unit.setReplyDelay(0);
    unit.setFlashBusy(0);
    vp.plugProgrammer();
    if (!unit.unitPlugged())
        unit.plugUnit(CVirtualTarvex::sampleIdentityBlock());
    if (theJob == Job::Poll) {
        QStringList perPoll;
        poller.slotUpdateStatus(1, 0); // the window asks for the whole picture again
        runPoll(vp, poller, reports, usbErrors, &perPoll);
        if (perPoll.last() != QLatin1String("present")) // a unit that came back is first shown as new
            runPoll(vp, poller, reports, usbErrors, &perPoll);
        QCOMPARE(perPoll.last(), QStringLiteral("present"));
        const STarvexUpdaterInfo info = reports.last().at(0).value<STarvexUpdaterInfo>();
        QCOMPARE(info.infoResult, 8);
        QCOMPARE(info.firmwareText, QStringLiteral("3.05"));
        return;
    }
    if (theJob == Job::ReadBlock || theJob == Job::RecordRead)
        unit.setMemory(stored);
    if (theJob == Job::RecordWrite)
        unit.setMemory(QByteArray(stored.size(), '\0'));
    if (theJob == Job::Write)
        unit.setMemory(CVirtualTarvex::sampleMemory());
    Outcomes again;
    ScaledTime recoveryTime(kScale);
    runJob(theJob, vp, device, again, false);
    if (QTest::currentTestFailed())
        return;
    switch (theJob) {
    case Job::Flash:
        QCOMPARE(again.list, QStringList{"finished"});
        QCOMPARE(unit.flashedRecords(), flashImage());
        QCOMPARE(unit.unitFirmwareVersion(), quint16(kFlashVersion));
        break;
    case Job::Write: {
        QCOMPARE(again.list, QStringList{"state 5"});
        QByteArray expected = CVirtualTarvex::sampleMemory();
        expected.replace(kWriteAddress, written.size(), written);
        QCOMPARE(unit.memory(), expected);
        break;
    }
    case Job::ReadBytes: {
        QCOMPARE(again.list, QStringList{"data"});
        QByteArray expected = unit.memory().mid(kReadAddress, kReadLength);
        expected.resize(PieceSize, '\0');
        QCOMPARE(again.data, CDataExchange::unitDataText(expected));
        break;
    }
    case Job::ReadBlock:
        QCOMPARE(again.list, QStringList{"data"});
        QCOMPARE(again.data, CDataExchange::unitDataText(stored));
        break;
    case Job::RecordWrite:
        QCOMPARE(again.list, QStringList{"programmed"});
        QCOMPARE(unit.memory(), stored);
        break;
    case Job::RecordRead:
        QCOMPARE(again.list, QStringList{"record"});
        QCOMPARE(again.data, unitRecordOf(stored));
        break;
    case Job::Poll:
        break;
    }
    if (m_manager)
        m_manager->deleteLater();
}

QTEST_GUILESS_MAIN(TestFaultMatrix)
#include "testFaultMatrix.moc"
