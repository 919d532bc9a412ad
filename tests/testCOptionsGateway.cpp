// COptionsGateway: a remote starter's configuration block read into its 39 function values, and values written
// back into the block as bit edits.
#include "COptionsGateway.h"

#include <QRandomGenerator>
#include <QTest>

#include <utility>

namespace {

using G = COptionsGateway;
// Short aliases for the gateway's choice constants, so the table rows below stay readable.
constexpr int C1 = G::C1, C2 = G::C2, C3 = G::C3, C4 = G::C4, C5 = G::C5, C6 = G::C6;
using Pairs = QList<std::pair<int, int>>;

// A block of `fill` with the given bytes.
QByteArray blockWith(Pairs bytes, char fill = 0)
{
    // Starts from a block of G::BlockSize bytes all equal to fill, then overwrites the listed
    // offsets in order, so a later pair for the same offset wins.
    QByteArray b(G::BlockSize, fill);
    for (const auto& [i, v] : bytes)
        b[i] = char(v);
    return b;
}

// Takes the block by value and edits the copy, so a row can state its expected block as the input
// plus a few byte edits while the input itself stays unchanged.
QByteArray changed(QByteArray b, Pairs bytes)
{
    for (const auto& [i, v] : bytes)
        b[i] = char(v);
    return b;
}

// Function values (function number, value) over `others`.
QByteArray valuesWith(Pairs values, QByteArray others = QByteArray(G::FunctionCount, 0))
{
    // Function numbers start at 1 and values are stored at index function − 1, so function 1 is
    // byte 0 and function 39 is byte 38.
    for (const auto& [f, v] : values)
        others[f - 1] = char(v);
    return others;
}

// Turns a value into choice names so a failed QCOMPARE prints names instead of raw numbers. Choice
// c is bit 0x40 >> c, so c=1 tests 0x20 and c=6 tests 0x01; 0x24 prints "C1|C4". Bits 0x40 and
// 0x80 never print, and zero prints "0".
QString choices(quint8 v)
{
    if (v == 0)
        return QStringLiteral("0");
    QStringList bits;
    for (int c = 1; c <= 6; ++c)
        if (v & (0x40 >> c))
            bits << QStringLiteral("C%1").arg(c);
    return bits.join(QLatin1Char('|'));
}

// "f9 C1|C4, expected C1" for every function whose value differs; empty when all agree.
QString valueDiff(const QByteArray& actual, const QByteArray& expected)
{
    // Collects one entry per differing function, all in a single pass, so a failure reports every
    // mismatch at once rather than only the first.
    QStringList d;
    for (int i = 0; i < G::FunctionCount; ++i)
        if (actual.at(i) != expected.at(i))
            d << QStringLiteral("f%1 %2, expected %3")
                     .arg(i + 1)
                     .arg(choices(quint8(actual.at(i))), choices(quint8(expected.at(i))));
    // An empty string means the two value arrays agree; the tests pass this string straight to
    // QVERIFY2.
    return d.join(QStringLiteral("; "));
}

// Same idea for whole blocks: each differing byte is printed as two-digit hex, for example "b56
// bf, expected ff".
QString blockDiff(const QByteArray& actual, const QByteArray& expected)
{
    QStringList d;
    for (int i = 0; i < G::BlockSize; ++i)
        if (actual.at(i) != expected.at(i))
            d << QStringLiteral("b%1 %2, expected %3")
                     .arg(i)
                     .arg(quint8(actual.at(i)), 2, 16, QLatin1Char('0'))
                     .arg(quint8(expected.at(i)), 2, 16, QLatin1Char('0'));
    return d.join(QStringLiteral("; "));
}

// A fresh gateway per call, so nothing from an earlier decode carries over; only the decoded
// function values are returned.
QByteArray decoded(const QByteArray& block)
{
    G g;
    g.setBlock(block);
    g.decode();
    return g.values();
}

// setBlock comes before encode so that encode edits the given block; bytes that the values do not
// touch keep their input contents.
QByteArray encoded(const QByteArray& block, const QByteArray& values)
{
    G g;
    g.setBlock(block);
    g.setValues(values);
    g.encode();
    return g.block();
}

// The settings a round trip starts from: C1 everywhere, C3 for function 3; on a 254 model functions 25 and 27
// are absent.
QByteArray referenceValues(int model)
{
    // Starts with every function at C1 and then puts function 3 at C3; the other two functions are
    // overwritten only for ModelB3A.
    QByteArray v = valuesWith({{3, C3}}, QByteArray(G::FunctionCount, char(C1)));
    if (model == G::ModelB3A)
        v = valuesWith({{25, 0}, {27, 0}}, v);
    return v;
}

// Seeding QRandomGenerator makes each row's block repeat from run to run; the model byte is
// written last so the model-dependent rules see the intended model.
QByteArray randomBlock(quint32 seed, int model)
{
    QRandomGenerator random(seed);
    QByteArray b(G::BlockSize, 0);
    for (char& c : b)
        c = char(random.bounded(256));
    b[G::ModelByte] = char(model);
    return b;
}

} // namespace

// QTest pairs each slot foo_data with foo: the _data slot adds named rows, and foo runs once per
// row, reading the columns with QFETCH.
class TestCOptionsGateway : public QObject
{
    Q_OBJECT

private slots:
    void decodesFunction_data();
    void decodesFunction();
    void encodesEdits_data();
    void encodesEdits();
    void savedAfterReading_data();
    void savedAfterReading();
    void functionTwoSilenced_data();
    void functionTwoSilenced();
    void masterReset_data();
    void masterReset();
    void roundTrip_data();
    void roundTrip();
    void otherBytesUntouched_data();
    void otherBytesUntouched();
    void heldBytes();
};

