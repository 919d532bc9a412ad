#include "CFirmwareDecoder.h"

#include "HexDigit.h"

#include <QCryptographicHash>
#include <QTest>

namespace {
// Two records as the server serves them (a '+' stands for the blank of a line end); the digests were computed independently over the text after
// its line ends are restored.
const QByteArray kRecordA = ":100000000123456789abcdef0123456789abcdef5a";
const QByteArray kRecordB = ":10001000fedcba9876543210fedcba9876543210a5";
const QString kCrLfDigest = "5c151b0f2dbf55125df632ebe558ec05";
const QString kLfDigest = "d8916465ddb191d9cd4d89eec1236a30";
const QByteArray kRecords = QByteArray::fromHex("100000000123456789abcdef0123456789abcdef5a"
                                                "10001000fedcba9876543210fedcba9876543210a5");

void compareResults(const CFirmwareDecoder::Result& fromText, const CFirmwareDecoder::Result& fromBytes)
{
    QCOMPARE(int(fromText.error), int(fromBytes.error));
    QCOMPARE(fromText.recordCount, fromBytes.recordCount);
    QCOMPARE(fromText.records, fromBytes.records);
    QCOMPARE(fromText.digest, fromBytes.digest);
    QCOMPARE(fromText.message, fromBytes.message);
}

QString recordFormatMessage(int record)
{
    return QStringLiteral("ERROR: firmware record %1 is not 21 hexadecimal bytes").arg(record);
}

// The decoding rule written the plain way, on the whole text at once: the line ends replaced, the ':'
// counted, the prefix of the UTF-8 form hashed, the records read at their fixed places.
CFirmwareDecoder::Result decodeByRule(const QByteArray& body)
{
    CFirmwareDecoder::Result result;
    QString text = QString::fromLatin1(body);
    int recordLength = 45;
    if (text.contains(QLatin1String(" |"))) {
        text.replace('+', ' ').replace(QLatin1String(" |"), QLatin1String("\r\n"));
    } else if (text.contains(QLatin1String(" /"))) {
        text.replace('+', ' ').replace(QLatin1String(" /"), QLatin1String("\n"));
        recordLength = 44;
    }
    const int count = int(text.count(':'));
    const QByteArray hashed = text.toUtf8().left(qsizetype(count) * recordLength);
    result.digest = QString::fromLatin1(QCryptographicHash::hash(hashed, QCryptographicHash::Md5).toHex());
    if (hashed.isEmpty()) {
        result.error = CFirmwareDecoder::NoContent;
        return result;
    }
    for (int r = 0; r < count; ++r) {
        const qsizetype start = qsizetype(r) * recordLength;
        bool whole = start + 42 < text.size();
        QByteArray record(CFirmwareDecoder::RecordSize, '\0');
        for (int i = 0; whole && i < CFirmwareDecoder::RecordSize; ++i) {
            const int high = hexDigitValue(text.at(start + 1 + 2 * i));
            const int low = hexDigitValue(text.at(start + 2 + 2 * i));
            whole = high >= 0 && low >= 0;
            if (whole)
                record[i] = char(high << 4 | low);
        }
        if (!whole) {
            result.error = CFirmwareDecoder::RecordFormat;
            result.message = recordFormatMessage(r);
            result.records.clear();
            return result;
        }
        result.records += record;
    }
    result.recordCount = count;
    return result;
}

// `count` records as served, each line ended by `lineEnd` ('+' for the blank on every other line when the
// end starts with a blank).
QByteArray servedRecords(int count, const QByteArray& lineEnd, int seed = 0)
{
    QByteArray body;
    QByteArray record(CFirmwareDecoder::RecordSize, '\0');
    for (int r = 0; r < count; ++r) {
        for (int i = 0; i < record.size(); ++i)
            record[i] = char((r + seed) * 31 + i * 7);
        body += ':' + (r % 3 ? record.toHex() : record.toHex().toUpper());
        body += lineEnd.startsWith(' ') && r % 2 ? '+' + lineEnd.mid(1) : lineEnd;
    }
    return body;
}
} // namespace

