// The bypass options dialog on the virtual unit, its exchange on a device thread as in the program: the block
// layouts, what every box writes and shows again, the rules between options, and the page's option texts.
#include "COptions.h"

#include "CDeviceThread.h"
#include "CEepromEncryption.h"
#include "CLanguage.h"
#include "TarvexRequests.h"
#include "TestSupport.h"
#include "Timing.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QImage>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QSet>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOption>
#include <QTest>
#include <QThread>

#include <atomic>

namespace {

// Where the 16-byte options block lies in the virtual unit's memory; putBlock and block read and
// write it there in enciphered form.
constexpr int BlockAddress = 0x1F0;
// Longest wait in milliseconds for one read, save or close signal.
constexpr int WaitMs = 5000;

// The catalogue as the unit defines it, kept apart from the dialog's own table so that a slip in either shows.
enum class Sense
{
    // Checking the box sets its bit.
    Set,
    // Checking the box clears its bit.
    Clear,
    // The box has no bit of its own to write, and wordsWith skips it. Its only entry,
    // checkBox_siren, shares bit 18 with checkBox_horn.
    ShownOnly
};
struct Box
{
    // Object name of the checkbox or checkable group box in the dialog.
    const char* name;
    int word; // 1 or 2
    // Bit index 0 to 31 within that word.
    int bit;
    Sense sense;
};

// clang-format off
const Box Catalogue[] = {
    {"checkBox_doorLock", 1, 15, Sense::Set},           {"checkBox_trunk", 1, 14, Sense::Set},
    {"checkBox_keyBypass", 1, 13, Sense::Set},          {"checkBox_heatSeat", 1, 12, Sense::Set},
    {"checkBox_aux1", 1, 11, Sense::Set},               {"checkBox_aux2", 1, 10, Sense::Set},
    {"checkBox_brake", 1, 9, Sense::Set},               {"checkBox_handBrake", 1, 8, Sense::Set},
    {"checkBox_doorTrigger", 1, 7, Sense::Set},         {"checkBox_trunkTrigger", 1, 3, Sense::Set},
    {"checkBox_hoodTrigger", 1, 2, Sense::Set},         {"checkBox_unlockBeforeTrunk", 2, 18, Sense::Clear},
    {"checkBox_ignitionLock", 2, 17, Sense::Clear},     {"checkBox_parkingLight", 2, 7, Sense::Clear},
    {"checkBox_unlockDriverDoorOnly", 1, 5, Sense::Clear}, {"checkBox_extended_io", 1, 27, Sense::Clear},
    {"checkBox_unlockDoublePulses", 2, 21, Sense::Clear}, {"checkBox_oemStatusMonitoring", 1, 4, Sense::Clear},
    {"groupBox_standAlone", 1, 1, Sense::Clear},        {"checkBox_lockUnlockLock", 2, 23, Sense::Clear},
    {"checkBox_secondAttempt", 1, 0, Sense::Clear},     {"checkBox_dieselMode", 1, 31, Sense::Clear},
    {"checkBox_oemStart_3min", 1, 30, Sense::Clear},    {"checkBox_oemStart_10min", 1, 29, Sense::Clear},
    {"checkBox_oemStart_15min", 1, 28, Sense::Clear},   {"checkBox_oemStart_20min", 2, 11, Sense::Clear},
    {"checkBox_oemStart_30min", 2, 10, Sense::Clear},   {"checkBox_oemStart_60min", 2, 9, Sense::Clear},
    {"checkBox_3xLock", 2, 12, Sense::Clear},           {"checkBox_crank20s", 2, 8, Sense::Clear},
    {"checkBox_unlockLock", 1, 6, Sense::Clear},        {"checkBox_shutdownEngine", 1, 26, Sense::Clear},
    {"checkBox_hybrideMode", 1, 25, Sense::Clear},      {"checkBox_lockAfterStart", 1, 24, Sense::Clear},
    {"checkBox_pushToStart", 2, 22, Sense::Clear},      {"checkBox_RAP", 2, 16, Sense::Clear},
    {"checkBox_specialFunctionA", 1, 23, Sense::Clear}, {"checkBox_runStatus", 2, 20, Sense::Clear},
    {"checkBox_obdInfo", 2, 15, Sense::Clear},          {"checkBox_feature1", 2, 14, Sense::Clear},
    {"checkBox_feature2", 2, 13, Sense::Clear},         {"checkBox_protocolKestrane", 1, 22, Sense::Clear},
    {"checkBox_protocolF2Datalink", 1, 21, Sense::Clear}, {"checkBox_protocolD2d", 1, 20, Sense::Clear},
    {"groupBox_alarm", 1, 19, Sense::Clear},            {"checkBox_horn", 1, 18, Sense::Set},
    {"checkBox_siren", 1, 18, Sense::ShownOnly},        {"checkBox_chirp", 1, 17, Sense::Set},
    {"checkBox_silent", 1, 16, Sense::Clear},           {"checkBox_alarmSmart", 2, 31, Sense::Clear},
    {"groupBox_rfKits", 2, 30, Sense::Clear},           {"checkBox_rfKestrane", 2, 29, Sense::Clear},
    {"checkBox_rfKestrane2", 2, 24, Sense::Clear},      {"checkBox_crimeStopper", 2, 28, Sense::Clear},
    {"checkBox_audioVox", 2, 27, Sense::Clear},         {"checkBox_deiXl202", 2, 26, Sense::Clear},
    {"checkBox_firstTechFtd100", 2, 25, Sense::Clear},  {"checkBox_lockDown", 2, 19, Sense::Clear},
};
// clang-format on

using Words = QPair<quint32, quint32>;

// Every box unchecked (G1.2 then shows checked: the horn's bit is 0).
const Words AllUnchecked{0xFFF90073, 0xFFFFFFFF};

// Linear search of Catalogue by object name. It returns null for a name the table lacks, and
// wordsWith skips such names.
const Box* findBox(const QString& name)
{
    for (const Box& box : Catalogue) {
        if (name == QLatin1String(box.name))
            return &box;
    }
    return nullptr;
}

// The words of a form on which only these boxes are checked.
Words wordsWith(const QStringList& checked)
{
    // Starts from an empty form. AllUnchecked holds 0 in each Set bit and 1 in each Clear bit.
    // Catalogue covers all 32 bits of word 1 and bits 7 to 31 of word 2, and the free bits 0 to 6
    // of word 2 are 1. Example: {checkBox_doorLock} sets bit 15 of word 1, giving 0xFFF98073 with
    // word 2 still 0xFFFFFFFF. An empty list returns AllUnchecked.
    quint32 words[2] = {AllUnchecked.first, AllUnchecked.second};
    for (const QString& name : checked) {
        const Box* box = findBox(name);
        // Unknown names and the shown-only siren change nothing.
        if (!box || box->sense == Sense::ShownOnly)
            continue;
        // box->word is 1 or 2, so the index is 0 or 1.
        quint32& word = words[box->word - 1];
        word = box->sense == Sense::Set ? word | (1u << box->bit) : word & ~(1u << box->bit);
    }
    return {words[0], words[1]};
}

// The standard layout: opt1 in bytes 8-11 (each 16-bit half low byte first), opt2 in bytes 12-15 low byte first.
QByteArray withStandardWords(QByteArray block, Words words)
{
    const quint32 a = words.first;
    const quint32 b = words.second;
    // Example: opt1 0x34127856 gives 12 34 56 78 at bytes 8 to 11, and opt2 0x9abcdef0 gives f0 de
    // bc 9a at bytes 12 to 15, which is SampleBlock's tail.
    const char bytes[] = {char(a >> 16), char(a >> 24), char(a),       char(a >> 8),
                          char(b),       char(b >> 8),  char(b >> 16), char(b >> 24)};
    // Only bytes 8 to 15 change; bytes 0 to 7, where the ANT/GPS words lie, are kept.
    block.replace(8, 8, QByteArray(bytes, 8));
    return block;
}

// Inverse of withStandardWords: it reassembles both words from bytes 8 to 15.
Words standardWords(const QByteArray& block)
{
    // The quint8 cast comes first, so a byte of 0x80 or more is not sign-extended into the upper
    // bits.
    auto byte = [&](int i) { return quint32(quint8(block.at(i))); };
    return {byte(9) << 24 | byte(8) << 16 | byte(11) << 8 | byte(10),
            byte(15) << 24 | byte(14) << 16 | byte(13) << 8 | byte(12)};
}

// The ANT/GPS layout: opt1 in bytes 0-3 and opt2 in bytes 4-7, each least significant byte first.
QByteArray withAntWords(QByteArray block, Words words)
{
    // Byte i of each word holds its bits 8i to 8i+7. For example, 0x11223344 is written as 44 33
    // 22 11.
    for (int i = 0; i < 4; ++i) {
        block[i] = char(words.first >> (8 * i));
        block[4 + i] = char(words.second >> (8 * i));
    }
    return block;
}

// Inverse of withAntWords. On SampleBlock, a0 a1 a2 a3 reads as 0xa3a2a1a0.
Words antWords(const QByteArray& block)
{
    auto word = [&](int at) {
        quint32 w = 0;
        // Runs from byte 3 down to byte 0, so the last byte shifted in is the least significant.
        for (int i = 3; i >= 0; --i)
            w = w << 8 | quint8(block.at(at + i));
        return w;
    };
    return {word(0), word(4)};
}

// Words the form shows as they are: no alarm, no stand-alone start and no RF kit (each of which checks further
// boxes when shown), and 1 in the bits of opt2 that have no box.
Words shownAsIs(Words words)
{
    // Example: {0, 0} becomes {0x00080002, 0x4000007F}.
    return {words.first | 1u << 19 | 1u << 1, words.second | 1u << 30 | 0x7Fu};
}

// The unit keeps the block under the word cipher, its four words as one array.
QByteArray cipherBlock(const QByteArray& block, bool encipher)
{
    // The whole block is handed to the cipher as words, and encryptWords or decryptWords then run
    // over four of them.
    CEepromEncryption cipher(1);
    QByteArray out;
    // An empty result marks a failed setWords or getBytes.
    if (!cipher.setWords(block))
        return out;
    if (encipher)
        cipher.encryptWords(4);
    else
        cipher.decryptWords(4);
    if (!cipher.getBytes(out, 16))
        out.clear();
    return out;
}

// Sixteen distinct byte values, so any byte written to the wrong place or in the wrong order shows
// in a hex compare.
const QByteArray SampleBlock = QByteArray::fromHex("a0a1a2a3a4a5a6a712345678f0debc9a");

// Handles both kinds of control in Catalogue: a QCheckBox is a QAbstractButton, while a checkable
// QGroupBox is not. Any other widget is left alone.
void setChecked(QWidget* control, bool checked)
{
    if (auto* button = qobject_cast<QAbstractButton*>(control))
        button->setChecked(checked);
    else if (auto* group = qobject_cast<QGroupBox*>(control))
        group->setChecked(checked);
}

// Returns false for a widget of neither kind and for null, since qobject_cast of null yields null.
bool isChecked(const QWidget* control)
{
    if (const auto* button = qobject_cast<const QAbstractButton*>(control))
        return button->isChecked();
    if (const auto* group = qobject_cast<const QGroupBox*>(control))
        return group->isChecked();
    return false;
}

QImage iconImage(const QPushButton* button)
{
    // Both this and fileImage convert to ARGB32, so an icon and its image file compare in one
    // pixel format.
    return button->icon().pixmap(button->iconSize()).toImage().convertToFormat(QImage::Format_ARGB32);
}

QImage fileImage(const QString& path)
{
    return QPixmap(path).toImage().convertToFormat(QImage::Format_ARGB32);
}

// A dialog as the main window holds it, on the virtual programmer with the unit plugged in.
struct Rig
{
    // Writes the block into the unit before any test step runs; the default is SampleBlock.
    explicit Rig(const QByteArray& block = SampleBlock) { putBlock(block); }