// Each row gives a block, a function number (1-based) and the value that function must decode to.
void TestCOptionsGateway::decodesFunction_data()
{
    QTest::addColumn<QByteArray>("block");
    QTest::addColumn<int>("function");
    QTest::addColumn<int>("expected");

    // b32 = 0x0C sets both 0x08 and 0x04, and together they decode function 2 as C1, not as
    // whatever 0x04 alone would give.
    QTest::newRow("2: b32:04 after b32:08 gives C1") << blockWith({{32, 0x0C}}) << 2 << int(C1);
    QTest::newRow("2: b36:C0, b36:80 last") << blockWith({{36, 0xC0}}) << 2 << int(C5);
    QTest::newRow("2: b34:04 b37:01") << blockWith({{34, 0x04}, {37, 0x01}}) << 2 << int(C6);
    QTest::newRow("3: b39 0xD4") << blockWith({{39, 0xD4}}) << 3 << int(C3);
    // These two rows pin the boundary of function 3's b39 reading: 0xC0 decodes as C6, while 0xC1
    // falls back to C1.
    QTest::newRow("3: b39 0xC0 is below 0xC1") << blockWith({{39, 0xC0}}) << 3 << int(C6);
    QTest::newRow("3: b39 0xC1 matches nothing") << blockWith({{39, 0xC1}}) << 3 << int(C1);
    QTest::newRow("4: b38 4") << blockWith({{38, 4}}) << 4 << int(C2);
    QTest::newRow("6: b53:10 turns C3 into C6") << blockWith({{33, 0x40}, {53, 0x10}}) << 6 << int(C6);
    QTest::newRow("6: C2 with extras") << blockWith({{33, 0x40}, {34, 0x01}, {47, 0x20}, {48, 0x04}, {53, 0x10}}) << 6
                                       << int(C2 | C4 | C5 | C6);
    QTest::newRow("7: b35:20 b56:08") << blockWith({{35, 0x20}, {56, 0x08}}) << 7 << int(C3 | C4);
    // The same b43 = 9 decodes function 8 as C1 without b32:80 and as C4 with it (next row), so
    // b43 counts only under that bit.
    QTest::newRow("8: b43 9 needs b32:80") << blockWith({{43, 9}}) << 8 << int(C1);
    QTest::newRow("8: b32:80 b43 9") << blockWith({{32, 0x80}, {43, 9}}) << 8 << int(C4);
    QTest::newRow("9: b54 0x3C adds C4") << blockWith({{54, 0x3C}}) << 9 << int(C1 | C4);
    QTest::newRow("9: b33:80 b54 0xF0") << blockWith({{33, 0x80}, {54, 0xF0}}) << 9 << int(C3 | C6);
    // An all-zero block decodes function 10 as C2, not C1, so an empty block does not mean C1 for
    // every function.
    QTest::newRow("10: starts from C2") << blockWith({}) << 10 << int(C2);
    QTest::newRow("10: b35:80") << blockWith({{33, 0x01}, {35, 0x80}}) << 10 << int(C3);
    QTest::newRow("11: C2 with every extra")
        << blockWith({{34, 0x08}, {35, 0x10}, {37, 0x40}, {56, 0x10}, {57, 0x40}}) << 11 << int(C2 | C3 | C4 | C5 | C6);
    QTest::newRow("12: b34:40 b33:20") << blockWith({{33, 0x20}, {34, 0x40}}) << 12 << int(C3);
    QTest::newRow("12: b34:40 b37:80") << blockWith({{34, 0x40}, {37, 0x80}}) << 12 << int(C4);
    QTest::newRow("13: neither b33:20 nor b34:40") << blockWith({{34, 0x10}}) << 13 << int(C3);
    QTest::newRow("13: b33:20 b34:10") << blockWith({{33, 0x20}, {34, 0x10}}) << 13 << int(C2);
    QTest::newRow("16: b48:08 b33:04") << blockWith({{33, 0x04}, {48, 0x08}}) << 16 << int(C4);
    QTest::newRow("16: b52:10 last") << blockWith({{33, 0x04}, {52, 0x10}}) << 16 << int(C5);
    QTest::newRow("18: b41 0x69") << blockWith({{32, 0x40}, {41, 0x69}}) << 18 << int(C6);
    QTest::newRow("18: b41 24 needs b32:40") << blockWith({{41, 24}}) << 18 << int(C1);
    QTest::newRow("20: b47:10 b33:10") << blockWith({{33, 0x10}, {47, 0x10}}) << 20 << int(C4);
    QTest::newRow("20: b47:10 alone") << blockWith({{36, 0x01}, {47, 0x10}}) << 20 << int(C5);
    QTest::newRow("20: b51:02 without b47:10") << blockWith({{51, 0x02}}) << 20 << int(C6);
    QTest::newRow("21: b40 3 b47:01") << blockWith({{40, 3}, {47, 0x01}}) << 21 << int(C3 | C4);
    QTest::newRow("22: b34:20 b47:80") << blockWith({{34, 0x20}, {47, 0x80}}) << 22 << int(C2 | C3);
    QTest::newRow("22: b52:04 stands alone") << blockWith({{34, 0x20}, {47, 0x80}, {52, 0x04}}) << 22 << int(C4);
    QTest::newRow("24: b36:04 b34:80") << blockWith({{34, 0x80}, {36, 0x04}}) << 24 << int(C2 | C3);
    // Model byte b3 = 254 makes function 25's presence depend on b56:40: clear gives 0 (absent)
    // and set gives C3. With 255 (row 179) the function reads as C1.
    QTest::newRow("25: 254, b56:40 clear") << blockWith({{3, 254}, {35, 0x01}, {36, 0x20}, {44, 0x12}}) << 25 << 0;
    QTest::newRow("25: 254, b56:40 set") << blockWith({{3, 254}, {36, 0x20}, {44, 0x12}, {56, 0x40}}) << 25 << int(C3);
    QTest::newRow("25: 255") << blockWith({{3, 255}}) << 25 << int(C1);
    QTest::newRow("25: b48:40") << blockWith({{36, 0x20}, {44, 0x24}, {48, 0x40}}) << 25 << int(C6);
    QTest::newRow("25: b44 0x24 needs b36:20") << blockWith({{44, 0x24}}) << 25 << int(C1);
    // On a 254 block function 27 decodes as 0 even when b37:20 is set.
    QTest::newRow("27: 254") << blockWith({{3, 254}, {37, 0x20}}) << 27 << 0;
    QTest::newRow("27: b37:10 b45 0x36") << blockWith({{37, 0x10}, {45, 0x36}}) << 27 << int(C5);
    QTest::newRow("29: b46 0xF0") << blockWith({{46, 0xF0}}) << 29 << int(C3);
    QTest::newRow("30: b50 7 needs b47:40") << blockWith({{50, 7}}) << 30 << int(C1);
    QTest::newRow("31: b48:81, C3 wins") << blockWith({{48, 0x81}}) << 31 << int(C3);
    QTest::newRow("31: b51:40 hides b48") << blockWith({{48, 0x01}, {51, 0x40}}) << 31 << int(C4);
    QTest::newRow("31: b51:40 b36:40") << blockWith({{36, 0x40}, {51, 0x40}}) << 31 << int(C5);
    QTest::newRow("31: b57:08 last") << blockWith({{36, 0x40}, {51, 0x40}, {57, 0x08}}) << 31 << int(C6);
    QTest::newRow("32: b56:05 over b48:10") << blockWith({{48, 0x10}, {56, 0x05}}) << 32 << int(C3);
    QTest::newRow("32: b59:02 needs b56:04") << blockWith({{48, 0x10}, {59, 0x02}}) << 32 << int(C2);
    QTest::newRow("33: C2 with extras") << blockWith({{48, 0x20}, {57, 0x21}}) << 33 << int(C2 | C3 | C4);
    // Function 34 depends on whether function 25 is present: present leaves only C3 (or 0), absent
    // on 254 gives all three choices.
    QTest::newRow("34: 25 present leaves C3") << blockWith({{35, 0x04}, {51, 0x01}, {57, 0x10}}) << 34 << int(C3);
    QTest::newRow("34: 25 present, no C3") << blockWith({{51, 0x01}}) << 34 << 0;
    QTest::newRow("34: 25 absent") << blockWith({{3, 254}, {35, 0x04}, {51, 0x01}, {57, 0x10}}) << 34
                                   << int(C2 | C3 | C4);
    QTest::newRow("35: b52:01 over b51:04") << blockWith({{51, 0x04}, {52, 0x01}}) << 35 << int(C3);
    QTest::newRow("36: b51:10 over b51:20") << blockWith({{51, 0x30}}) << 36 << int(C3);
    QTest::newRow("37: b47:04 needs b51:80") << blockWith({{47, 0x04}}) << 37 << int(C1);
    QTest::newRow("37: b51:80 b47:08") << blockWith({{47, 0x08}, {51, 0x80}}) << 37 << int(C3);
    QTest::newRow("38: b36:10") << blockWith({{36, 0x10}}) << 38 << int(C4);
    QTest::newRow("38: b36:10 b52:08") << blockWith({{36, 0x10}, {52, 0x08}}) << 38 << int(C2);
    QTest::newRow("38: C5 with C3") << blockWith({{36, 0x10}, {52, 0x08}, {53, 0x02}, {56, 0x80}}) << 38
                                    << int(C3 | C5);
    QTest::newRow("38: b52:08 b56:80 need b36:10") << blockWith({{52, 0x08}, {56, 0x80}}) << 38 << int(C1);
    QTest::newRow("39: b52:02") << blockWith({{52, 0x02}}) << 39 << int(C2);
}