class TestCFirmwareDecoder : public QObject
{
    Q_OBJECT

private slots:
    void decode_data();
    void decode();
    void decodeBeyondLatin1_data();
    void decodeBeyondLatin1();
    void decodeLongBody_data();
    void decodeLongBody();
    void decodeFollowsRule_data();
    void decodeFollowsRule();
    void everyByteInADigitPlace();
    void digestAtEveryLengthOfTheLastBlock();
};

// Each body is the reply's bytes; the text entry gets them read as Latin-1 and must say the same. `digest` is
// what the body's text hashes to, `badRecord` the record a format error names.
void TestCFirmwareDecoder::decode_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("md5");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("digest");
    QTest::addColumn<int>("badRecord");

    const QByteArray crLfBody = kRecordA + " |" + kRecordB + " |";
    QTest::newRow("' |' lines, '+' as blank")
        << kRecordA + " |" + kRecordB + "+|" << kCrLfDigest << 0 << kCrLfDigest << -1;
    QTest::newRow("' |' lines with real blanks") << crLfBody << kCrLfDigest << 0 << kCrLfDigest << -1;
    QTest::newRow("' /' lines") << kRecordA + " /" + kRecordB + "+/" << kLfDigest << 0 << kLfDigest << -1;
    QTest::newRow("lines already CR LF") << kRecordA + "\r\n" + kRecordB + "\r\n"
                                         << kCrLfDigest << 0 << kCrLfDigest << -1;
    // No " |" in the text as served: the '+' are not blanks and nothing is converted.
    const QString plusBarDigest = "80e6e5f163f31dd9cac7dc05a604ff3a";
    QTest::newRow("'+|' lines only, taken as served")
        << kRecordA + "+|" + kRecordB + "+|" << plusBarDigest << 0 << plusBarDigest << -1;
    QTest::newRow("text after the records is not hashed")
        << kRecordA + " |" + kRecordB + " |trailing" << kCrLfDigest << 0 << kCrLfDigest << -1;
    // 0xE9 is two bytes in UTF-8: the hashed 90 bytes end before the CR LF, unlike the raw bytes' digest
    // (0f08d6e422e56844dcbe669bb042da5d), while record B still starts at character 45.
    const QString highDigest = "8ee383c55006ec18678813395673c649";
    QTest::newRow("byte from 0x80 up inside the hashed text") << kRecordA + "\xE9\xE9" + kRecordB + "\r\n"
                                                              << highDigest << 0 << highDigest << -1;
    // The 90 hashed bytes end after the first of the last 0xE9's two.
    const QString halfDigest = "448614f11df25922e640a74cd3da506c";
    QTest::newRow("hashed text ends inside a two-byte character") << kRecordA + "\xE9\n" + kRecordB + "\xE9\n"
                                                                  << halfDigest << 0 << halfDigest << -1;

    const QString emptyDigest = "d41d8cd98f00b204e9800998ecf8427e";
    QTest::newRow("no ':' at all") << QByteArray("<html>Not found</html>") << kCrLfDigest << 31 << emptyDigest << -1;
    QTest::newRow("empty body") << QByteArray() << kCrLfDigest << 31 << emptyDigest << -1;
    QTest::newRow("error page, logged by its first 64 characters")
        << QByteArray("<html><head><title>Fichier refus\xE9</title></head><body>Le fichier demand\xE9 n'existe "
                      "pas.</body></html>")
        << kCrLfDigest << 31 << emptyDigest << -1;

    QTest::newRow("wrong digest") << crLfBody << kLfDigest << 32 << kCrLfDigest << -1;
    QTest::newRow("digest in capitals") << crLfBody << kCrLfDigest.toUpper() << 32 << kCrLfDigest << -1;
    QTest::newRow("digest not 32 digits") << crLfBody << "5c151b0f" << 32 << kCrLfDigest << -1;

    // The digest is checked first: a malformed record is only named once the digest holds.
    const QByteArray nonHex = ":1000000001zz456789abcdef0123456789abcdef5a |";
    const QString nonHexDigest = "ada00813e4d810d42f2baa892e3a2194";
    QTest::newRow("record with a non-hex digit, digest right") << nonHex << nonHexDigest << 33 << nonHexDigest << 0;
    QTest::newRow("record with a non-hex digit, digest wrong") << nonHex << kCrLfDigest << 32 << nonHexDigest << -1;
    // Every '+' of a converted body reads as a blank, not only those before a mark.
    const QString plusDigest = "c2111e2af12fd336a9884c38dc6749c3";
    QTest::newRow("'+' inside a record, digest over the blank")
        << QByteArray(":10000000012+456789abcdef0123456789abcdef5a |") << plusDigest << 33 << plusDigest << 0;
    const QString lastDigitDigest = "2d304a93f72bb58b7bf800524686d0b9";
    QTest::newRow("last digit of the first record not hex")
        << kRecordA.left(42) + "g |" + kRecordB + " |" << lastDigitDigest << 33 << lastDigitDigest << 0;
    // Record B now starts one character late, at the 0xE9, while the digest over the UTF-8 form of the
    // converted text still holds.
    const QString shiftedDigest = "0eddf121a2f4caf77b4aba9991b19087";
    QTest::newRow("byte from 0x80 up between converted lines")
        << kRecordA + " |\xE9" + kRecordB + " |" << shiftedDigest << 33 << shiftedDigest << 1;
    // The last record needs no line end, but all of its 42 digits.
    const QString unendedDigest = "ced970d098ab5eb3287ed25e2c8e5904";
    QTest::newRow("last record without a line end")
        << kRecordA + " |" + kRecordB << unendedDigest << 0 << unendedDigest << -1;
    const QString cutDigest = "c032d511c6d6f91a8d67a87b2def0849";
    QTest::newRow("last record one digit short")
        << kRecordA + " |" + kRecordB.left(42) << cutDigest << 33 << cutDigest << 1;
}

