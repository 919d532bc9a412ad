// The unit's configuration on the page's road: read from the unit, saved on the update server as
// "<serial>.eeprom", fetched back and written into the unit; and the ways that road can fail.
#include "CDataExchange.h"
#include "CJavaScriptBridge.h"
#include "CManageEeprom.h"
#include "CMyHttp.h"
#include "FlashRoad.h"
#include "TarvexMain.h"
#include "TarvexRequests.h"
#include "Timing.h"
#include "UnitRecords.h"

#include <QJsonDocument>

#include <QSignalSpy>
#include <QTest>

using namespace Tarvex;

namespace {

// Returns the "config" object under "device" in a page document; a missing key at either level
// yields an empty object, so lookups on it give empty values rather than failing.
QJsonObject config(const QJsonObject& doc)
{
    return doc.value("device").toObject().value("config").toObject();
}

// Counts the write-page pieces the virtual programmer has recorded; the restore tests expect 0 to
// show that nothing was written into the unit.
int pageWrites(VirtualProgrammer& vp)
{
    return vp.countPieces(WritePagePiece.request, WritePagePiece.requestType);
}

} // namespace

class TestUnitConfiguration : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void readSaveAndRestore();
    void restoreOfARecordThatFailsItsCheck_data();
    void restoreOfARecordThatFailsItsCheck();
    void restoreWithNothingOnTheServer();
    void bypassOptionsThroughThePage();

private:
    TarvexMain& window() { return m_road->window(); }
    QString serial() { return window().unitIdText(); }
    // Gathers "error.code" from every document sent to the page, in order. A numeric code becomes
    // decimal text and a string code is kept as is, so both can be compared with values such as
    // "1" or "22". A document without a code gives empty text and is skipped.
    QStringList errorCodes() const
    {
        QStringList codes;
        for (const QJsonObject& doc : m_road->documents()) {
            const QJsonValue code = doc.value("error").toObject().value("code");
            const QString text = code.isDouble() ? QString::number(code.toInt()) : code.toString();
            if (!text.isEmpty())
                codes << text;
        }
        return codes;
    }

    // Created anew in init() and destroyed in cleanup(), so every test function and every data row
    // starts with its own road.
    std::unique_ptr<FlashRoad> m_road;
};

void TestUnitConfiguration::init()
{
    m_road = std::make_unique<FlashRoad>();
    QString error;
    // A failed start stops the test here and reports the text that start() left in error.
    QVERIFY2(m_road->start(&error), qPrintable(error));
}

void TestUnitConfiguration::cleanup()
{
    m_road.reset();
}