    // Declared first, so it is constructed before the programmer, thread and dialog and destroyed
    // after them.
    ScaledTime time{0.01};
    VirtualProgrammer vp;
    CDeviceThread device;
    // The dialog is built on the device thread declared just above. Members are destroyed in
    // reverse order, so the spies and the dialog go before the thread and the programmer.
    COptions dlg{&device, CLanguage::English};
    // One spy per dialog signal. read and save count from the current totals, so a Rig can read
    // and save many times.
    QSignalSpy finished{&dlg, &COptions::emitRequestOptionFinished};
    QSignalSpy saved{&dlg, &COptions::emitSaveOptionsFinished};
    QSignalSpy closed{&dlg, &COptions::emitClose};

    void putBlock(const QByteArray& block)
    {
        // Replaces the 16 enciphered bytes at BlockAddress in a copy of the memory and writes the
        // whole copy back.
        QByteArray memory = vp.tarvex().memory();
        memory.replace(BlockAddress, 16, cipherBlock(block, true));
        vp.tarvex().setMemory(memory);
    }
    // Deciphers the unit's current block, for comparing what a save wrote.
    QByteArray block() { return cipherBlock(vp.tarvex().memory().mid(BlockAddress, 16), false); }

    [[nodiscard]] bool read(int mode = 0)
    {
        // Waits until exactly one more finished signal has come, up to WaitMs. Counting from the
        // current total lets the helper work on a Rig that has already read.
        const int before = int(finished.count());
        // Mode 2 reads the ANT/GPS layout and mode 0 the standard one.
        dlg.requestOptions(mode);
        return QTest::qWaitFor([&] { return finished.count() == before + 1; }, WaitMs);
    }
    // Shows these boxes checked, through the unit.
    [[nodiscard]] bool show(const QStringList& checked)
    {
        // Puts the words on the unit in the standard layout, then reads them back, so the dialog
        // applies its rules of showing.
        putBlock(withStandardWords(SampleBlock, wordsWith(checked)));
        return read();
    }
    [[nodiscard]] bool save()
    {
        const int before = int(saved.count());
        // Clicks the dialog's own Save button, so the save goes through the button's path rather
        // than saveOptions.
        button("pushButton_save")->click();
        return QTest::qWaitFor([&] { return saved.count() == before + 1; }, WaitMs);
    }