void TestCFirmwareDecoder::decode()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, md5);
    QFETCH(int, error);
    QFETCH(QString, digest);
    QFETCH(int, badRecord);

    const CFirmwareDecoder::Result result = CFirmwareDecoder::decode(body, md5);
    QCOMPARE(int(result.error), error);
    QCOMPARE(result.digest, digest);
    if (error == 0) {
        QCOMPARE(result.recordCount, 2);
        QCOMPARE(result.records, kRecords);
        QVERIFY(result.message.isEmpty());
    } else {
        QCOMPARE(result.recordCount, 0);
        QVERIFY(result.records.isEmpty());
    }
    if (error == 31)
        QCOMPARE(
            result.message,
            QStringLiteral("ERROR: md5 received %1, but no content %2").arg(md5, QString::fromLatin1(body.left(64))));
    if (error == 32)
        QCOMPARE(result.message, QStringLiteral("ERROR: md5 received %1 != md5 calculated %2").arg(md5, digest));
    if (error == 33)
        QCOMPARE(result.message, recordFormatMessage(badRecord));

    compareResults(CFirmwareDecoder::decode(QString::fromLatin1(body), md5), result);
}

// Text with a character beyond Latin-1 never came from the reply's bytes, but is decoded by the same rules:
// such a character is several UTF-8 bytes in the digest, one character in the record layout, and no hex
// digit even where its low byte would be one (U+0130 ends in '0').
void TestCFirmwareDecoder::decodeBeyondLatin1_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("md5");
    QTest::addColumn<int>("error");

    QTest::newRow("between records") << QString::fromLatin1(kRecordA) + QStringLiteral("\u20AC\u20AC") +
                                            QString::fromLatin1(kRecordB) + "\r\n"
                                     << "eae90b23b7dda1c2c04629f2de9a8ce3" << 0;
    QTest::newRow("in place of hex digits, ' |' lines")
        << QStringLiteral(":1000000001\u0130\u0130456789abcdef0123456789abcdef5a |")
        << "547167c66c8081b127228d1fafcccdea" << 33;
    QTest::newRow("in place of hex digits, ' /' lines")
        << QStringLiteral(":1000000001\u0130\u0130456789abcdef0123456789abcdef5a /")
        << "a2f0851a4339e5faebd932f327b4a1bd" << 33;
}