void TestUnitConfiguration::readSaveAndRestore()
{
    // The record as stored is built from the same memory the unit is given, so the saved upload
    // and the restored memory can be compared byte for byte.
    const QByteArray memory = storedUnitMemory(3);
    const QString record = unitRecordOf(memory);
    QString bare = record;
    bare.remove('<').remove('>');
    m_road->programmer().tarvex().setMemory(memory);
    m_road->clearRequests();

    // 1: the unit's record, read for the page.
    m_road->askConfiguration(1);
    // The page's "md5" field carries the record without its angle brackets, which is why it is
    // compared with bare rather than record.
    QVERIFY(FlashRoad::waitFor([&] { return !m_road->documents().isEmpty() && config(m_road->documents().last()).value("md5").toString() == bare; }));
    // Reading for the page alone must not touch the update server.
    QCOMPARE(m_road->requests().size(), 0);

    // 2: read again and saved on the server as "<serial>.eeprom".
    m_road->clearRequests();
    m_road->askConfiguration(2);
    const QString file = serial() + QStringLiteral(".eeprom");
    QVERIFY(FlashRoad::waitFor([&] { return m_road->requestsFor(file) == 1; }));
    // The POST is only inspected after this second wait, once getHttpGetVar() reports 0.
    QVERIFY(FlashRoad::waitFor([&] { return window().http()->getHttpGetVar() == 0; }));
    const CUpdateServer::Seen post = m_road->requests().last();
    QCOMPARE(post.method, QByteArray("POST"));
    // The upload body is the record followed by one newline, encoded as Latin-1.
    QCOMPARE(post.body, (record + QLatin1Char('\n')).toLatin1());
    QCOMPARE(config(m_road->documents().last()).value("update").toObject().value("progress").toString(), QStringLiteral("100"));

    // 3: fetched back (a GET: the upload is over) and written into a unit whose memory was lost.
    m_road->programmer().tarvex().setMemory(QByteArray(memory.size(), '\0'));
    m_road->clearRequests();
    m_road->clearDocuments();
    // The spy is attached before the restore is asked for, so the first state signal is not
    // missed.
    QSignalSpy states(&window(), &TarvexMain::emitIsDataConfigStatus);
    m_road->askConfiguration(3);
    QVERIFY(FlashRoad::waitFor([&] { return !states.isEmpty() && states.last().first().toInt() == CManageEeprom::Programmed; }));
    QCOMPARE(m_road->requests().size(), 1);
    QCOMPARE(m_road->requests().first().method, QByteArray("GET"));
    QCOMPARE(m_road->requests().first().path, file);
    QCOMPARE(m_road->programmer().tarvex().memory(), memory);
    QList<int> stateValues;
    for (const auto& args : states)
        stateValues << args.first().toInt();
    // Exactly two states, Programming then Programmed; any repeated or extra state fails the test.
    QCOMPARE(stateValues, (QList<int>{CManageEeprom::Programming, CManageEeprom::Programmed}));
    const QJsonObject last = config(m_road->documents().last());
    QCOMPARE(last.value("update").toObject().value("status").toString(), QStringLiteral("3"));
    QCOMPARE(last.value("update").toObject().value("progress").toString(), QStringLiteral("100"));
    QVERIFY(errorCodes().isEmpty());
}

// What the server holds is checked before anything reaches the unit; the page hears the refusal.
void TestUnitConfiguration::restoreOfARecordThatFailsItsCheck_data()
{
    // Each row gives the bytes placed on the server and the error code the page must receive for
    // them.
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QString>("pageError");
    const QString good = unitRecordOf(storedUnitMemory(3));
    QString wrongDigest = good;
    // Finds the first ";<" after "<3>" and overwrites the 32 characters that follow it with '0'.
    // For example, if ";<" sits at position 40, characters 42 to 73 become zeros, and the rest of
    // the record is unchanged.
    wrongDigest.replace(good.indexOf(QLatin1String(";<"), good.indexOf(QLatin1String("<3>"))) + 2, 32, QString(32, QLatin1Char('0')));
    QTest::newRow("wrong digest") << wrongDigest.toLatin1() << "1";
    QTest::newRow("wrong marker") << unitRecordOf(storedUnitMemory(3, 9)).toLatin1() << "1";
    // Rows whose content is wrong report "1"; a record that is too short or not a record at all
    // reports "22".
    QTest::newRow("too few words") << unitRecordOf(storedUnitMemory(1)).toLatin1() << "22";
    QTest::newRow("not a record") << QByteArray("<html>maintenance</html>") << "22";
}

void TestUnitConfiguration::restoreOfARecordThatFailsItsCheck()
{
    QFETCH(QByteArray, stored);
    QFETCH(QString, pageError);
    // Snapshot of the unit's memory, used at the end to prove that the refused restore left it
    // unchanged.
    const QByteArray memory = m_road->programmer().tarvex().memory();
    // Put on the server the way an upload puts it there.
    window().http()->setPostData(serial(), QString::fromLatin1(stored));
    window().requestFile(serial(), QStringLiteral(".eeprom"));
    const QString file = serial() + QStringLiteral(".eeprom");
    // The upload must have finished before the restore asks for the file, or the restore could
    // fetch nothing.
    QVERIFY(FlashRoad::waitFor([&] { return window().http()->getHttpGetVar() == 0 && m_road->requestsFor(file) == 1; }));
    // Documents from the upload are dropped, so only errors raised by the restore are counted.
    m_road->clearDocuments();
    m_road->askConfiguration(3);
    QVERIFY(FlashRoad::waitFor([&] { return errorCodes().contains(pageError); }));
    // The short pause gives a late page write a chance to appear before zero writes are asserted.
    QTest::qWait(100);
    QCOMPARE(pageWrites(m_road->programmer()), 0);
    QCOMPARE(m_road->programmer().tarvex().memory(), memory);
}