    QWidget* control(const QString& name) const { return dlg.findChild<QWidget*>(name); }
    QPushButton* button(const char* name) const { return dlg.findChild<QPushButton*>(QLatin1String(name)); }
    // Uses isHidden rather than isVisible, so the bar's own state counts even when the dialog is
    // not shown.
    bool busy() const { return !dlg.findChild<QProgressBar*>(QStringLiteral("progressBar_busy"))->isHidden(); }
    // As the user does: the mouse on the box's indicator, which a disabled control ignores.
    void click(const QString& name)
    {
        QWidget* w = control(name);
        QRect indicator;
        // A group box's checkbox sits in its title, so its rectangle comes from the style, with
        // the title and sub-controls set as for painting.
        if (auto* group = qobject_cast<QGroupBox*>(w)) {
            QStyleOptionGroupBox option;
            option.initFrom(group);
            option.text = group->title();
            option.subControls = QStyle::SC_GroupBoxCheckBox | QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
            indicator =
                group->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxCheckBox, group);
        } else {
            QStyleOptionButton option;
            option.initFrom(w);
            // For a checkbox, the style's indicator rectangle.
            indicator = w->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, w);
        }
        // A mouse click rather than setChecked, so the dialog's handlers run as for a user and
        // disabled controls ignore it.
        QTest::mouseClick(w, Qt::LeftButton, {}, indicator.center());
    }
    // Label text of a checkbox; the run-time labels change with diesel mode and language.
    QString label(const char* name) const { return dlg.findChild<QCheckBox*>(QLatin1String(name))->text(); }
};

} // namespace

class TestCOptions : public QObject
{
    Q_OBJECT

private slots:
    // Registered before any test, so DataState values can travel in queued signals between the
    // device thread and the dialog.
    void initTestCase() { qRegisterMetaType<CDataExchange::DataState>(); }

    void readingLayout_data();
    void readingLayout();
    void writeBack_data();
    void writeBack();
    void writingBackWhatWasReadChangesNothing_data();
    void writingBackWhatWasReadChangesNothing();
    void eachBoxRoundTrips_data();
    void eachBoxRoundTrips();
    void saveBeforeReadSendsNothing();
    void unitLostEndsTheDialog_data();
    void unitLostEndsTheDialog();

    void rules_data();
    void rules();
    void dieselModeRenamesRunTimes();
    void startingStateUnlessReadCameFirst();

    void language_data();
    void language();
    void fontsFollowResolution_data();
    void fontsFollowResolution();

    void optionText_data();
    void optionText();
    void wordsFromText_data();
    void wordsFromText();
};

// From SampleBlock, mode 0 must report the words of bytes 8 to 15 in the standard order, and mode
// 2 those of bytes 0 to 7, least significant byte first.
void TestCOptions::readingLayout_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<quint32>("opt1");
    QTest::addColumn<quint32>("opt2");

    // SampleBlock: a0 a1 a2 a3 a4 a5 a6 a7 12 34 56 78 f0 de bc 9a
    QTest::newRow("standard") << 0 << 0x34127856u << 0x9abcdef0u;
    QTest::newRow("ANT/GPS") << 2 << 0xa3a2a1a0u << 0xa7a6a5a4u;
}

void TestCOptions::readingLayout()
{
    QFETCH(int, mode);
    QFETCH(quint32, opt1);
    QFETCH(quint32, opt2);

    Rig rig;
    QVERIFY(!rig.dlg.hasRead());
    // Before any read, getOptions reports every bit set.
    QCOMPARE(rig.dlg.getOptions(), Words(0xFFFFFFFF, 0xFFFFFFFF));
    rig.dlg.requestOptions(mode);
    // The progress bar shows as soon as the request is made and hides once it finishes.
    QVERIFY(rig.busy());
    QTRY_COMPARE_WITH_TIMEOUT(rig.finished.count(), 1, WaitMs);
    QVERIFY(!rig.busy());
    QVERIFY(rig.dlg.hasRead());
    QCOMPARE(rig.dlg.getOptions(), Words(opt1, opt2));
    // Sixteen bytes at 0x1F0, asked for once.
    QCOMPARE(rig.vp.log().filter(QStringLiteral("40 7 ")), QStringList{"40 7 0010 01f0 0"});
    // A read alone does not close the dialog.
    QCOMPARE(rig.closed.count(), 0);
}

void TestCOptions::writeBack_data()
{
    QTest::addColumn<bool>("ant");
    QTest::addColumn<quint32>("opt1");
    QTest::addColumn<quint32>("opt2");
    // expected is the whole block after the save. The standard rows change only bytes 8 to 15, and
    // the ANT/GPS row only bytes 0 to 7.
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("what was read, unchanged") << false << 0x34127856u << 0x9abcdef0u << SampleBlock;
    QTest::newRow("standard layout, bytes 8-15")
        << false << 0x11223344u << 0x55667788u << QByteArray::fromHex("a0a1a2a3a4a5a6a72211443388776655");
    QTest::newRow("ANT/GPS layout, bytes 0-7, as read")
        << true << 0x11223344u << 0x55667788u << QByteArray::fromHex("443322118877665512345678f0debc9a");
}

void TestCOptions::writeBack()
{
    QFETCH(bool, ant);
    QFETCH(quint32, opt1);
    QFETCH(quint32, opt2);
    QFETCH(QByteArray, expected);

    Rig rig;
    std::atomic<int> onGuiThread{0};
    QThread* gui = QThread::currentThread();
    // Counts the unit's transfers made on the GUI thread. The test requires none, so the whole
    // exchange must run on the device thread.
    rig.vp.tarvex().setTransferObserver([&](const CVirtualTarvex::Transfer&) {
        if (QThread::currentThread() == gui)
            ++onGuiThread;
    });
    QVERIFY(rig.read(ant ? 2 : 0));
    // Drops the read's transfers from the unit's log before the save.
    rig.vp.tarvex().clearTransferLog();

    // saveAntOptions writes bytes 0 to 7 and saveOptions bytes 8 to 15, as the expected blocks
    // show.
    if (ant)
        rig.dlg.saveAntOptions(opt1, opt2);
    else
        rig.dlg.saveOptions(opt1, opt2);
    QTRY_COMPARE_WITH_TIMEOUT(rig.saved.count(), 1, WaitMs);
    QCOMPARE(rig.block().toHex(' '), expected.toHex(' '));
    // After the write the dialog reports the words it saved as its options.
    QCOMPARE(rig.dlg.getOptions(), Words(opt1, opt2));
    // The write's own end, which the exchange declares after a while, closes nothing twice.
    runEventLoopFor(3 * Timing::ms(Timing::Interval::WriteFinishWait));
    // A save closes the dialog exactly once.
    QCOMPARE(rig.closed.count(), 1);
    QVERIFY(!rig.busy());
    // Save is enabled again once the write has ended.
    QVERIFY(rig.button("pushButton_save")->isEnabled());
    // Four words, one piece, at 0x1F0.
    QCOMPARE(rig.vp.count(Tarvex::WritePagePiece.request), 1);
    // The observer is cleared before the check and before the locals it captures go out of scope.
    rig.vp.tarvex().setTransferObserver({});
    QCOMPARE(onGuiThread.load(), 0);
}