void TestCFirmwareDecoder::decodeBeyondLatin1()
{
    QFETCH(QString, body);
    QFETCH(QString, md5);
    QFETCH(int, error);

    const CFirmwareDecoder::Result result = CFirmwareDecoder::decode(body, md5);
    QCOMPARE(int(result.error), error);
    QCOMPARE(result.digest, md5);
    if (error == 0) {
        QCOMPARE(result.recordCount, 2);
        QCOMPARE(result.records, kRecords);
    } else {
        QCOMPARE(result.message, recordFormatMessage(0));
    }
}

// Bodies of a few hundred records (over 13 kB, so the ':' counters run full several times), in digits of
// both cases; the digest is taken over the text written with its line ends restored.
void TestCFirmwareDecoder::decodeLongBody_data()
{
    QTest::addColumn<QByteArray>("mark");
    QTest::addColumn<QByteArray>("lineEnd");

    QTest::newRow("' |' lines") << QByteArray("|") << QByteArray("\r\n");
    QTest::newRow("' /' lines") << QByteArray("/") << QByteArray("\n");
    QTest::newRow("lines already CR LF") << QByteArray() << QByteArray("\r\n");
}

void TestCFirmwareDecoder::decodeLongBody()
{
    QFETCH(QByteArray, mark);
    QFETCH(QByteArray, lineEnd);

    const int count = 300;
    QByteArray body, restored, records;
    for (int r = 0; r < count; ++r) {
        QByteArray record(CFirmwareDecoder::RecordSize, '\0');
        for (int i = 0; i < record.size(); ++i)
            record[i] = char(r * 31 + i * 7);
        records += record;
        const QByteArray line = ':' + (r % 3 ? record.toHex() : record.toHex().toUpper());
        body += line + (mark.isEmpty() ? lineEnd : (r % 2 ? "+" : " ") + mark);
        restored += line + lineEnd;
    }
    const QString md5 = QString::fromLatin1(QCryptographicHash::hash(restored, QCryptographicHash::Md5).toHex());

    const CFirmwareDecoder::Result result = CFirmwareDecoder::decode(body, md5);
    QCOMPARE(int(result.error), 0);
    QCOMPARE(result.recordCount, count);
    QCOMPARE(result.records, records);
    compareResults(CFirmwareDecoder::decode(QString::fromLatin1(body), md5), result);
}