// Besides the single function named in the row, this also checks that decode yields exactly
// G::FunctionCount values.
void TestCOptionsGateway::decodesFunction()
{
    QFETCH(QByteArray, block);
    QFETCH(int, function);
    QFETCH(int, expected);

    const QByteArray values = decoded(block);
    QCOMPARE(values.size(), G::FunctionCount);
    // Both sides go through choices() so a mismatch prints as names, for example "C3" against
    // "C1|C4".
    QCOMPARE(choices(quint8(values.at(function - 1))), choices(quint8(expected)));
}

// Functions whose value is 0 write nothing, so each row shows only the edits of the functions it names (and the
// b56:40 clear that an absent function 25 brings).
void TestCOptionsGateway::encodesEdits_data()
{
    // valuesAfter is separate from values because encode can change the values it was given, for
    // example dropping function 2 or cutting function 34 down to C3.
    QTest::addColumn<QByteArray>("block");
    QTest::addColumn<QByteArray>("values");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<QByteArray>("valuesAfter");

    // Rows over 0xFF show only the bits encode clears, and rows over zero only the bits it sets,
    // so each expected block lists just the edits.
    const QByteArray ones = blockWith({}, char(0xFF));
    const QByteArray zero = blockWith({});
    const QByteArray noValues = valuesWith({});

    // With every value 0 the only change is b56 going from 0xFF to 0xBF, i.e. bit 0x40 cleared,
    // because function 25 is absent from the values.
    QTest::newRow("nothing to write, 25 absent") << ones << noValues << changed(ones, {{56, 0xBF}}) << noValues;
    const QByteArray f3 = blockWith({{36, 0xFF}, {39, 0xD4}, {42, 0x5A}});
    // Function 3 at C6 clears bit 0x01 of b36, sets b39 to 0xC0 and zeroes b42, replacing the
    // 0xD4/0x5A that were in the block.
    QTest::newRow("3 at C6") << f3 << valuesWith({{3, C6}}) << changed(f3, {{36, 0xFE}, {39, 0xC0}, {42, 0x00}})
                             << valuesWith({{3, C6}});
    // Function 25 present sets b56:40; function 34 written with four choices keeps only C3
    // (b35:04), and the returned values show the cut.
    QTest::newRow("25 present: 34 keeps C3 only")
        << zero << valuesWith({{25, C1}, {34, C1 | C2 | C3 | C4}}) << changed(zero, {{35, 0x04}, {56, 0x40}})
        << valuesWith({{25, C1}, {34, C3}});
    QTest::newRow("25 absent: 34 at C2") << ones << valuesWith({{34, C2}})
                                         << changed(ones, {{35, 0xFB}, {52, 0xFE}, {56, 0xBF}, {57, 0xEF}})
                                         << valuesWith({{34, C2}});
    // 12 follows 11 but its C1 pass comes before 11's C5 pass.
    QTest::newRow("passes before functions")
        << zero << valuesWith({{11, C1 | C5}, {12, C1}}) << changed(zero, {{33, 0x20}, {56, 0x10}})
        << valuesWith({{11, C1 | C5}, {12, C1}});
    // With 3 at C3 and 20 at C4, b42 ends at 0x0F; the next row shows that with 3 at C6, b36 and
    // b42 stay zero.
    QTest::newRow("20 at C4 after 3 at C3")
        << zero << valuesWith({{3, C3}, {20, C4}})
        << changed(zero, {{33, 0x10}, {36, 0x01}, {39, 0xD4}, {42, 0x0F}, {47, 0x10}})
        << valuesWith({{3, C3}, {20, C4}});
    QTest::newRow("3 at C6 after 20 at C4")
        << zero << valuesWith({{3, C6}, {20, C4}}) << changed(zero, {{33, 0x10}, {39, 0xC0}, {47, 0x10}})
        << valuesWith({{3, C6}, {20, C4}});
    QTest::newRow("6 at C2: edits when not chosen")
        << ones << valuesWith({{6, C2}}) << changed(ones, {{47, 0xDF}, {48, 0xFB}, {53, 0xEF}, {56, 0xBF}})
        << valuesWith({{6, C2}});
    // Function 2 at C4 is written (b34:04, b36:40) only because function 31 is exactly C1.
    QTest::newRow("2 at C4 with 31 at C1")
        << zero << valuesWith({{2, C4}, {31, C1}}) << changed(zero, {{34, 0x04}, {36, 0x40}})
        << valuesWith({{2, C4}, {31, C1}});
    // With 31 at C1|C3, function 2 writes nothing and its value comes back 0; only 31's b48:80
    // appears.
    QTest::newRow("2 dropped when 31 is not C1")
        << zero << valuesWith({{2, C4}, {31, C1 | C3}}) << changed(zero, {{48, 0x80}}) << valuesWith({{31, C1 | C3}});
    QTest::newRow("31 at C6")
        << ones << valuesWith({{31, C6}})
        << changed(ones, {{32, 0xF3}, {34, 0xFB}, {36, 0x3F}, {37, 0xFE}, {48, 0x7E}, {56, 0xBF}, {57, 0xFB}})
        << valuesWith({{31, C6}});
    QTest::newRow("32 at C4") << ones << valuesWith({{32, C4}}) << changed(ones, {{56, 0xBE}, {57, 0xFD}, {59, 0xFD}})
                              << valuesWith({{32, C4}});
    QTest::newRow("38 at C5") << ones << valuesWith({{38, C5}}) << changed(ones, {{53, 0xFD}, {56, 0x9F}})
                              << valuesWith({{38, C5}});
    QTest::newRow("39 at C2 sets b56:40 again")
        << zero << valuesWith({{39, C2}}) << changed(zero, {{52, 0x02}, {56, 0x40}}) << valuesWith({{39, C2}});
    // The expected block is built from zero, not from the input, so encoding clears b32:10, b33:80
    // and b35:08 and replaces b54's 0x78 with 0x3C.
    QTest::newRow("9 at C1 stores the C4 delay")
        << blockWith({{32, 0x10}, {33, 0x80}, {35, 0x08}, {54, 0x78}}) << valuesWith({{9, C1}})
        << changed(zero, {{54, 0x3C}}) << valuesWith({{9, C1}});
    QTest::newRow("4 at C4") << zero << valuesWith({{4, C4}}) << changed(zero, {{37, 0x08}, {38, 0x01}})
                             << valuesWith({{4, C4}});
}