void TestCOptions::writingBackWhatWasReadChangesNothing_data()
{
    QTest::addColumn<int>("mode");
    // Rows with page set pass the read words through optionText and wordsFromText before saving;
    // the others click Save.
    QTest::addColumn<bool>("page"); // the page's text through the window, or the dialog's own Save

    QTest::newRow("standard, page's text") << 0 << true;
    QTest::newRow("standard, Save") << 0 << false;
    QTest::newRow("ANT/GPS, page's text") << 2 << true;
    QTest::newRow("ANT/GPS, Save") << 2 << false;
}

// Options read and written back as they were leave the unit as it was, byte for byte, save after save: the
// sample unit's memory, its options block made one the form shows as it is in both layouts.
void TestCOptions::writingBackWhatWasReadChangesNothing()
{
    QFETCH(int, mode);
    QFETCH(bool, page);
    const bool ant = mode == 2;

    Rig rig;
    // Starts from the sample memory's own block, deciphered.
    QByteArray block = cipherBlock(CVirtualTarvex::sampleMemory().mid(BlockAddress, 16), false);
    // Each layout's words are replaced by the form's view of them, so reading and writing back
    // should leave every bit as it was.
    block = withStandardWords(block, shownAsIs(standardWords(block)));
    block = withAntWords(block, shownAsIs(antWords(block)));
    QVERIFY(block.left(8) != block.mid(8)); // a word written in the wrong place or order shows
    QByteArray memory = CVirtualTarvex::sampleMemory();
    memory.replace(BlockAddress, 16, cipherBlock(block, true));
    rig.vp.tarvex().setMemory(memory);

    // Two rounds, so a save that moves a word or a bit still shows after a second read.
    for (int round = 1; round <= 2; ++round) {
        QVERIFY(rig.read(mode));
        QCOMPARE(rig.dlg.getOptions(), ant ? antWords(block) : standardWords(block));
        if (page) {
            // As the window does: the text the page reads, and the words of that text when the page sends it.
            const Words read = rig.dlg.getOptions();
            const Words words = COptions::wordsFromText(COptions::optionText(read.first, read.second, ant), ant);
            const int before = int(rig.saved.count());
            if (ant)
                rig.dlg.saveAntOptions(words.first, words.second);
            else
                rig.dlg.saveOptions(words.first, words.second);
            QVERIFY(QTest::qWaitFor([&] { return rig.saved.count() == before + 1; }, WaitMs));
        } else {
            QVERIFY(rig.save());
        }
        // Exactly one page write per round.
        QCOMPARE(rig.vp.count(Tarvex::WritePagePiece.request), round);
        QCOMPARE(rig.block().toHex(' '), block.toHex(' '));
        // The whole memory must equal what was set, not just the block.
        QVERIFY(rig.vp.tarvex().memory() == memory);
    }
}

void TestCOptions::eachBoxRoundTrips_data()
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<QStringList>("alsoShown"); // checked again on reading, by the rules of showing

    // The none row leaves every box unchecked.
    QTest::newRow("none") << QString() << QStringList();
    // One row per Catalogue entry. Each of the three group boxes, once shown checked, also checks
    // one box inside it: checkBox_oemStatusMonitoring for the alarm, 15 minutes for stand-alone
    // and checkBox_rfKestrane for the RF kits.
    for (const Box& box : Catalogue) {
        QStringList also;
        if (QLatin1String(box.name) == QLatin1String("groupBox_alarm"))
            also << "checkBox_oemStatusMonitoring";
        if (QLatin1String(box.name) == QLatin1String("groupBox_standAlone"))
            also << "checkBox_oemStart_15min";
        if (QLatin1String(box.name) == QLatin1String("groupBox_rfKits"))
            also << "checkBox_rfKestrane";
        QTest::newRow(box.name) << QString::fromLatin1(box.name) << also;
    }
}

// Only this box checked: its bit takes its sense, every other bit its unchecked value, and reading the unit
// again shows the same form. That read is asked for while the exchange is still finishing the write.
void TestCOptions::eachBoxRoundTrips()
{
    QFETCH(QString, box);
    QFETCH(QStringList, alsoShown);

    // Start from the opposite of an empty form, with the bits that have no box cleared as well.
    Rig rig(withStandardWords(SampleBlock, {~AllUnchecked.first, 0}));
    QVERIFY(rig.read());
    for (const Box& each : Catalogue) {
        QWidget* control = rig.control(QLatin1String(each.name));
        QVERIFY2(control, each.name);
        // setChecked rather than clicks, since the rules between options would otherwise check or
        // clear other boxes.
        setChecked(control, box == QLatin1String(each.name));
    }
    QVERIFY(rig.save());

    const Words expected = wordsWith({box});
    const QByteArray block = rig.block();
    QCOMPARE(standardWords(block), expected);
    // The ANT/GPS half, bytes 0 to 7, is left as it was.
    QCOMPARE(block.left(8), SampleBlock.left(8));
    // Two worked values pin bit positions: bit 15 of word 1 for the door lock and bit 9 of word 2
    // for 60 minutes.
    if (box == QLatin1String("checkBox_doorLock"))
        QCOMPARE(expected.first, 0xFFF98073u);
    if (box == QLatin1String("checkBox_oemStart_60min"))
        QCOMPARE(expected.second, 0xFFFFFDFFu);

    QVERIFY(rig.read());
    QCOMPARE(rig.dlg.getOptions(), expected);
    QSet<QString> shown(alsoShown.begin(), alsoShown.end());
    if (!box.isEmpty())
        shown << box;
    // The siren has no bit of its own and shows checked whenever the horn's bit is 0, which holds
    // in every row but the horn's.
    if (box != QLatin1String("checkBox_horn"))
        shown << "checkBox_siren";
    for (const Box& each : Catalogue)
        QVERIFY2(isChecked(rig.control(QLatin1String(each.name))) == shown.contains(QLatin1String(each.name)),
                 each.name);
}

void TestCOptions::saveBeforeReadSendsNothing()
{
    Rig rig;
    // Saves by button, by saveOptions and by saveAntOptions, all before any read. After waiting
    // three write-finish intervals, the unit's log must still be empty and no signal may have
    // come.
    rig.button("pushButton_save")->click();
    rig.dlg.saveOptions(0x34127856, 0);
    rig.dlg.saveAntOptions(0, 0);
    runEventLoopFor(3 * Timing::ms(Timing::Interval::WriteFinishWait));
    QVERIFY(rig.vp.log().isEmpty());
    QCOMPARE(rig.dlg.getOptions(), Words(0xFFFFFFFF, 0xFFFFFFFF));
    QCOMPARE(rig.saved.count(), 0);
    QCOMPARE(rig.closed.count(), 0);
    QVERIFY(!rig.busy());
}

void TestCOptions::unitLostEndsTheDialog_data()
{
    QTest::addColumn<bool>("writing");
    QTest::newRow("while reading") << false;
    QTest::newRow("while writing") << true;
}

