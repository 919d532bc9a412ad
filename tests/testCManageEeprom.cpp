// Unit records on the virtual programmer: the record read from the unit, the record written back, and every
// record that must be refused before a byte reaches the unit.
#include "CDataExchange.h"
#include "CEepromEncryption.h"
#include "CManageEeprom.h"
#include "CTextCipher.h"
#include "TarvexRequests.h"
#include "TestSupport.h"
#include "UnitRecords.h"
#include "Timing.h"

#include <QCryptographicHash>
#include <QSignalSpy>
#include <QTest>

using namespace Tarvex;

namespace {

// Counts page-piece write requests seen by the virtual programmer. A refused record must leave
// this at zero.
int writes(VirtualProgrammer& vp)
{
    return vp.countPieces(WritePagePiece.request, WritePagePiece.requestType);
}

} // namespace

// init builds a new clock, virtual programmer, manager and spies before each test. cleanup
// destroys them in reverse order: the spies before the manager they watch, and the manager before
// the programmer and the clock.
class TestCManageEeprom : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void readOfThreeBlocks();
    void roundTrip();
    void singleBlockIsReadTwice();
    void refusedRecords_data();
    void refusedRecords();
    void messageAndUnknownRecords_data();
    void messageAndUnknownRecords();
    void flashDataIsHandedOnAfterItsData();
    void secondRequestWhileOneRuns();
    void unitOrProgrammerGoneMidWrite_data();
    void unitOrProgrammerGoneMidWrite();

private:
    // The first argument of each emitManageEepromState so far, in emission order.
    QList<int> states() const
    {
        QList<int> list;
        for (const auto& args : *m_states)
            list << args.first().toInt();
        return list;
    }
    QString readRecord();

    std::unique_ptr<ScaledTime> m_time;
    std::unique_ptr<VirtualProgrammer> m_vp;
    std::unique_ptr<CManageEeprom> m_manager;
    std::unique_ptr<QSignalSpy> m_sent;
    std::unique_ptr<QSignalSpy> m_states;
    std::unique_ptr<QSignalSpy> m_errors;
    std::unique_ptr<QSignalSpy> m_log;
};

void TestCManageEeprom::init()
{
    // The clock is created first and reset last, so it is in effect for the manager's whole life.
    m_time = std::make_unique<ScaledTime>(0.01);
    m_vp = std::make_unique<VirtualProgrammer>();
    m_manager = std::make_unique<CManageEeprom>();
    // The spies attach right after construction, so no emission from the manager is missed.
    m_sent = std::make_unique<QSignalSpy>(m_manager.get(), &CManageEeprom::emitSendEeprom);
    m_states = std::make_unique<QSignalSpy>(m_manager.get(), &CManageEeprom::emitManageEepromState);
    m_errors = std::make_unique<QSignalSpy>(m_manager.get(), &CManageEeprom::emitDataError);
    m_log = std::make_unique<QSignalSpy>(m_manager.get(), &CManageEeprom::emitLogText);
}

void TestCManageEeprom::cleanup()
{
    m_log.reset();
    m_errors.reset();
    m_states.reset();
    m_sent.reset();
    m_manager.reset();
    m_vp.reset();
    m_time.reset();
}

// Starts a read and waits up to 10 s for either a sent record or any state. It returns "<nothing>"
// on timeout, an empty string when a state came without a record, and otherwise the record text,
// so callers can tell these outcomes apart.
QString TestCManageEeprom::readRecord()
{
    m_manager->getEepromData();
    if (!QTest::qWaitFor([&] { return !m_sent->isEmpty() || !m_states->isEmpty(); }, 10000))
        return QStringLiteral("<nothing>");
    return m_sent->isEmpty() ? QString() : m_sent->first().first().toString();
}