// Checks both outputs of encode: the block against the expected bytes, and the values encode may
// have adjusted against valuesAfter.
void TestCOptionsGateway::encodesEdits()
{
    QFETCH(QByteArray, block);
    QFETCH(QByteArray, values);
    QFETCH(QByteArray, expected);
    QFETCH(QByteArray, valuesAfter);

    G g;
    g.setBlock(block);
    g.setValues(values);
    g.encode();
    const QString blocks = blockDiff(g.block(), expected);
    QVERIFY2(blocks.isEmpty(), qPrintable(blocks));
    const QString adjusted = valueDiff(g.values(), valuesAfter);
    QVERIFY2(adjusted.isEmpty(), qPrintable(adjusted));
}

// The dialog's road: read a block, show its values, change one function (or none) and save with all the values.
// Only the bytes under `mask` are compared.
void TestCOptionsGateway::savedAfterReading_data()
{
    // Columns: a block, a function number, its value as read, the value to save, a bit mask of the
    // bytes to check, and the expected bits under that mask.
    QTest::addColumn<QByteArray>("block");
    QTest::addColumn<int>("function");
    QTest::addColumn<int>("read");
    QTest::addColumn<int>("saved");
    QTest::addColumn<QByteArray>("mask");
    QTest::addColumn<QByteArray>("expected");

    // The mask checks bit 0x01 of b36 and all of b39 and b42, and expects 0 in b36's bit, 0xC0 in
    // b39 and 0 in b42.
    QTest::newRow("3 read C3, saved C6") << blockWith({{36, 0xFF}, {39, 0xD4}, {42, 0x5A}}) << 3 << int(C3) << int(C6)
                                         << blockWith({{36, 0x01}, {39, 0xFF}, {42, 0xFF}}) << blockWith({{39, 0xC0}});
    // The form hands on C1–C3 of function 9 only.
    QTest::newRow("9 read C1|C4, saved C1") << blockWith({{54, 0x3C}}) << 9 << int(C1 | C4) << int(C1)
                                            << blockWith({{54, 0xFF}}) << blockWith({{54, 0x3C}});
    // A block read as C1|C5 (b54 = 0x78) saved as C1 leaves b54 = 0x3C, the same byte as when
    // C1|C4 was read.
    QTest::newRow("9 read C1|C5, saved C1") << blockWith({{54, 0x78}}) << 9 << int(C1 | C5) << int(C1)
                                            << blockWith({{54, 0xFF}}) << blockWith({{54, 0x3C}});
    // Function 25 absent: its bytes stay; b56:40 is cleared (it already is).
    const QByteArray absent25 = blockWith({{3, 254}, {35, 0x01}, {36, 0x20}, {44, 0x24}, {48, 0x40}});
    // The mask covers the bits function 25 uses on a 254 block: b35:01, b36:20, all of b44, b48:40
    // and b56:40.
    const QByteArray bytes25 = blockWith({{35, 0x01}, {36, 0x20}, {44, 0xFF}, {48, 0x40}, {56, 0x40}});
    // Function 25 is absent on read (value 0) and saved as 0: its bytes stay as read and b56:40
    // stays clear.
    QTest::newRow("254, 25 absent, saved as read")
        << absent25 << 25 << 0 << 0 << bytes25 << blockWith({{35, 0x01}, {36, 0x20}, {44, 0x24}, {48, 0x40}});
    QTest::newRow("254, 25 present, saved as read")
        << changed(absent25, {{56, 0x40}}) << 25 << int(C6) << int(C6) << bytes25
        << blockWith({{35, 0x01}, {36, 0x20}, {44, 0x24}, {48, 0x40}, {56, 0x40}});
    // Saving 0 for a function 25 that was read as present clears b56:40 but leaves b35, b36, b44
    // and b48 as they were.
    QTest::newRow("254, 25 removed") << changed(absent25, {{56, 0x40}}) << 25 << int(C6) << 0 << bytes25
                                     << blockWith({{35, 0x01}, {36, 0x20}, {44, 0x24}, {48, 0x40}});
}