void TestCOptions::unitLostEndsTheDialog()
{
    QFETCH(bool, writing);

    Rig rig;
    rig.dlg.show();
    // In the writing row the dialog first reads, as a save sends nothing until options have been
    // read.
    if (writing)
        QVERIFY(rig.read());
    const quint8 request = writing ? Tarvex::WritePagePiece.request : Tarvex::UnitReadBytes.request;
    // An injected action that unplugs the unit when that request arrives, so the writing row's
    // read still succeeds.
    rig.vp.tarvex().addFault({request, -1, CVirtualTarvex::FaultAction::UnplugUnit, 0, 1});
    if (writing)
        rig.button("pushButton_save")->click();
    else
        rig.dlg.requestOptions(0);
    QVERIFY(rig.busy());
    // Losing the unit closes the dialog once, during either step.
    QTRY_COMPARE_WITH_TIMEOUT(rig.closed.count(), 1, WaitMs);
    QVERIFY(!rig.vp.tarvex().unitPlugged());
    QVERIFY(!rig.busy());
    // In the writing row, finished counts only the earlier read.
    QCOMPARE(rig.finished.count(), writing ? 1 : 0);
    QCOMPARE(rig.saved.count(), 0);
    // A write that stopped keeps Save off until the dialog is closed or read again.
    QCOMPARE(rig.button("pushButton_save")->isEnabled(), !writing);
    // Cancel closes the dialog a second time, hides it and turns Save back on.
    rig.button("pushButton_cancel")->click();
    QCOMPARE(rig.closed.count(), 2);
    QVERIFY(rig.dlg.isHidden());
    QVERIFY(rig.button("pushButton_save")->isEnabled());
}