// With the brackets stripped and the text split on ';', a three-block record has 4 header fields
// and 3 items, 7 in all. Each item is 1536 characters between angle brackets. Field 3 holds the
// MD5 hex of the items joined with ';', taken as Latin-1.
void TestCManageEeprom::readOfThreeBlocks()
{
    const QByteArray memory = storedUnitMemory(3);
    m_vp->tarvex().setMemory(memory);
    const QString record = readRecord();

    QVERIFY(record.startsWith(QLatin1String("[<Data>;<0x00>;<3>;<")));
    QVERIFY(record.endsWith(QLatin1Char(']')));
    const QStringList fields = record.mid(1, record.size() - 2).split(QLatin1Char(';'));
    QCOMPARE(fields.size(), 4 + 3);
    QString payload = fields.mid(4).join(QLatin1Char(';'));
    for (const QString& item : fields.mid(4)) {
        QCOMPARE(item.size(), 1536 + 2);
        QVERIFY(item.startsWith(QLatin1Char('<')) && item.endsWith(QLatin1Char('>')));
    }
    const QString md5 = QString::fromLatin1(QCryptographicHash::hash(payload.toLatin1(), QCryptographicHash::Md5).toHex());
    QCOMPARE(fields.at(3), QLatin1Char('<') + md5 + QLatin1Char('>'));
    QCOMPARE(record, unitRecordOf(memory));
    // Three blocks take a single block-read request.
    QCOMPARE(m_vp->count(UnitReadBlock.request, UnitReadBlock.requestType), 1);
}

void TestCManageEeprom::roundTrip()
{
    const QByteArray memory = storedUnitMemory(3, 2);
    m_vp->tarvex().setMemory(memory);
    const QString record = readRecord();
    QVERIFY(!record.isEmpty());

    m_vp->tarvex().setMemory(QByteArray(memory.size(), '\0'));
    m_manager->setEepromData(record);
    // The wait ends on Programmed or on any second state, so a wrong sequence fails in the
    // comparison below instead of by timeout.
    QVERIFY(QTest::qWaitFor([&] { return states().contains(CManageEeprom::Programmed) || m_states->size() > 1; }, 10000));
    QCOMPARE(states(), (QList<int>{CManageEeprom::Programming, CManageEeprom::Programmed}));
    QCOMPARE(m_vp->tarvex().memory(), memory);
    // After the write, the manager's unit text matches the text made from the memory it wrote.
    QCOMPARE(m_manager->unitDataText(), CDataExchange::unitDataText(memory));
}

void TestCManageEeprom::singleBlockIsReadTwice()
{
    m_vp->tarvex().setMemory(storedUnitMemory(1));
    const QString record = readRecord();
    QVERIFY(record.startsWith(QLatin1String("[<Data>;<0x00>;<1>;<")));
    // One block needs two read requests but still yields one record.
    QCOMPARE(m_vp->count(UnitReadBlock.request, UnitReadBlock.requestType), 2);
    QCOMPARE(m_sent->size(), 1);
    // The next read starts afresh: read twice again.
    m_sent->clear();
    // The log is cleared so that the next count covers only the second read.
    m_vp->tarvex().clearTransferLog();
    QVERIFY(!readRecord().isEmpty());
    QCOMPARE(m_vp->count(UnitReadBlock.request, UnitReadBlock.requestType), 2);
}

// Each of these is refused before anything goes to the unit.
void TestCManageEeprom::refusedRecords_data()
{
    // A state of 0 means no state is expected, and an error of 0 means no error. RecordRejected
    // arrives as a state, while TooFewWords arrives as an error with no state.
    QTest::addColumn<QString>("record");
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("error");

    // Split the same way as in readOfThreeBlocks: fields 0 to 3 are the header, and fields 4
    // onward are the block items.
    const QString good = unitRecordOf(storedUnitMemory(3));
    const QStringList fields = good.mid(1, good.size() - 2).split(QLatin1Char(';'));
    auto record = [](const QStringList& f) { return QLatin1Char('[') + f.join(QLatin1Char(';')) + QLatin1Char(']'); };

    QTest::newRow("four fields") << record(fields.mid(0, 4)) << int(CManageEeprom::RecordRejected) << 0;
    QStringList wrongDigest = fields;
    // A well-formed digest that does not match the items.
    wrongDigest[3] = QStringLiteral("<0123456789abcdef0123456789abcdef>");
    QTest::newRow("wrong digest") << record(wrongDigest) << int(CManageEeprom::RecordRejected) << 0;
    QTest::newRow("wrong marker") << unitRecordOf(storedUnitMemory(3, 7)) << int(CManageEeprom::RecordRejected) << 0;
    // A record built from only the first 256 bytes of one block.
    QTest::newRow("too few words") << unitRecordOf(storedUnitMemory(1).left(256)) << 0 << int(CManageEeprom::TooFewWords);
    QStringList oneBlockTold = fields;
    // The header claims one block while three items follow.
    oneBlockTold[2] = QStringLiteral("<1>");
    QTest::newRow("block count below the items") << record(oneBlockTold) << 0 << int(CManageEeprom::TooFewWords);
    // A twelve-block record is rejected as a whole.
    QTest::newRow("more than a write holds") << unitRecordOf(storedUnitMemory(12)) << int(CManageEeprom::RecordRejected) << 0;

    // Words that do not parse, under a digest and marker that check out: the enciphered item of a block
    // whose text is not words.
    QStringList badWords = fields;
    // The second item (field 5) is deciphered, its first ten characters are replaced and it is
    // enciphered again. recordText then builds the record from the new payload, so the row expects
    // a rejection when words are parsed.
    const QString plainBlock = CTextCipher().decryptText(QString(fields.at(5)).remove('<').remove('>'));
    badWords[5] = QLatin1Char('<') + CTextCipher().encryptText(QString(plainBlock).replace(0, 10, QStringLiteral("0xnotaword"))) + QLatin1Char('>');
    const QString payload = badWords.mid(4).join(QLatin1Char(';'));
    QTest::newRow("a word that does not parse") << CManageEeprom::recordText(3, payload) << int(CManageEeprom::RecordRejected) << 0;
}