// Follows the dialog's order: decode, change one value, setValues with the whole array, encode. It
// compares only the masked bits of each byte and prints the actual byte when a check fails.
void TestCOptionsGateway::savedAfterReading()
{
    QFETCH(QByteArray, block);
    QFETCH(int, function);
    QFETCH(int, read);
    QFETCH(int, saved);
    QFETCH(QByteArray, mask);
    QFETCH(QByteArray, expected);

    G g;
    g.setBlock(block);
    g.decode();
    QByteArray values = g.values();
    QCOMPARE(choices(quint8(values.at(function - 1))), choices(quint8(read)));
    values[function - 1] = char(saved);
    g.setValues(values);
    g.encode();
    const QByteArray out = g.block();
    for (int i = 0; i < G::BlockSize; ++i) {
        const quint8 m = quint8(mask.at(i));
        QVERIFY2((quint8(out.at(i)) & m) == (quint8(expected.at(i)) & m),
                 qPrintable(QStringLiteral("b%1 = %2").arg(i).arg(quint8(out.at(i)), 2, 16, QLatin1Char('0'))));
    }
}

// Function 2 is written only while function 31 is exactly C1 and function 12 has neither C2 nor C3.
void TestCOptionsGateway::functionTwoSilenced_data()
{
    // Each row gives the values of functions 12 and 31 and whether function 2 should be silenced
    // under them.
    QTest::addColumn<int>("f12");
    QTest::addColumn<int>("f31");
    QTest::addColumn<bool>("silenced");

    QTest::newRow("12 C2 (siren only)") << int(C2) << int(C1) << true;
    QTest::newRow("12 C3") << int(C3) << int(C1) << true;
    QTest::newRow("31 C2") << int(C1) << int(C2) << true;
    QTest::newRow("31 C1 with another bit") << int(C1) << int(C1 | C3) << true;
    QTest::newRow("31 absent") << int(C1) << 0 << true;
    QTest::newRow("12 C1, 31 C1") << int(C1) << int(C1) << false;
    QTest::newRow("12 C4, 31 C1") << int(C4) << int(C1) << false;
}