void TestCOptions::rules_data()
{
    // shown is put on the unit and read, then clicks are made with the mouse in order. The other
    // four lists are checked after the last click.
    QTest::addColumn<QStringList>("shown"); // checked when read from the unit
    QTest::addColumn<QStringList>("clicks");
    QTest::addColumn<QStringList>("checked");
    QTest::addColumn<QStringList>("unchecked");
    QTest::addColumn<QStringList>("enabled");
    QTest::addColumn<QStringList>("disabled");

    const QStringList protocols{"checkBox_protocolKestrane", "checkBox_protocolF2Datalink", "checkBox_protocolD2d"};
    const QStringList kits{"checkBox_rfKestrane", "checkBox_rfKestrane2", "checkBox_crimeStopper",
                           "checkBox_audioVox",   "checkBox_deiXl202",    "checkBox_firstTechFtd100"};
    const QStringList runTimes{"checkBox_oemStart_3min", "checkBox_oemStart_10min", "checkBox_oemStart_15min"};
    // Controls enabled only while groupBox_standAlone is checked.
    const QStringList standAloneRule = runTimes + QStringList{"checkBox_secondAttempt", "checkBox_dieselMode"};
    // Controls that checkBox_lockDown disables; the protocols are among them.
    const QStringList protectedControls = QStringList{"checkBox_doorLock",
                                                      "checkBox_trunk",
                                                      "checkBox_keyBypass",
                                                      "checkBox_heatSeat",
                                                      "checkBox_aux1",
                                                      "checkBox_aux2",
                                                      "checkBox_brake",
                                                      "checkBox_handBrake",
                                                      "checkBox_doorTrigger",
                                                      "checkBox_trunkTrigger",
                                                      "checkBox_hoodTrigger",
                                                      "checkBox_unlockDriverDoorOnly",
                                                      "checkBox_extended_io",
                                                      "checkBox_unlockDoublePulses",
                                                      "checkBox_oemStatusMonitoring",
                                                      "groupBox_standAlone",
                                                      "checkBox_unlockLock",
                                                      "checkBox_shutdownEngine",
                                                      "checkBox_hybrideMode",
                                                      "checkBox_lockAfterStart",
                                                      "checkBox_pushToStart",
                                                      "checkBox_specialFunctionA",
                                                      "checkBox_runStatus",
                                                      "groupBox_alarm",
                                                      "groupBox_rfKits"} +
                                          protocols;
    // Controls that stay enabled while checkBox_lockDown is checked.
    const QStringList free{
        "checkBox_unlockBeforeTrunk", "checkBox_ignitionLock", "checkBox_parkingLight", "checkBox_RAP",
        "checkBox_obdInfo",           "checkBox_feature1",     "checkBox_feature2",     "checkBox_lockDown"};
    // Takes the list by value and returns a copy without that name, leaving the original intact.
    auto except = [](QStringList list, const QString& name) {
        list.removeAll(name);
        return list;
    };

    // RF kits and protocols
    QTest::newRow("H4 takes F3 and drops the other kits")
        << QStringList{"groupBox_rfKits", "checkBox_rfKestrane", "checkBox_protocolKestrane"}
        << QStringList{"checkBox_audioVox"} << QStringList{"checkBox_audioVox", "checkBox_protocolD2d"}
        << except(kits, "checkBox_audioVox") + except(protocols, "checkBox_protocolD2d") << QStringList()
        << QStringList();
    QTest::newRow("H6 takes F2") << QStringList{"groupBox_rfKits", "checkBox_audioVox", "checkBox_protocolD2d"}
                                 << QStringList{"checkBox_firstTechFtd100"}
                                 << QStringList{"checkBox_firstTechFtd100", "checkBox_protocolF2Datalink"}
                                 << except(kits, "checkBox_firstTechFtd100") +
                                        except(protocols, "checkBox_protocolF2Datalink")
                                 << QStringList() << QStringList();
    // Clicking RF kits on with no kit checked checks checkBox_rfKestrane and disables the
    // protocols.
    QTest::newRow("RF kits without a kit take H1 and hold the protocol")
        << QStringList() << QStringList{"groupBox_rfKits"} << QStringList{"groupBox_rfKits", "checkBox_rfKestrane"}
        << except(kits, "checkBox_rfKestrane") << QStringList() << protocols;
    // Showing frees every protected control after the kit rule has run, the protocols among them.
    QTest::newRow("RF kits shown with a kit leave the protocol free")
        << QStringList{"groupBox_rfKits", "checkBox_crimeStopper"} << QStringList()
        << QStringList{"checkBox_crimeStopper"} << except(kits, "checkBox_crimeStopper") << protocols << QStringList();
    QTest::newRow("RF kits off free the protocol")
        << QStringList{"groupBox_rfKits", "checkBox_rfKestrane2"} << QStringList{"groupBox_rfKits"} << QStringList()
        << QStringList{"groupBox_rfKits"} << protocols << QStringList();
    QTest::newRow("one protocol") << QStringList{"checkBox_protocolKestrane"} << QStringList{"checkBox_protocolD2d"}
                                  << QStringList{"checkBox_protocolD2d"} << except(protocols, "checkBox_protocolD2d")
                                  << QStringList() << QStringList();
    // Unchecking the only checked protocol also unchecks RF kits.
    QTest::newRow("last protocol off drops the RF kits")
        << QStringList{"checkBox_protocolF2Datalink", "groupBox_rfKits", "checkBox_rfKestrane2"}
        << QStringList{"checkBox_protocolF2Datalink"} << QStringList()
        << QStringList{"checkBox_protocolF2Datalink", "groupBox_rfKits"} << QStringList() << QStringList();

    // Alarm
    QTest::newRow("G2 off unchecks and disables G3")
        << QStringList{"groupBox_alarm", "checkBox_chirp", "checkBox_silent"} << QStringList{"checkBox_chirp"}
        << QStringList() << QStringList{"checkBox_chirp", "checkBox_silent"} << QStringList()
        << QStringList{"checkBox_silent"};
    // With the alarm checked, the chirp click enables checkBox_silent and leaves it unchecked.
    QTest::newRow("G2 on enables G3") << QStringList{"groupBox_alarm"} << QStringList{"checkBox_chirp"}
                                      << QStringList{"checkBox_chirp"} << QStringList{"checkBox_silent"}
                                      << QStringList{"checkBox_silent"} << QStringList();
    QTest::newRow("alarm shown checks C1")
        << QStringList{"groupBox_alarm"} << QStringList() << QStringList{"checkBox_oemStatusMonitoring"}
        << QStringList() << QStringList() << QStringList{"checkBox_silent"};
    QTest::newRow("alarm clicked checks C1, G3 follows G2")
        << QStringList{"checkBox_chirp"} << QStringList{"groupBox_alarm"}
        << QStringList{"groupBox_alarm", "checkBox_oemStatusMonitoring", "checkBox_chirp"} << QStringList()
        << QStringList{"checkBox_silent"} << QStringList();
    QTest::newRow("siren drops horn") << QStringList{"groupBox_alarm", "checkBox_horn"} << QStringList{"checkBox_siren"}
                                      << QStringList{"checkBox_siren"} << QStringList{"checkBox_horn"} << QStringList()
                                      << QStringList();
    QTest::newRow("siren clicked again stays")
        << QStringList{"groupBox_alarm"} << QStringList{"checkBox_siren"} << QStringList{"checkBox_siren"}
        << QStringList{"checkBox_horn"} << QStringList() << QStringList();
    QTest::newRow("horn drops siren") << QStringList{"groupBox_alarm"} << QStringList{"checkBox_horn"}
                                      << QStringList{"checkBox_horn"} << QStringList{"checkBox_siren"} << QStringList()
                                      << QStringList();

    // Stand-alone
    QTest::newRow("D1 on takes C1, 3x lock and 15 minutes")
        << QStringList() << QStringList{"groupBox_standAlone"}
        << QStringList{"groupBox_standAlone", "checkBox_oemStatusMonitoring", "checkBox_3xLock",
                       "checkBox_oemStart_15min"}
        << QStringList{"checkBox_lockUnlockLock"} << standAloneRule << QStringList();
    // Stand-alone turned on keeps a Lock-Unlock-Lock and a run time already checked, instead of
    // its defaults.
    QTest::newRow("D1 on keeps Lock-Unlock-Lock and 3 minutes")
        << QStringList{"checkBox_lockUnlockLock", "checkBox_oemStart_3min"} << QStringList{"groupBox_standAlone"}
        << QStringList{"checkBox_lockUnlockLock", "checkBox_oemStart_3min"}
        << QStringList{"checkBox_3xLock", "checkBox_oemStart_15min"} << standAloneRule << QStringList();
    QTest::newRow("D1 off drops C1 and holds the run times")
        << QStringList{"groupBox_standAlone", "checkBox_oemStatusMonitoring", "checkBox_oemStart_10min"}
        << QStringList{"groupBox_standAlone"} << QStringList{"checkBox_oemStart_10min"}
        << QStringList{"groupBox_standAlone", "checkBox_oemStatusMonitoring"} << QStringList() << standAloneRule;
    QTest::newRow("D1 shown without a run time takes 15 minutes")
        << QStringList{"groupBox_standAlone"} << QStringList() << QStringList{"checkBox_oemStart_15min"}
        << QStringList{"checkBox_oemStart_3min", "checkBox_oemStart_10min"} << standAloneRule << QStringList();
    // Run times are exclusive: checking 60 minutes unchecks every other run time.
    QTest::newRow("one run time") << QStringList{"groupBox_standAlone", "checkBox_oemStart_3min",
                                                 "checkBox_oemStart_30min"}
                                  << QStringList{"checkBox_oemStart_60min"} << QStringList{"checkBox_oemStart_60min"}
                                  << runTimes + QStringList{"checkBox_oemStart_20min", "checkBox_oemStart_30min"}
                                  << QStringList() << QStringList();
    QTest::newRow("run time clicked again stays")
        << QStringList{"groupBox_standAlone", "checkBox_oemStart_20min"} << QStringList{"checkBox_oemStart_20min"}
        << QStringList{"checkBox_oemStart_20min"} << runTimes << QStringList() << QStringList();
    QTest::newRow("Lock-Unlock-Lock drops 3x lock")
        << QStringList{"groupBox_standAlone", "checkBox_3xLock"} << QStringList{"checkBox_lockUnlockLock"}
        << QStringList{"checkBox_lockUnlockLock"} << QStringList{"checkBox_3xLock"} << QStringList() << QStringList();
    QTest::newRow("3x lock drops Lock-Unlock-Lock")
        << QStringList{"groupBox_standAlone", "checkBox_lockUnlockLock"} << QStringList{"checkBox_3xLock"}
        << QStringList{"checkBox_3xLock"} << QStringList{"checkBox_lockUnlockLock"} << QStringList() << QStringList();

    // GPS I/O
    const QStringList gpsHeld{"checkBox_extended_io", "groupBox_standAlone", "groupBox_alarm", "groupBox_rfKits"};
    // Clicking checkBox_specialFunctionA on unchecks and disables extended I/O, stand-alone, alarm
    // and RF kits, and leaves the protocols enabled.
    QTest::newRow("GPS I/O takes over B2, D1, alarm and RF kits")
        << QStringList{"checkBox_extended_io", "groupBox_standAlone", "groupBox_alarm", "groupBox_rfKits",
                       "checkBox_rfKestrane"}
        << QStringList{"checkBox_specialFunctionA"} << QStringList{"checkBox_specialFunctionA"} << gpsHeld << protocols
        << gpsHeld;
    // Two clicks turn it on and off again; the four controls stay unchecked but are enabled again.
    QTest::newRow("GPS I/O off gives them back")
        << QStringList() << QStringList{"checkBox_specialFunctionA", "checkBox_specialFunctionA"} << QStringList()
        << QStringList{"checkBox_specialFunctionA"} + gpsHeld << gpsHeld << QStringList();

    // Settings protection
    QTest::newRow("protection on") << QStringList() << QStringList{"checkBox_lockDown"}
                                   << QStringList{"checkBox_lockDown"} << QStringList() << free << protectedControls;
    QTest::newRow("protection shown") << QStringList{"checkBox_lockDown"} << QStringList() << QStringList()
                                      << QStringList() << free << protectedControls;
    QTest::newRow("protection off") << QStringList{"checkBox_lockDown"} << QStringList{"checkBox_lockDown"}
                                    << QStringList() << QStringList{"checkBox_lockDown"} << protectedControls
                                    << QStringList();
    // While protection is shown, mouse clicks on the door lock and RF kits leave them unchecked.
    QTest::newRow("protected controls ignore clicks")
        << QStringList{"checkBox_lockDown"} << QStringList{"checkBox_doorLock", "groupBox_rfKits"} << QStringList()
        << QStringList{"checkBox_doorLock", "groupBox_rfKits"} << QStringList() << QStringList();
}