void TestUnitConfiguration::restoreWithNothingOnTheServer()
{
    const QByteArray memory = m_road->programmer().tarvex().memory();
    m_road->askConfiguration(3);
    // With no file on the server, any error code is enough.
    QVERIFY(FlashRoad::waitFor([&] { return !errorCodes().isEmpty(); }));
    QTest::qWait(100);
    QCOMPARE(pageWrites(m_road->programmer()), 0);
    QCOMPARE(m_road->programmer().tarvex().memory(), memory);
}

// The page reads a bypass unit's options, changes them, saves them, and reads back what it saved; the
// unit's options block changes only in the option words.
void TestUnitConfiguration::bypassOptionsThroughThePage()
{
    // Wraps the given options as {"device":{"options":...}} in compact JSON and feeds it to the
    // bridge, as the page would.
    auto ask = [this](const QJsonObject& options) {
        const QJsonObject device{{QStringLiteral("options"), options}};
        m_road->bridge().setStatus(QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("device"), device}}).toJson(QJsonDocument::Compact)));
    };
    // Yields an empty string until the first document arrives.
    auto optionsText = [this] {
        return m_road->documents().isEmpty() ? QString()
                                             : m_road->documents().last().value("device").toObject().value("options").toObject().value("data").toString();
    };
    QSignalSpy pageText(&window(), &TarvexMain::emitIsOptions);
    ask({{QStringLiteral("status"), QStringLiteral("1")}});
    QVERIFY(FlashRoad::waitFor([&] { return !pageText.isEmpty(); }));
    const QString read = optionsText();
    // The read text must hold exactly 64 ", " separators.
    QCOMPARE(read.count(QLatin1String(", ")), 64);

    // A1 on, D1.9 off (entries 1 and 55), everything else as read.
    QStringList entries = read.split(QStringLiteral(", "), Qt::SkipEmptyParts);
    entries[0] = QStringLiteral("1");
    entries[54] = QStringLiteral("0");
    // The entries are joined with no separator, the form in which the page sends options data.
    const QString wanted = entries.join(QString());
    const QByteArray before = m_road->programmer().tarvex().memory();
    ask({{QStringLiteral("data"), wanted}});
    // Waits up to 20000 ms for the 16 bytes at 0x1F0 to change.
    QVERIFY(FlashRoad::waitFor([&] { return m_road->programmer().tarvex().memory().mid(0x1F0, 16) != before.mid(0x1F0, 16); }, 20000));
    const QByteArray after = m_road->programmer().tarvex().memory();
    // Everything below 0x1F0 and from 0x200 on must be untouched, so a change is only allowed in
    // 0x1F0 to 0x1FF.
    QCOMPARE(after.left(0x1F0), before.left(0x1F0));
    QCOMPARE(after.mid(0x200), before.mid(0x200));

    pageText.clear();
    // Waits out the write-finish interval plus 200 ms before reading back, so the read does not
    // overlap the write.
    QTest::qWait(Timing::ms(Timing::Interval::WriteFinishWait) + 200);
    ask({{QStringLiteral("status"), QStringLiteral("1")}});
    QVERIFY(FlashRoad::waitFor([&] { return !pageText.isEmpty(); }, 20000));
    // The read-back text, with its separators removed, must equal exactly what was sent.
    QCOMPARE(pageText.last().first().toString().remove(QStringLiteral(", ")), wanted);
}

QTEST_MAIN(TestUnitConfiguration)
#include "testUnitConfiguration.moc"