// For every choice of function 2, encodes over 0xFF and compares against the block encoded with
// function 2 at 0. If silenced, the value must come back 0 and the block must match that baseline
// exactly; otherwise the value must survive and the block must differ.
void TestCOptionsGateway::functionTwoSilenced()
{
    QFETCH(int, f12);
    QFETCH(int, f31);
    QFETCH(bool, silenced);

    // A block of 0xFF is used so that any bit function 2 clears would show up as a difference.
    const QByteArray ones = blockWith({}, char(0xFF));
    const QByteArray others = valuesWith({{12, f12}, {31, f31}}, referenceValues(0));
    const QByteArray without = encoded(ones, valuesWith({{2, 0}}, others));
    for (const int choice : {C1, C2, C3, C4, C5, C6}) {
        G g;
        g.setBlock(ones);
        g.setValues(valuesWith({{2, choice}}, others));
        g.encode();
        if (silenced) {
            QCOMPARE(quint8(g.values().at(1)), quint8(0));
            const QString d = blockDiff(g.block(), without);
            QVERIFY2(d.isEmpty(), qPrintable(QStringLiteral("2 at %1: %2").arg(choices(quint8(choice)), d)));
        } else {
            QCOMPARE(quint8(g.values().at(1)), quint8(choice));
            QVERIFY(g.block() != without);
        }
    }
}

// Master Reset then save, each byte worked out by hand from the C1 edits (C3 for function 3) in pass order.
// Function 34 writes nothing: function 25 at C1 takes its C1 away.
void TestCOptionsGateway::masterReset_data()
{
    // Columns: the block to reset, the values functions 22 and 39 should keep, and the expected
    // bytes b32 to b59.
    QTest::addColumn<QByteArray>("block");
    QTest::addColumn<int>("f22");
    QTest::addColumn<int>("f39");
    QTest::addColumn<QByteArray>("expected"); // b32…b59

    const QByteArray ones = blockWith({}, char(0xFF));
    // Over 0xFF, functions 22 and 39 decode as C4 and C2 and are kept. b43–b45, b55 and b58 come
    // out 0xFF here but 0x00 over zero, so the reset writes none of their bits.
    QTest::newRow("over 0xFF") << ones << int(C4) << int(C2)
                               << QByteArray::fromHex("04 21 20 06 02 00 07 D4 02 00 00 FF FF FF"
                                                      "3C 80 02 01 03 09 E6 ED 3C FF 40 90 FF FC");
    // An all-zero block decodes 22 and 39 as C1, so after the reset every function is C1 except 3
    // at C3.
    QTest::newRow("over zero") << blockWith({}) << int(C1) << int(C1)
                               << QByteArray::fromHex("04 21 00 00 00 00 07 D4 02 00 00 00 00 00"
                                                      "3C 00 00 01 03 00 00 00 3C 00 40 00 00 00");
    // 22 and 39 keep what was read: b34:20 (22 at C2), b52:02 and b56:40 (39 at C2).
    QTest::newRow("22 and 39 kept") << blockWith({{34, 0x20}, {52, 0x02}}) << int(C2) << int(C2)
                                    << QByteArray::fromHex("04 21 20 00 00 00 07 D4 02 00 00 00 00 00"
                                                           "3C 00 00 01 03 00 02 00 3C 00 40 00 00 00");
}

void TestCOptionsGateway::masterReset()
{
    QFETCH(QByteArray, block);
    QFETCH(int, f22);
    QFETCH(int, f39);
    QFETCH(QByteArray, expected);
    // Guards the table: b32 to b59 is 28 bytes, and a shorter hex string would make the replace
    // below compare the wrong offsets.
    QCOMPARE(expected.size(), 28);

    G g;
    g.setBlock(block);
    g.decode();
    // defaultValues is given the decoded values so that it can carry functions 22 and 39 over;
    // every other function is expected at C1, and function 3 at C3.
    const QByteArray defaults = G::defaultValues(g.values());
    const QByteArray want = valuesWith({{3, C3}, {22, f22}, {39, f39}}, QByteArray(G::FunctionCount, char(C1)));
    const QString values = valueDiff(defaults, want);
    QVERIFY2(values.isEmpty(), qPrintable(values));

    g.setValues(defaults);
    g.encode();
    // Splices the expected b32–b59 into a copy of the input, so every byte outside that range must
    // come back unchanged.
    QByteArray whole = block;
    whole.replace(32, 28, expected);
    const QString d = blockDiff(g.block(), whole);
    QVERIFY2(d.isEmpty(), qPrintable(d));
}