void TestCOptions::rules()
{
    QFETCH(QStringList, shown);
    QFETCH(QStringList, clicks);
    QFETCH(QStringList, checked);
    QFETCH(QStringList, unchecked);
    QFETCH(QStringList, enabled);
    QFETCH(QStringList, disabled);

    Rig rig;
    rig.dlg.show();
    QVERIFY(rig.show(shown));
    // rig.click uses the mouse, so a click on a disabled control does nothing, which the
    // protection rows rely on.
    for (const QString& name : clicks)
        rig.click(name);
    for (const QString& name : checked)
        QVERIFY2(isChecked(rig.control(name)), qPrintable(name));
    for (const QString& name : unchecked)
        QVERIFY2(!isChecked(rig.control(name)), qPrintable(name));
    for (const QString& name : enabled)
        QVERIFY2(rig.control(name)->isEnabled(), qPrintable(name));
    for (const QString& name : disabled)
        QVERIFY2(!rig.control(name)->isEnabled(), qPrintable(name));
}

void TestCOptions::dieselModeRenamesRunTimes()
{
    Rig rig;
    rig.dlg.show();
    QVERIFY(rig.show({"groupBox_standAlone"}));
    QCOMPARE(rig.label("checkBox_oemStart_3min"), "D1.4 - 3 minutes");
    // Diesel mode relabels the first three run times: 3, 10 and 15 minutes become 6, 14 and 30.
    rig.click("checkBox_dieselMode");
    QCOMPARE(rig.label("checkBox_oemStart_3min"), "D1.4 - 6 minutes");
    QCOMPARE(rig.label("checkBox_oemStart_10min"), "D1.5 - 14 minutes");
    QCOMPARE(rig.label("checkBox_oemStart_15min"), "D1.6 - 30 minutes");
    // A language change keeps the diesel labels, now in Russian.
    rig.dlg.slotSetLanguage(CLanguage::Russian);
    QCOMPARE(rig.label("checkBox_oemStart_3min"), QString::fromUtf8("D1.4 - 6 минут"));
    rig.click("checkBox_dieselMode");
    QCOMPARE(rig.label("checkBox_oemStart_3min"), QString::fromUtf8("D1.4 - 3 минуты"));
    // A unit in diesel mode shows the long times; the bits stay those of D1.4 to D1.6.
    QVERIFY(rig.show({"groupBox_standAlone", "checkBox_dieselMode", "checkBox_oemStart_10min"}));
    QCOMPARE(rig.label("checkBox_oemStart_10min"), QString::fromUtf8("D1.5 - 14 минут"));
    QVERIFY(rig.save());
    // checkBox_siren is ShownOnly, which wordsWith skips, so the expected words are those of the
    // three other boxes.
    QCOMPARE(standardWords(rig.block()),
             wordsWith({"groupBox_standAlone", "checkBox_dieselMode", "checkBox_oemStart_10min", "checkBox_siren"}));
}

// The form starts with the alarm off a second after it is made, unless the unit's options are shown by then.
void TestCOptions::startingStateUnlessReadCameFirst()
{
    Rig rig;
    // A second dialog on the same device that never reads, to compare with the rig's dialog, which
    // does.
    COptions fresh(&rig.device, CLanguage::English);
    auto* freshAlarm = fresh.findChild<QGroupBox*>(QStringLiteral("groupBox_alarm"));
    auto* freshSilent = fresh.findChild<QCheckBox*>(QStringLiteral("checkBox_silent"));
    // Sets the opposite of the starting state, so the reset after a second can be seen.
    freshAlarm->setChecked(true);
    freshSilent->setEnabled(true);
    QVERIFY(rig.show({"groupBox_alarm", "checkBox_chirp", "checkBox_silent"}));
    // Just over the second after construction.
    runEventLoopFor(1200);
    QVERIFY(!freshAlarm->isChecked());
    QVERIFY(!freshSilent->isEnabled());
    QVERIFY(isChecked(rig.control("groupBox_alarm")));
    QVERIFY(rig.control("checkBox_silent")->isEnabled());
}

void TestCOptions::language_data()
{
    QTest::addColumn<QList<int>>("languages");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("doorLock");
    QTest::addColumn<QString>("save");
    QTest::addColumn<QString>("cancel");

    // languages are applied in order, the first through the constructor and the rest through
    // slotSetLanguage. A code that changes only some texts leaves the rest as the previous code
    // set them. Chinese after French keeps the French title and images, and 0 after Russian
    // changes nothing.
    QTest::newRow("English") << QList<int>{1} << "Unit Options"
                             << "A1 - Door locks"
                             << ":/images/English/Save.png"
                             << ":/images/English/Cancel.png";
    QTest::newRow("French") << QList<int>{2} << QString::fromUtf8("Options de l'unité")
                            << "A1 - Verrouillage les portes"
                            << ":/images/French/Save_Fr.png"
                            << ":/images/French/Cancel_Fr.png";
    QTest::newRow("Russian") << QList<int>{3} << QString::fromUtf8("Опции устройства")
                             << QString::fromUtf8("A1 - Замки дверей") << ":/images/Russian/Save_Ru.png"
                             << ":/images/Russian/Cancel_Ru.png";
    QTest::newRow("Chinese keeps title and images") << QList<int>{2, 4} << QString::fromUtf8("Options de l'unité")
                                                    << QString::fromUtf8("A1 - 门锁") << ":/images/French/Save_Fr.png"
                                                    << ":/images/French/Cancel_Fr.png";
    QTest::newRow("Chinese from the start")
        << QList<int>{4} << "Unit Options" << QString::fromUtf8("A1 - 门锁") << ":/images/English/Save.png"
        << ":/images/English/Cancel.png";
    QTest::newRow("unknown language changes nothing")
        << QList<int>{3, 0} << QString::fromUtf8("Опции устройства") << QString::fromUtf8("A1 - Замки дверей")
        << ":/images/Russian/Save_Ru.png"
        << ":/images/Russian/Cancel_Ru.png";
}

void TestCOptions::language()
{
    QFETCH(QList<int>, languages);
    QFETCH(QString, title);
    QFETCH(QString, doorLock);
    QFETCH(QString, save);
    QFETCH(QString, cancel);

    COptions dlg(nullptr, languages.first());
    for (int language : languages.mid(1))
        dlg.slotSetLanguage(language);
    QCOMPARE(dlg.windowTitle(), title);
    // trimmed, as the label may carry surrounding blanks.
    QCOMPARE(dlg.findChild<QCheckBox*>(QStringLiteral("checkBox_doorLock"))->text().trimmed(), doorLock);
    QCOMPARE(iconImage(dlg.findChild<QPushButton*>(QStringLiteral("pushButton_save"))), fileImage(save));
    QCOMPARE(iconImage(dlg.findChild<QPushButton*>(QStringLiteral("pushButton_cancel"))), fileImage(cancel));
    // Some labels read the same in every language.
    QCOMPARE(dlg.findChild<QCheckBox*>(QStringLiteral("checkBox_oemStart_30min"))->text(), "D1.8 - 30minutes");
    QCOMPARE(dlg.findChild<QCheckBox*>(QStringLiteral("checkBox_parkingLight"))->text(), "A14. Parking Light Control");
}