void TestCManageEeprom::refusedRecords()
{
    QFETCH(QString, record);
    QFETCH(int, state);
    QFETCH(int, error);
    // The memory snapshot and the cleared log let the test show afterwards that nothing reached
    // the unit.
    const QByteArray before = m_vp->tarvex().memory();
    m_vp->tarvex().clearTransferLog();
    m_manager->setEepromData(record);
    runEventLoopFor(50);
    // With a state of 0, no state at all may be emitted.
    QCOMPARE(states(), state ? QList<int>{state} : QList<int>{});
    QCOMPARE(m_errors->size(), error ? 1 : 0);
    if (error)
        QCOMPARE(m_errors->first().first().toInt(), error);
    QCOMPARE(writes(*m_vp), 0);
    QCOMPARE(m_vp->log(), QStringList());
    QCOMPARE(m_vp->tarvex().memory(), before);
}

// A message record's name matches in any case and without angle brackets, and fields after the
// text are ignored. Any other name gives UnknownRecord. No row causes unit traffic.
void TestCManageEeprom::messageAndUnknownRecords_data()
{
    QTest::addColumn<QString>("record");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("error");
    QTest::newRow("message") << "[<Message>;<Thanks>]" << "Thanks" << 0;
    QTest::newRow("message, any case, extra fields") << "[message;<All done>;<x>]" << "All done" << 0;
    QTest::newRow("unknown") << "[<Hello>;<0x00>]" << QString() << int(CManageEeprom::UnknownRecord);
}

void TestCManageEeprom::messageAndUnknownRecords()
{
    QFETCH(QString, record);
    QFETCH(QString, message);
    QFETCH(int, error);
    QSignalSpy messages(m_manager.get(), &CManageEeprom::emitMessageFromServer);
    m_manager->setEepromData(record);
    // The counts are read straight after the call without waiting, so both signals must come
    // before setEepromData returns.
    QCOMPARE(messages.size(), message.isEmpty() ? 0 : 1);
    if (!message.isEmpty())
        QCOMPARE(messages.first().first().toString(), message);
    QCOMPARE(m_errors->size(), error ? 1 : 0);
    QVERIFY(m_vp->log().isEmpty());
}

// A flash-data record is a data record with the flash data after its payload: the data is written first,
// then the whole text goes on.
void TestCManageEeprom::flashDataIsHandedOnAfterItsData()
{
    const QByteArray memory = storedUnitMemory(3);
    QString record = unitRecordOf(memory);
    // Inserting at size() - 1 puts the flash fields just before the closing bracket.
    record.insert(record.size() - 1, QStringLiteral(";<flashdata>;<2.10>;<0123456789abcdef0123456789abcdef>;<:00>"));
    QSignalSpy flash(m_manager.get(), &CManageEeprom::emitSetFlashData);
    m_manager->setEepromData(record);
    QVERIFY(QTest::qWaitFor([&] { return !flash.isEmpty() || m_states->size() > 1; }, 10000));
    QCOMPARE(flash.size(), 1);
    QCOMPARE(flash.first().first().toString(), record);
    // Only Programming is reported, with no Programmed state. The leading bytes of the unit's
    // memory hold the record's data.
    QCOMPARE(states(), QList<int>{CManageEeprom::Programming});
    QCOMPARE(m_vp->tarvex().memory().left(memory.size()), memory);
}