// Each choice alone (extra bits on top of C1) is written over a block that holds the reference settings and read
// back. Where the rules do not give the choice back, the row says what they give instead, and which other
// functions move with it.
void TestCOptionsGateway::roundTrip_data()
{
    // Each row gives the model byte, the values to write and the values expected back after
    // decoding.
    QTest::addColumn<int>("model");
    QTest::addColumn<QByteArray>("values");
    QTest::addColumn<QByteArray>("expected");

    // Entry f − 1 lists the values tried for function f; combined values such as C1 | C4 test
    // extra bits on top of a base choice.
    const QList<QList<int>> tried = {
        {C1},                                                       // 1
        {C1, C2, C3, C4, C5, C6},                                   // 2
        {C1, C2, C3, C4, C5, C6},                                   // 3
        {C1, C2, C3, C4},                                           // 4
        {C1},                                                       // 5
        {C1, C2, C3, C6, C1 | C4, C1 | C5, C1 | C6, C2 | C4 | C5},  // 6
        {C1, C2, C3, C1 | C4},                                      // 7
        {C1, C2, C3, C4, C5, C6},                                   // 8
        {C1, C2, C3, C1 | C4, C1 | C5, C1 | C6, C3 | C6},           // 9
        {C1, C2, C3},                                               // 10
        {C1, C2, C1 | C3, C1 | C4, C1 | C5, C2 | C6, C1 | C3 | C4}, // 11
        {C1, C2, C3, C4},                                           // 12
        {C1, C2, C3},                                               // 13
        {C1, C2, C3},                                               // 14
        {C1, C2, C3, C1 | C4},                                      // 15
        {C1, C2, C3, C4, C5},                                       // 16
        {C1, C2, C3},                                               // 17
        {C1, C2, C3, C4, C5, C6},                                   // 18
        {C1, C2, C3},                                               // 19
        {C1, C2, C3, C4, C5, C6},                                   // 20
        {C1, C2, C3, C1 | C4, C3 | C4},                             // 21
        {C1, C2, C4, C1 | C3, C2 | C3},                             // 22
        {C1},                                                       // 23
        {C1, C2, C3, C4, C2 | C3},                                  // 24
        {C1, C2, C3, C4, C5, C6},                                   // 25
        {C1, C2, C3},                                               // 26
        {C1, C2, C3, C4, C5},                                       // 27
        {C1, C2, C3},                                               // 28
        {C1, C2, C3},                                               // 29
        {C1, C2, C3, C4, C5, C6},                                   // 30
        {C1, C2, C3, C4, C5, C6},                                   // 31
        {C1, C2, C3, C4, C5, C6},                                   // 32
        {C1, C2, C1 | C3, C2 | C4},                                 // 33
        {C1, C2, C1 | C3, C1 | C4},                                 // 34
        {C1, C2, C3},                                               // 35
        {C1, C2, C3},                                               // 36
        {C1, C2, C3},                                               // 37
        {C1, C2, C4, C5, C1 | C3},                                  // 38
        {C1, C2},                                                   // 39
    };

    // What the rules give back instead: (function, value written) -> the values read that differ from it, the
    // function itself included.
    struct Exception
    {
        // The function being written, as a 1-based number.
        int function;
        // The exact value written to that function; an exception matches only this value, not a
        // value that merely contains it.
        int written;
        // The read-back values that differ from a plain round trip, as (function, value) pairs
        // applied over the expected array.
        Pairs read;
    };
    // Each entry replaces the plain expectation for one (function, value) pair; for example 9 at
    // C2 is expected back as C2|C4 instead of C2.
    const QList<Exception> exceptions = {
        {4, C4, {{4, C3}}},           // C4 has no read rule; it stores the C3 runtime
        {6, C1 | C4, {{6, C3 | C4}}}, // the extra bits lock after the start (b33:40, read as C3)
        {6, C1 | C5, {{6, C3 | C5}}},
        {6, C1 | C6, {{6, C6}}}, // and C6 takes C3's place
        {9, C1, {{9, C1 | C4}}}, // C1 stores b54 = 0x3C, which reads as C4
        {9, C2, {{9, C2 | C4}}}, // C2 and C3 keep b54 (0x3C from the reference settings)
        {9, C3, {{9, C3 | C4}}},
        {11, C1 | C3 | C4, {{11, C1 | C4}}}, // C4's pass clears C3's b35:10 (the form never sends both)
        {15, C3, {{15, C1}}},                // no bytes
        {17, C3, {{17, C1}}},                // no bytes
        {18, C6, {{18, C1}}},                // read only
        {20, C3, {{20, C1}}},                // read only
        {22, C2 | C3, {{22, C1 | C3}}},      // C3's pass clears b34:20 after C2's pass set it
        {24, C4, {{24, C1}}},                // no bytes
        {26, C2, {{26, C2}, {20, C2}}},      // hybrid sets b33:10 after 20's C1 pass cleared it
        {26, C3, {{26, C1}}},                // clears b37:02 only
        {28, C3, {{28, C1}}},                // no bytes
        {31, C5, {{31, C5}, {2, C4}}},       // b36:40 is also function 2's C4 bit
        {34, C1, {{34, 0}}},                 // function 25 is present: only C3 of 34 survives
        {34, C2, {{34, 0}}},
        {34, C1 | C3, {{34, C3}}},
        {34, C1 | C4, {{34, 0}}},
    };

    // The reference settings as they read back.
    const QByteArray baseline = valuesWith({{9, C1 | C4}, {34, 0}}, referenceValues(0));
    // Builds one row per function and value: the baseline with function f set to v, then patched
    // by any matching exception. Example: 26 at C2 expects 26 = C2 and also 20 = C2.
    for (int f = 1; f <= G::FunctionCount; ++f) {
        for (const int v : tried[f - 1]) {
            QByteArray expected = valuesWith({{f, v}}, baseline);
            for (const Exception& e : exceptions)
                if (e.function == f && e.written == v)
                    expected = valuesWith(e.read, expected);
            // These rows use model 0; the model column only reaches the block in roundTrip,
            // through the model byte of the starting block.
            QTest::addRow("%d at %s", f, qPrintable(choices(quint8(v))))
                << 0 << valuesWith({{f, v}}, referenceValues(0)) << expected;
        }
    }

    // A 254 model starts without functions 25 and 27; 34 then reads all of its choices.
    const QByteArray baseline254 = valuesWith({{9, C1 | C4}}, referenceValues(G::ModelB3A));
    // On a 254 block without function 25, function 34 reads back every choice it was written with,
    // unlike the model-0 rows where 25 is present.
    for (const int v : {C1, C2, C1 | C3, C1 | C4})
        QTest::addRow("254: 34 at %s", qPrintable(choices(quint8(v))))
            << int(G::ModelB3A) << valuesWith({{34, v}}, referenceValues(G::ModelB3A))
            << valuesWith({{34, v}}, baseline254);
    // Writing 25 sets b56:40, so 25 reads back and takes C1 of function 34 away.
    for (const int v : {C1, C2, C3, C4, C5, C6})
        QTest::addRow("254: 25 at %s", qPrintable(choices(quint8(v))))
            << int(G::ModelB3A) << valuesWith({{25, v}}, referenceValues(G::ModelB3A))
            << valuesWith({{25, v}, {34, 0}}, baseline254);
    // Writing 27 at C2 on a 254 block reads back as the unchanged baseline, so 27 stays 0.
    QTest::newRow("254: 27 stays absent")
        << int(G::ModelB3A) << valuesWith({{27, C2}}, referenceValues(G::ModelB3A)) << baseline254;
    // 39 at C2 sets b56:40 after the encoder cleared it: 25 appears with its C1.
    QTest::newRow("254: 39 at C2") << int(G::ModelB3A) << valuesWith({{39, C2}}, referenceValues(G::ModelB3A))
                                   << valuesWith({{39, C2}, {25, C1}, {34, 0}}, baseline254);
}