void TestCOptions::fontsFollowResolution_data()
{
    QTest::addColumn<int>("dpi");
    QTest::addColumn<int>("points");
    // -1 and 96 dpi give 10 points; 97 dpi and above give 8 points.
    QTest::newRow("unknown") << -1 << 10;
    QTest::newRow("96 dpi") << 96 << 10;
    QTest::newRow("97 dpi") << 97 << 8;
    QTest::newRow("144 dpi") << 144 << 8;
}

void TestCOptions::fontsFollowResolution()
{
    QFETCH(int, dpi);
    QFETCH(int, points);

    COptions dlg(nullptr, CLanguage::English);
    dlg.setDisplayResolution(dpi);
    // Polishes the dialog first, so fonts and palettes set at polishing time are in place when
    // read.
    dlg.ensurePolished();
    auto* box = dlg.findChild<QCheckBox*>(QStringLiteral("checkBox_doorLock"));
    auto* group = dlg.findChild<QGroupBox*>(QStringLiteral("groupBox_generalOptions"));
    auto* protection = dlg.findChild<QCheckBox*>(QStringLiteral("checkBox_lockDown"));
    for (QWidget* w : std::initializer_list<QWidget*>{box, group, protection})
        QCOMPARE(w->font().pointSize(), points);
    QVERIFY(!box->font().bold());
    QVERIFY(group->font().bold());
    QVERIFY(protection->font().bold());
    // Plain boxes are black, group titles blue and bold, and the protection box red and bold.
    QCOMPARE(box->palette().color(box->foregroundRole()), QColor(Qt::black));
    QCOMPARE(group->palette().color(group->foregroundRole()), QColor(Qt::blue));
    QCOMPARE(protection->palette().color(protection->foregroundRole()), QColor(Qt::red));
    // What cannot be changed now does not look as if it could.
    for (QWidget* w : std::initializer_list<QWidget*>{box, group, protection}) {
        w->setEnabled(false);
        // When disabled, each shows gray text.
        QCOMPARE(w->palette().color(QPalette::Disabled, w->foregroundRole()), QColor(QStringLiteral("gray")));
    }
}

void TestCOptions::optionText_data()
{
    QTest::addColumn<quint32>("opt1");
    QTest::addColumn<quint32>("opt2");
    QTest::addColumn<bool>("ant");
    // ones lists the 1-based entries of the 64-entry text that read 1. In the standard layout
    // 0xDEA14949, 0xFFFFFFFF gives all zeros, and setting opt1 bit 15 makes entry 1 read 1. In
    // ANT/GPS all bits set give all zeros and each cleared bit reads 1, from opt1 bit 31 as entry
    // 1 down to opt2 bit 0 as entry 64; for example, opt2 bit 15 is entry 49.
    QTest::addColumn<QList<int>>("ones"); // entries (from 1) that read "1"

    QTest::newRow("nothing checked") << 0xDEA14949u << 0xFFFFFFFFu << false << QList<int>{};
    QTest::newRow("A1: first entry") << 0xDEA1C949u << 0xFFFFFFFFu << false << QList<int>{1};
    QTest::newRow("D1.2 (opt1 bit 0): entry 16") << 0xDEA14948u << 0xFFFFFFFFu << false << QList<int>{16};
    QTest::newRow("D1.3 (opt1 bit 31): entry 17") << 0x5EA14949u << 0xFFFFFFFFu << false << QList<int>{17};
    QTest::newRow("opt2 bits 31 and 0: entries 33 and 64") << 0xDEA14949u << 0x7FFFFFFEu << false << QList<int>{33, 64};
    QTest::newRow("ANT/GPS nothing") << 0xFFFFFFFFu << 0xFFFFFFFFu << true << QList<int>{};
    QTest::newRow("ANT/GPS no swap, no mask") << 0x7FFFFFFEu << 0xFFFF7FFFu << true << QList<int>{1, 32, 49};
}

// The page's text for the words, and the page's own text of them back to the same words.
void TestCOptions::optionText()
{
    QFETCH(quint32, opt1);
    QFETCH(quint32, opt2);
    QFETCH(bool, ant);
    QFETCH(QList<int>, ones);

    // 64 entries of 0 with the expected ones set to 1. The page's text also has a separator after
    // the 64th entry.
    QStringList entries(64, QStringLiteral("0"));
    for (int entry : ones)
        entries[entry - 1] = QStringLiteral("1");
    const QString text = COptions::optionText(opt1, opt2, ant);
    QCOMPARE(text, entries.join(QStringLiteral(", ")) + QStringLiteral(", "));
    // wordsFromText must give back the words the text was made from.
    QCOMPARE(COptions::wordsFromText(text, ant), Words(opt1, opt2));
}

void TestCOptions::wordsFromText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ant");
    QTest::addColumn<quint32>("opt1");
    QTest::addColumn<quint32>("opt2");

    // Only the digits 0 and 1 count as entries, and anything else is skipped. Entries not given
    // count as 0, and those past the 64th are ignored. Example: "01" changes only entry 2, turning
    // 0xDEA14949 into 0xDEA10949.
    QTest::newRow("64 zeros") << QString(64, QLatin1Char('0')) << false << 0xDEA14949u << 0xFFFFFFFFu;
    QTest::newRow("empty") << QString() << false << 0xDEA14949u << 0xFFFFFFFFu;
    QTest::newRow("short: the rest is 0") << "01" << false << 0xDEA10949u << 0xFFFFFFFFu;
    // The digits are 0, 1, 0, 1, so entries 2 and 4 read 1, giving 0xDEA11949.
    QTest::newRow("separators use no bit") << "0, 1;\n0 x1" << false << 0xDEA11949u << 0xFFFFFFFFu;
    QTest::newRow("33rd digit: opt2 bit 31")
        << QString(32, QLatin1Char('0')) + "1" << false << 0xDEA14949u << 0x7FFFFFFFu;
    QTest::newRow("beyond 64 digits ignored")
        << QString(64, QLatin1Char('0')) + "1111" << false << 0xDEA14949u << 0xFFFFFFFFu;
    QTest::newRow("ANT/GPS 64 zeros") << QString(64, QLatin1Char('0')) << true << 0xFFFFFFFFu << 0xFFFFFFFFu;
    QTest::newRow("ANT/GPS first digit") << "1" << true << 0x7FFFFFFFu << 0xFFFFFFFFu;
}

void TestCOptions::wordsFromText()
{
    QFETCH(QString, text);
    QFETCH(bool, ant);
    QFETCH(quint32, opt1);
    QFETCH(quint32, opt2);
    QCOMPARE(COptions::wordsFromText(text, ant), Words(opt1, opt2));
}

// QTEST_MAIN supplies a main that creates the application object and runs every test slot of
// TestCOptions.
QTEST_MAIN(TestCOptions)
#include "testCOptions.moc"