// Bodies long enough to cross the decoder's window many times and to reach past the part it tells the
// line ends from, each with what the rule gives for it: the shape that only shows late, a byte from 0x80 up
// or a bad record far in, text the ':' do not account for, lines of other lengths.
void TestCFirmwareDecoder::decodeFollowsRule_data()
{
    QTest::addColumn<QByteArray>("body");

    const QByteArray crLf = servedRecords(4000, " |");
    const QByteArray lf = servedRecords(4000, " /");
    QTest::newRow("' |' lines") << crLf;
    QTest::newRow("' /' lines") << lf;
    QTest::newRow("lines already CR LF") << servedRecords(4000, "\r\n");
    // Far in, and with more records after it.
    QTest::newRow("' /' lines, one ' |' far in") << lf + servedRecords(1, " |") + lf;
    QTest::newRow("' /' lines, '+|' far in") << lf + servedRecords(1, "+|") + lf;
    const QByteArray asServed = servedRecords(4000, "\r\n");
    QTest::newRow("lines already CR LF, ' /' far in") << asServed + servedRecords(1, " /") + asServed;
    QTest::newRow("' |' lines, byte from 0x80 up far in") << crLf + "\xE9" + crLf;
    QByteArray badDigit = lf;
    badDigit[3000 * 45 + 17] = 'g';
    QTest::newRow("' /' lines, bad digit in record 3000") << badDigit;
    QByteArray plusInRecord = crLf;
    plusInRecord[2500 * 45 + 40] = '+';
    QTest::newRow("' |' lines, '+' inside record 2500") << plusInRecord;
    QTest::newRow("' |' lines, 300 kB of text without ':' after them") << crLf + QByteArray(300000, 'x');
    QTest::newRow("' /' lines after 20 kB of text without ':'") << QByteArray(20000, '-') + lf;
    QTest::newRow("' |' lines after 2 MB of text without ':'") << QByteArray(2000000, '=') + crLf;
    QTest::newRow("' /' lines cut inside the last record") << lf.left(lf.size() - 10);
    QByteArray shortLines;
    for (int r = 0; r < 6000; ++r)
        shortLines += r % 5 ? QByteArray(":0a /") : QByteArray(":0b+/ /");
    QTest::newRow("short ' /' lines, several in sixteen bytes") << lf + shortLines + lf;
    QByteArray marks;
    for (int r = 0; r < 3000; ++r)
        marks += QByteArray(" / /+/") + servedRecords(1, " /", r) + "||" + (r % 7 ? " " : "+");
    QTest::newRow("marks and blanks in every order") << marks;
    // Over a megabyte of records, which go into a buffer laid out apart from the small ones'.
    const QByteArray large = servedRecords(60000, " |");
    QTest::newRow("' |' lines, 60000 records") << large;
    QByteArray lastBad = large;
    lastBad[59999 * 45 + 30] = 'x';
    QTest::newRow("' |' lines, 60000 records, the last one bad") << lastBad;
    QTest::newRow("' /' lines, 60000 records") << servedRecords(60000, " /");
}

void TestCFirmwareDecoder::decodeFollowsRule()
{
    QFETCH(QByteArray, body);

    const CFirmwareDecoder::Result expected = decodeByRule(body);
    const CFirmwareDecoder::Result result = CFirmwareDecoder::decode(body, expected.digest);
    QCOMPARE(result.digest, expected.digest);
    QCOMPARE(int(result.error), int(expected.error));
    QCOMPARE(result.recordCount, expected.recordCount);
    QCOMPARE(result.records, expected.records);
    if (expected.error == CFirmwareDecoder::RecordFormat)
        QCOMPARE(result.message, expected.message);
}

// The digest is the MD5 of RFC 1321 whatever the hashed length: 1 to 140 records of either form put the end of
// the hashed text at every place of the last 64-byte block (45-character records) or every fourth one
// (44-character records), across the padding's one-block and two-block cases.
void TestCFirmwareDecoder::digestAtEveryLengthOfTheLastBlock()
{
    for (const char* end : {" |", " /"}) {
        for (int records = 1; records <= 140; ++records) {
            const QByteArray body = servedRecords(records, end);
            const CFirmwareDecoder::Result expected = decodeByRule(body);
            const CFirmwareDecoder::Result result = CFirmwareDecoder::decode(body, expected.digest);
            QVERIFY2(result.digest == expected.digest && result.error == CFirmwareDecoder::None,
                     qPrintable(QStringLiteral("%1 records ending in '%2': %3, expected %4")
                                    .arg(records)
                                    .arg(QLatin1String(end), result.digest, expected.digest)));
        }
    }
}

// Each of the 256 byte values in a digit's place of a record well inside a long body: a hex digit of either
// case reads as its value, anything else makes the record malformed, as the rule says.
void TestCFirmwareDecoder::everyByteInADigitPlace()
{
    const QByteArray lf = servedRecords(3000, " /");
    for (int c = 0; c < 256; ++c) {
        QByteArray body = lf;
        body[2000 * 45 + 1 + (c % 42)] = char(c);
        const CFirmwareDecoder::Result expected = decodeByRule(body);
        const CFirmwareDecoder::Result result = CFirmwareDecoder::decode(body, expected.digest);
        QVERIFY2(result.error == expected.error && result.records == expected.records,
                 qPrintable(QStringLiteral("byte 0x%1").arg(c, 2, 16, QLatin1Char('0'))));
    }
}

QTEST_GUILESS_MAIN(TestCFirmwareDecoder)
#include "testCFirmwareDecoder.moc"