// A block holding only the model byte is first encoded with the reference settings, so every row
// starts from the same block. The row's values are then encoded over it and decoded again.
void TestCOptionsGateway::roundTrip()
{
    QFETCH(int, model);
    QFETCH(QByteArray, values);
    QFETCH(QByteArray, expected);

    const QByteArray base = encoded(blockWith({{G::ModelByte, model}}), referenceValues(model));
    const QByteArray back = decoded(encoded(base, values));
    const QString d = valueDiff(back, expected);
    QVERIFY2(d.isEmpty(), qPrintable(d));
}

// Read and saved unchanged, a block keeps every byte that no function names: b0–b31, b55, b58, b60–b255.
void TestCOptionsGateway::otherBytesUntouched_data()
{
    // Nine random blocks across models 0, 254 and 255, plus an all-0xFF block.
    QTest::addColumn<QByteArray>("block");
    for (const int model : {0, 254, 255})
        for (const quint32 seed : {1u, 2u, 3u})
            QTest::addRow("b3 %d, seed %u", model, seed) << randomBlock(seed * 7919u + quint32(model), model);
    QTest::newRow("all 0xFF") << blockWith({}, char(0xFF));
}

void TestCOptionsGateway::otherBytesUntouched()
{
    QFETCH(QByteArray, block);

    // Decodes the block and encodes the same values back. Bytes b32–b59 are then copied from the
    // input, except b55 and b58, so only bytes no function names are compared.
    QByteArray out = encoded(block, decoded(block));
    for (int i = 32; i <= 59; ++i)
        if (i != 55 && i != 58)
            out[i] = block.at(i);
    const QString d = blockDiff(out, block);
    QVERIFY2(d.isEmpty(), qPrintable(d));
}

// Covers the storage rules apart from decode: initial contents, partial and overlong setBlock and
// setValues, the RF kit bytes, short input to defaultValues, and isModelB3.
void TestCOptionsGateway::heldBytes()
{
    G g;
    // A new gateway holds a zeroed block and zeroed values, each at its full size.
    QCOMPARE(g.block(), QByteArray(G::BlockSize, 0));
    QCOMPARE(g.values(), QByteArray(G::FunctionCount, 0));

    // Longer inputs are cut; shorter ones replace their own length only.
    g.setBlock(QByteArray(300, char(0x11)));
    QCOMPARE(g.block(), QByteArray(G::BlockSize, char(0x11)));
    // Four bytes replace only b0–b3; the rest keeps the 0x11 from the 300-byte call, which was cut
    // to G::BlockSize.
    g.setBlock(QByteArray(4, char(0x22)));
    QCOMPARE(g.block(), QByteArray(4, char(0x22)) + QByteArray(G::BlockSize - 4, char(0x11)));
    g.setValues(QByteArray(50, char(C2)));
    QCOMPARE(g.values(), QByteArray(G::FunctionCount, char(C2)));
    // Same for values: two values replace functions 1 and 2, and the C2 from the longer call stays
    // in functions 3 to 39.
    g.setValues(QByteArray(2, char(C3)));
    QCOMPARE(g.values(), QByteArray(2, char(C3)) + QByteArray(G::FunctionCount - 2, char(C2)));

    // The RF kit goes to b148…b151 and nothing else; encoding leaves it there.
    G kit;
    kit.setBlock(blockWith({{144, 0x25}}));
    // Four bytes land at b148–b151; b144 keeps its 0x25 and no other byte changes.
    kit.setRfKit(QByteArray::fromHex("20000000"));
    QCOMPARE(kit.block(), blockWith({{144, 0x25}, {148, 0x20}}));
    kit.setValues(referenceValues(0));
    // Encoding the reference values leaves b144–b151 exactly as before.
    kit.encode();
    QCOMPARE(kit.block().mid(144, 8), QByteArray::fromHex("2500000020000000"));

    // Master Reset with too few values to hold 22 and 39 leaves them absent.
    QCOMPARE(G::defaultValues(QByteArray(3, char(C2))),
             valuesWith({{3, C3}, {22, 0}, {39, 0}}, QByteArray(G::FunctionCount, char(C1))));

    // isModelB3 pairs a model byte with a model constant; (7, 7) being false shows that equal
    // numbers alone do not make a match.
    QVERIFY(G::isModelB3(254, G::ModelB3A));
    QVERIFY(G::isModelB3(255, G::ModelB3B));
    QVERIFY(!G::isModelB3(255, G::ModelB3A));
    QVERIFY(!G::isModelB3(7, 7));
}

// QTEST_APPLESS_MAIN runs the slots without creating an application object; the .moc include is
// needed because Q_OBJECT is declared in this .cpp file.
QTEST_APPLESS_MAIN(TestCOptionsGateway)
#include "testCOptionsGateway.moc"