// A read or another record while a write runs is refused with a log line; the write ends whole, as what it
// was (here data followed by flash data).
void TestCManageEeprom::secondRequestWhileOneRuns()
{
    const QByteArray memory = storedUnitMemory(3);
    QString record = unitRecordOf(memory);
    QString flashRecord = record;
    flashRecord.insert(flashRecord.size() - 1, QStringLiteral(";<flashdata>;<2.10>;<0123456789abcdef0123456789abcdef>;<:00>"));
    QSignalSpy flash(m_manager.get(), &CManageEeprom::emitSetFlashData);
    m_vp->tarvex().setMemory(QByteArray(memory.size(), '\0'));
    m_manager->setEepromData(flashRecord);
    // Programming is already reported when setEepromData returns, so the two calls below arrive
    // while the write runs.
    QCOMPARE(states(), QList<int>{CManageEeprom::Programming});
    m_manager->getEepromData();
    m_manager->setEepromData(record);
    QVERIFY(QTest::qWaitFor([&] { return !flash.isEmpty() || m_states->size() >= 2; }, 10000));
    // Extra event-loop time lets any late state, read or write show up before the checks.
    runEventLoopFor(100);
    QCOMPARE(states(), QList<int>{CManageEeprom::Programming});
    QCOMPARE(flash.size(), 1);
    QCOMPARE(m_vp->tarvex().memory(), memory);
    QCOMPARE(m_vp->count(UnitReadBlock.request), 0);
    QVERIFY(m_sent->isEmpty());
    int refusals = 0;
    for (const auto& args : *m_log)
        refusals += args.first().toString().contains(QLatin1String("refused")) ? 1 : 0;
    // One refusal log line for each of the two calls made during the write.
    QCOMPARE(refusals, 2);
}

void TestCManageEeprom::unitOrProgrammerGoneMidWrite_data()
{
    QTest::addColumn<bool>("programmer");
    QTest::newRow("unit unplugged") << false;
    QTest::newRow("programmer unplugged") << true;
}

void TestCManageEeprom::unitOrProgrammerGoneMidWrite()
{
    QFETCH(bool, programmer);
    const QByteArray memory = storedUnitMemory(3);
    m_vp->tarvex().setMemory(QByteArray(memory.size(), '\0'));
    // On the first transfer whose request is one above WritePagePiece's, with the same request
    // type, the observer removes itself. It then either unplugs the unit at once or queues the
    // programmer unplug to run after the observer returns.
    m_vp->tarvex().setTransferObserver([this, programmer](const CVirtualTarvex::Transfer& t) {
        if (t.setup.request == WritePagePiece.request + 1 && t.setup.requestType == WritePagePiece.requestType) {
            m_vp->tarvex().setTransferObserver(nullptr);
            if (programmer)
                QMetaObject::invokeMethod(QCoreApplication::instance(), [this] { m_vp->unplugProgrammer(); }, Qt::QueuedConnection);
            else
                m_vp->tarvex().unplugUnit();
        }
    });
    m_manager->setEepromData(unitRecordOf(memory));
    QVERIFY(QTest::qWaitFor([&] { return m_states->size() >= 2; }, 10000));
    runEventLoopFor(100);
    // The second state names which side was lost.
    QCOMPARE(states(), (QList<int>{CManageEeprom::Programming, programmer ? CManageEeprom::UsbFailed : CManageEeprom::UnitLost}));

    // Back again, the next read works (on a new exchange object after a USB failure).
    if (programmer)
        m_vp->plugProgrammer();
    else
        m_vp->tarvex().plugUnit(CVirtualTarvex::sampleIdentityBlock());
    m_vp->tarvex().setMemory(memory);
    // readRecord also returns on any state, so the old states must be cleared for it to wait on
    // the new read.
    m_states->clear();
    QCOMPARE(readRecord(), unitRecordOf(memory));
}

// QTEST_MAIN creates the application object and runs every private slot.
QTEST_MAIN(TestCManageEeprom)
#include "testCManageEeprom.moc"
