// The remote-starter options dialog on the virtual programmer: the block read and shown, the form's rules,
// the block written back (standard at 0x00, extended at 0x200), the last-saved file and the option texts.
#include "CDeviceThread.h"
#include "CEepromEncryption.h"
#include "COptionsGateway.h"
#include "CRemoteStarterOptions.h"
#include "CTextCipher.h"
#include "TarvexRequests.h"
#include "TestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTemporaryDir>
#include <QTest>

using namespace Tarvex;

namespace {

// The tests treat choice k of a row as bit 0x40 >> k: the option-text rows print C1 as 32, C2 as
// 16 and C6 | C3 as 9, and shownBits compares ticked boxes straight against these constants.
constexpr quint8 C1 = COptionsGateway::C1, C2 = COptionsGateway::C2, C3 = COptionsGateway::C3,
                 C4 = COptionsGateway::C4, C5 = COptionsGateway::C5, C6 = COptionsGateway::C6;

// The identity is read high byte first: the extended rows use "\x00\x32" for type 50 and
// "\x01\x00" for type 256, and readShowsTheBlock expects unitType() 16 from this one.
const QByteArray StandardIdentity("\x00\x10", 2); // unit type 16
// The virtual unit's memory is four 256-byte blocks: block 0 is the standard block (page address
// 0), and block 2 is the extended block written at 0x200.
constexpr int Blocks = 4;

// What the unit stores for these plain blocks: each block enciphered on its own with the word cipher.
QByteArray storedMemory(const QByteArray& plain)
{
    // Integer division, so a plain buffer whose size is not a multiple of 256 only gets whole
    // blocks enciphered; an empty result comes back if the cipher rejects the words or the bytes
    // can't be taken out.
    const int blocks = int(plain.size() / 256);
    CEepromEncryption cipher(blocks);
    QByteArray stored;
    if (!cipher.setWords(plain))
        return stored;
    cipher.encryptBlocks();
    if (!cipher.getBytes(stored, int(plain.size())))
        stored.clear();
    return stored;
}

// Deciphers the whole memory, then takes 256 bytes at word offset block * 64 (block 1 at word 64,
// block 2 at word 128, the names extendedLayout's columns use); an empty array on failure makes
// any comparison with it fail.
QByteArray plainBlock(const QByteArray& memory, int block)
{
    CEepromEncryption cipher(int(memory.size() / 256));
    QByteArray plain;
    if (!cipher.setWords(memory))
        return plain;
    cipher.decryptBlocks();
    if (!cipher.getBytes(plain, 256, block * 64))
        plain.clear();
    return plain;
}

// A memory whose every byte is a recognisable pattern, with the given blocks in front.
QByteArray plainMemory(const QList<QByteArray>& front)
{
    // Every byte gets (i * 7 + 3) & 0xFF, e.g. byte 0 is 3 and byte 37 is 262 & 0xFF = 6. Blocks
    // not replaced keep this pattern, so a write that strays into them shows up as a changed byte.
    QByteArray plain(Blocks * 256, '\0');
    for (int i = 0; i < plain.size(); ++i)
        plain[i] = char((i * 7 + 3) & 0xFF);
    // Each front block overwrites a whole 256-byte block in order: front[0] is block 0, front[2]
    // lands at 0x200.
    for (int b = 0; b < front.size(); ++b)
        plain.replace(b * 256, 256, front[b]);
    return plain;
}

// A standard configuration block: function 2 at C2, 3 at C3, 9 at C1 with the C4 delay, 12 at C4, 29 at C2;
// the FM, FirstTech and XL202 kits supported, FirstTech chosen. The bytes without a meaning hold a pattern.
QByteArray standardBlock(quint8 b3 = 0x18)
{
    // Bytes outside the option area hold (i * 13 + 5) & 0xFF, so a save that touched them would
    // show. Bytes 32 to 59 are cleared first so that only the option bytes set below carry a
    // value.
    QByteArray block(256, '\0');
    for (int i = 0; i < 256; ++i)
        block[i] = char((i * 13 + 5) & 0xFF);
    for (int i = 32; i < 60; ++i)
        block[i] = 0;
    // b3 is the model byte modelRule varies: 254 and 255 change which rows and choices the form
    // offers.
    block[3] = char(b3);
    block[32] = char(0x08);
    block[37] = char(0x80);
    block[39] = char(0xD4);
    block[46] = char(0x78);
    block[54] = char(0x3C);
    // Byte 144 lists the supported kits (FM 0x01, FirstTech 0x10, XL202 0x20) and byte 148 the
    // chosen one. After a save with XL202 clicked, saveWritesTheBlockAndTheLastSavedFile expects
    // 148 to read 0x20.
    block[144] = char(0x01 | 0x10 | 0x20);
    block[148] = char(0x10);
    block[149] = block[150] = block[151] = 0;
    return block;
}

// standardBlock() as the unit holds it once the dialog has written it: the values it reads as, applied to it.
QByteArray writtenStandardBlock()
{
    // Reading and then writing the block back once gives the bytes the dialog itself would store.
    // standardBlock() does not survive that unchanged (function 12 at C4 sets a bit function 13's
    // C3 clears), so the byte-for-byte round-trip test starts from this form instead.
    COptionsGateway gateway;
    gateway.setBlock(standardBlock());
    gateway.decode();
    gateway.encode();
    return gateway.block();
}

// The block with every option byte 0: each function at its first read value.
QByteArray plainOptionsBlock(quint8 b3 = 0)
{
    // All option bytes 0. functionRules' "start" row shows what this reads as: functions 2, 12, 31
    // and 25 at C1, and function 34 with neither C1 nor C2.
    QByteArray block(256, '\0');
    block[3] = char(b3);
    return block;
}

// An extended block: section counts at bytes 0, 30 and 60, every other byte 200 + its index.
QByteArray extendedBlock(int a, int b, int c)
{
    // Every byte is (200 + i) & 0xFF, e.g. byte 1 is 201 and byte 61 is 261 & 0xFF = 5; then the
    // three section counts overwrite bytes 0, 30 and 60.
    QByteArray block(256, '\0');
    for (int i = 0; i < 256; ++i)
        block[i] = char((200 + i) & 0xFF);
    block[0] = char(a);
    block[30] = char(b);
    block[60] = char(c);
    return block;
}

// formValues() is indexed from function 1 at position 0, so function 2 reads position 1.
quint8 valueOf(const CRemoteStarterOptions& dialog, int function)
{
    return quint8(dialog.formValues().at(function - 1));
}

// Boxes are named checkBox_function<function>_<choice>; a row without that choice gives nullptr,
// which functionRules reports with the box's name.
QCheckBox* boxOf(const QObject& dialog, int function, int choice)
{
    return dialog.findChild<QCheckBox*>(QStringLiteral("checkBox_function%1_%2").arg(function).arg(choice));
}

// A lookup by object name that yields nullptr when no child has the name.
template <typename T>
T* child(const QObject& dialog, const char* name)
{
    return dialog.findChild<T*>(QLatin1String(name));
}

// Keeps the page address of each transfer whose request code lies in the write-piece range
// [WritePagePiece.request, WritePagePiece.request + PiecesPerPage) and whose request type matches.
// One block write shows as one entry per piece, which the tests expect to be four.
QList<quint16> writtenPageAddresses(VirtualProgrammer& vp)
{
    QList<quint16> addresses;
    for (const auto& t : vp.tarvex().transferLog()) {
        if (t.setup.request >= WritePagePiece.request && t.setup.request < WritePagePiece.request + PiecesPerPage &&
            t.setup.requestType == WritePagePiece.requestType)
            addresses << t.setup.value;
    }
    return addresses;
}

// Each value is followed by ", ", the trailing one included: {32, 16} gives "32, 16, ", the same
// form optionText produces.
QString entries(const QList<int>& values)
{
    QString text;
    for (int v : values)
        text += QString::number(v) + QStringLiteral(", ");
    return text;
}

// The option text the window hands the page for what the dialog read.
QString pageText(const CRemoteStarterOptions& dialog)
{
    // Built from what was read (the current values, layout and section counts), so handing this
    // text back to setConfigFromText writes the unit with the settings it already holds.
    return CRemoteStarterOptions::optionText(dialog.currentValues(), dialog.isExtendedLayout(), dialog.extendedCounts());
}

// A missing or unreadable file gives an empty array, so "no file" and "empty file" compare equal.
QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

using Clicks = QList<QPoint>;   // (function, choice), in order
using Expected = QList<QPoint>; // (function, form value)

// Each test slot gets a fresh virtual programmer, device thread, scaled time and temporary working
// folder from init(), released again in cleanup().
class TestCRemoteStarterOptions : public QObject
{
    Q_OBJECT

private slots:
    // QSignalSpy can only record arguments of registered meta types, and the device signals carry
    // CDataExchange::DataState.
    void initTestCase() { qRegisterMetaType<CDataExchange::DataState>(); }
    void init();
    void cleanup();

    void readShowsTheBlock();
    void saveWritesTheBlockAndTheLastSavedFile();
    void lastSavedButton_data();
    void lastSavedButton();
    void unitGoneMidWrite();
    void writeBeforeAnyReadSendsNothing();
    void writingBackWhatWasReadChangesNothing_data();
    void writingBackWhatWasReadChangesNothing();
    void lastSavedOnlyOnceTheUnitConfirmed_data();
    void lastSavedOnlyOnceTheUnitConfirmed();
    void lastSavedBlock_data();
    void lastSavedBlock();

    void extendedLayout_data();
    void extendedLayout();

    void optionText_data();
    void optionText();
    void textInput_data();
    void textInput();

    void functionRules_data();
    void functionRules();
    void exclusiveChoicesShowOneTick_data();
    void exclusiveChoicesShowOneTick();
    void oneChoiceLooksLikeOne_data();
    void oneChoiceLooksLikeOne();
    void masterResetSetsDefaults();
    void modelRule_data();
    void modelRule();

    void languages_data();
    void languages();
    void fitsTheScreen_data();
    void fitsTheScreen();
    void displayResolution_data();
    void displayResolution();
    void hoverHighlightsTheRowUnderThePointer();

private:
    std::unique_ptr<CRemoteStarterOptions> dialog(const QString& folder);
    bool read(CRemoteStarterOptions& dialog, const QByteArray& identity);
    bool waitForWriteEnd(CRemoteStarterOptions& dialog, QSignalSpy& monitoring);

    std::unique_ptr<ScaledTime> m_time;
    std::unique_ptr<VirtualProgrammer> m_vp;
    std::unique_ptr<CDeviceThread> m_device;
    std::unique_ptr<QTemporaryDir> m_folder;
};

// The order of creation is mirrored in cleanup(): the folder goes first and the time scale last,
// so the device thread is gone before the virtual programmer it talks to.
void TestCRemoteStarterOptions::init()
{
    m_time = std::make_unique<ScaledTime>(0.01);
    m_vp = std::make_unique<VirtualProgrammer>();
    m_device = std::make_unique<CDeviceThread>();
    m_folder = std::make_unique<QTemporaryDir>();
    // Without a usable temporary folder the last-saved tests would write nowhere, so the test
    // stops here.
    QVERIFY(m_folder->isValid());
}

void TestCRemoteStarterOptions::cleanup()
{
    m_folder.reset();
    m_device.reset();
    m_vp.reset();
    m_time.reset();
}

// Language 1 is English (see languages). An empty folder gives a dialog with no last-saved file,
// as lastSavedButton's "no working folder" row shows.
std::unique_ptr<CRemoteStarterOptions> TestCRemoteStarterOptions::dialog(const QString& folder)
{
    return std::make_unique<CRemoteStarterOptions>(m_device.get(), 1, folder);
}

// The spy is attached before requestConfig so an emission during the call isn't missed. The read
// counts as done only if finished is emitted within 10 s and the dialog is no longer busy.
bool TestCRemoteStarterOptions::read(CRemoteStarterOptions& dialog, const QByteArray& identity)
{
    QSignalSpy finished(&dialog, &CRemoteStarterOptions::emitRequestOptionFinished);
    dialog.requestConfig(identity);
    return QTest::qWaitFor([&] { return !finished.isEmpty(); }, 10000) && !dialog.isBusy();
}

// A write first takes the monitoring timer away (false) and hands it back at the end (true), so
// the wait ends on a last emission of true and a dialog no longer busy.
bool TestCRemoteStarterOptions::waitForWriteEnd(CRemoteStarterOptions& dialog, QSignalSpy& monitoring)
{
    return QTest::qWaitFor([&] { return !monitoring.isEmpty() && monitoring.last().first().toBool(); }, 10000) &&
           !dialog.isBusy();
}

// The unit holds standardBlock() enciphered as block 0; the dialog has to decipher it, read it
// once and show its functions and kits.
void TestCRemoteStarterOptions::readShowsTheBlock()
{
    m_vp->tarvex().setMemory(storedMemory(plainMemory({standardBlock()})));
    auto d = dialog(m_folder->path());
    QSignalSpy finished(d.get(), &CRemoteStarterOptions::emitRequestOptionFinished);

    // The busy bar shows only while the read runs and is hidden once it finishes.
    d->requestConfig(StandardIdentity);
    QVERIFY(child<QProgressBar>(*d, "progressBar_busy")->isVisibleTo(d.get()));
    QVERIFY(QTest::qWaitFor([&] { return !finished.isEmpty(); }, 10000));
    QVERIFY(!child<QProgressBar>(*d, "progressBar_busy")->isVisibleTo(d.get()));
    // One block read for the whole form: the dialog does not go back to the unit for each
    // function.
    QCOMPARE(m_vp->count(UnitReadBlock.request, UnitReadBlock.requestType), 1);
    QCOMPARE(d->unitType(), quint16(16));
    QVERIFY(!d->isExtendedLayout());

    // Function 31 has no byte set in standardBlock() and still reads at C1.
    const Expected shown = {{2, C2}, {3, C3}, {9, C1}, {12, C4}, {29, C2}, {31, C1}};
    for (const QPoint& p : shown)
        QCOMPARE(valueOf(*d, p.x()), quint8(p.y()));
    // Function 9's arming delay shows beside its choice, but stays out of the value.
    QVERIFY(boxOf(*d, 9, 1)->isChecked() && boxOf(*d, 9, 4)->isChecked());
    // One value per function 1 to 39, indexed like formValues(): position 2 is function 3, which
    // the block sets to C3.
    QCOMPARE(d->currentValues().size(), 39);
    QCOMPARE(quint8(d->currentValues().at(2)), C3);

    // Kits: FM (1), FirstTech (16, chosen) and XL202 (32) supported; AM (4) is not.
    auto* fm = child<QCheckBox>(*d, "checkBox_functionRfKit1_1");
    // AM's bit 0x04 is clear in byte 144, so its box is disabled and labelled N/A.
    auto* am = child<QCheckBox>(*d, "checkBox_functionRfKit1_2");
    auto* firstTech = child<QCheckBox>(*d, "checkBox_functionRfKit1_4");
    QVERIFY(fm->isEnabled() && !fm->isChecked());
    QVERIFY(!am->isEnabled());
    QCOMPARE(am->text(), QStringLiteral("N/A"));
    QVERIFY(firstTech->isEnabled() && firstTech->isChecked());
    QCOMPARE(firstTech->text(), QStringLiteral("FirstTech"));
    // A kit box of the second row outside the supported bits stays disabled too.
    QVERIFY(!child<QCheckBox>(*d, "checkBox_functionRfKit2_5")->isEnabled());
}

// A save must write block 0 in four pieces at page 0, change only the edited bytes, close the
// dialog and leave a last-saved line that another dialog can load.
void TestCRemoteStarterOptions::saveWritesTheBlockAndTheLastSavedFile()
{
    const QByteArray memory = storedMemory(plainMemory({standardBlock()}));
    m_vp->tarvex().setMemory(memory);
    auto d = dialog(m_folder->path());
    // The working folder is still empty, so there is nothing for "Last saved" to load.
    QVERIFY(d->findChild<QPushButton*>(QStringLiteral("pushButton_lastConfig"))->isHidden());
    QVERIFY(read(*d, StandardIdentity));
    d->show();

    boxOf(*d, 3, 6)->click();
    // Kit choices are exclusive: choosing XL202 unticks FirstTech.
    child<QCheckBox>(*d, "checkBox_functionRfKit2_2")->click(); // XL202
    QVERIFY(!child<QCheckBox>(*d, "checkBox_functionRfKit1_4")->isChecked());
    // Kept to compare with the block the save leaves in the unit.
    const QByteArray shownBeforeSave = d->formValues();

    QSignalSpy finished(d.get(), &CRemoteStarterOptions::emitSaveOptionsFinished);
    QSignalSpy monitoring(d.get(), &CRemoteStarterOptions::emitSetMonitoringTimer);
    // Only this save's transfers must be in the log, so the read's transfers are dropped first.
    m_vp->tarvex().clearTransferLog();
    child<QPushButton>(*d, "pushButton_save2")->click();
    // Both save buttons are disabled while the write runs; the second one is clicked, the first
    // checked.
    QVERIFY(!child<QPushButton>(*d, "pushButton_save1")->isEnabled());
    QVERIFY(waitForWriteEnd(*d, monitoring));

    QCOMPARE(finished.size(), 1);
    // The first monitoring emission takes the timer away while the unit is written.
    QCOMPARE(monitoring.first().first().toBool(), false);
    QVERIFY(!d->isVisible()); // a save ends the dialog
    QVERIFY(child<QPushButton>(*d, "pushButton_save1")->isEnabled());
    // Four pieces, each addressed to page 0: the standard block is written at 0x00.
    QCOMPARE(writtenPageAddresses(*m_vp), (QList<quint16>{0, 0, 0, 0}));

    // The unit: function 3 at C6, the new kit, and every byte without an edit as it was.
    const QByteArray written = plainBlock(m_vp->tarvex().memory(), 0);
    // The edited bytes change, while 0 to 31, 60 to 147 and 149 to 255 must match the block as
    // read.
    QCOMPARE(quint8(written.at(39)), quint8(0xC0));
    QCOMPARE(quint8(written.at(42)), quint8(0));
    QCOMPARE(quint8(written.at(36)) & 0x01, 0);
    QCOMPARE(quint8(written.at(148)), quint8(0x20));
    QCOMPARE(written.left(32), standardBlock().left(32));
    QCOMPARE(written.mid(60, 88), standardBlock().mid(60, 88));
    QCOMPARE(written.mid(149), standardBlock().mid(149));
    // Blocks 1 to 3 are untouched, checked on the stored (enciphered) bytes.
    QCOMPARE(m_vp->tarvex().memory().mid(256), memory.mid(256));

    // The last-saved file: one line, the written block in eight raw cipher blocks, the owner's only.
    QFile file(d->lastSavedPath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    QVERIFY(text.startsWith(QLatin1String("[RemoteConfig]: ")));
    QVERIFY(text.endsWith(QLatin1Char('\n')));
    QCOMPARE(text.size(), 16 + 512 + 1);
    QCOMPARE(text.mid(16, 512), text.mid(16, 512).toLower());
    QCOMPARE(CRemoteStarterOptions::blockFromLastSaved(text), written);
    const CTextCipher cipher;
    // Each 32-byte slice of the block is enciphered on its own into 64 hex digits, so the eight
    // slices 0..7 cover the 256 bytes.
    for (int b = 0; b < 8; ++b)
        QCOMPARE(cipher.decryptBlock(QByteArray::fromHex(text.mid(16 + 64 * b, 64).toLatin1())), written.mid(32 * b, 32));
    // No group or other read or write bit may be set on the file.
    QCOMPARE(file.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
             QFile::Permissions());

    // Another unit, another dialog: "Last saved" brings back the choices the saved unit shows. (Not quite
    // the form as saved: function 12 at C4 sets the bit that function 13's C3 clears.)
    CRemoteStarterOptions savedUnit(nullptr, 1, QString());
    savedUnit.showBlock(written);
    QCOMPARE(valueOf(savedUnit, 3), C6);
    QCOMPARE(savedUnit.formValues().left(12), shownBeforeSave.left(12));
    // A second unit with all option bytes 0, so its values differ from the saved ones before "Last
    // saved" is clicked.
    m_vp->tarvex().setMemory(storedMemory(plainMemory({plainOptionsBlock()})));
    auto other = dialog(m_folder->path());
    // The file written by the first dialog makes the button visible from construction on.
    QVERIFY(!child<QPushButton>(*other, "pushButton_lastConfig")->isHidden());
    QVERIFY(read(*other, StandardIdentity));
    QVERIFY(other->formValues() != savedUnit.formValues());
    child<QPushButton>(*other, "pushButton_lastConfig")->click();
    QCOMPARE(other->formValues(), savedUnit.formValues());
    QVERIFY(child<QCheckBox>(*other, "checkBox_functionRfKit2_2")->isChecked());
}

void TestCRemoteStarterOptions::lastSavedButton_data()
{
    // The folder column carries three kinds of value: "none" clears the working folder, "empty"
    // leaves it without a file, and anything else is written as the file's content.
    QTest::addColumn<QString>("folder"); // "none", "empty", or the file's content
    QTest::addColumn<bool>("shown");

    QTest::newRow("no working folder") << "none" << false;
    QTest::newRow("no file") << "empty" << false;
    QTest::newRow("file without the line") << "[Other]: 00\n" << false;
    QTest::newRow("file with the line") << CRemoteStarterOptions::lastSavedLine(standardBlock()) << true;
    // The line is still found after another line ended with CR LF.
    QTest::newRow("line after others") << "# kept\r\n" + CRemoteStarterOptions::lastSavedLine(standardBlock()) << true;
    // Seven whole slices hold every byte the functions and the kits are read from.
    QTest::newRow("500 digits") << CRemoteStarterOptions::lastSavedLine(standardBlock()).left(16 + 500) << true;
}

void TestCRemoteStarterOptions::lastSavedButton()
{
    QFETCH(QString, folder);
    QFETCH(bool, shown);

    // An empty path means the dialog gets no working folder at all.
    QString path = m_folder->path();
    if (folder == QLatin1String("none")) {
        path.clear();
    } else if (folder != QLatin1String("empty")) {
        // The QFile goes out of scope before the dialog is built, so its content is flushed and
        // closed when the dialog reads it.
        QFile file(m_folder->filePath(QStringLiteral("configStarter")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(folder.toUtf8());
    }
    m_vp->tarvex().setMemory(storedMemory(plainMemory({plainOptionsBlock()})));
    auto d = dialog(path);
    // The button shows from construction on, and a read of the unit does not change that.
    QCOMPARE(!child<QPushButton>(*d, "pushButton_lastConfig")->isHidden(), shown);
    QVERIFY(read(*d, StandardIdentity));
    QCOMPARE(!child<QPushButton>(*d, "pushButton_lastConfig")->isHidden(), shown);

    // The page's last-saved request: the file's values when there is one, the unit's otherwise.
    COptionsGateway fromFile;
    fromFile.setBlock(standardBlock());
    fromFile.decode();
    const QByteArray expected = shown ? fromFile.values() : d->currentValues();
    QCOMPARE(d->lastSavedValues(), expected);

    // Only the "no working folder" row writes: a save still reaches the unit in four pieces, but
    // no file appears anywhere and the button stays hidden.
    if (path.isEmpty()) {
        // Without a working folder a save writes the unit and no file.
        QSignalSpy monitoring(d.get(), &CRemoteStarterOptions::emitSetMonitoringTimer);
        d->slotSaveOptions();
        QVERIFY(waitForWriteEnd(*d, monitoring));
        QVERIFY(d->lastSavedPath().isEmpty());
        QVERIFY(QDir(m_folder->path()).isEmpty());
        QVERIFY(child<QPushButton>(*d, "pushButton_lastConfig")->isHidden());
        QCOMPARE(writtenPageAddresses(*m_vp).size(), 4);
    }
}

// The unit disappears on the write's second piece: the dialog has to give everything back and
// close without reporting a finished save.
void TestCRemoteStarterOptions::unitGoneMidWrite()
{
    m_vp->tarvex().setMemory(storedMemory(plainMemory({standardBlock()})));
    auto d = dialog(m_folder->path());
    QVERIFY(read(*d, StandardIdentity));
    d->show();
    // The fault strikes transfers with the request code of piece 1 and unplugs the unit.
    m_vp->tarvex().addFault({quint8(WritePagePiece.request + 1), -1, CVirtualTarvex::FaultAction::UnplugUnit, 0, 1});

    QSignalSpy finished(d.get(), &CRemoteStarterOptions::emitSaveOptionsFinished);
    QSignalSpy monitoring(d.get(), &CRemoteStarterOptions::emitSetMonitoringTimer);
    QSignalSpy saving(d.get(), &CRemoteStarterOptions::emitIsSavingOptions);
    child<QPushButton>(*d, "pushButton_save1")->click();
    QVERIFY(waitForWriteEnd(*d, monitoring));

    // No finished signal when the unit never confirmed the write.
    QCOMPARE(finished.size(), 0);
    QVERIFY(child<QPushButton>(*d, "pushButton_save1")->isEnabled());
    QVERIFY(child<QPushButton>(*d, "pushButton_save2")->isEnabled());
    QVERIFY(!d->isVisible());
    // The saving signal is raised once as the save starts and once more with 0 as it ends, even on
    // failure.
    QCOMPARE(saving.size(), 2);
    QCOMPARE(saving.last().first().toInt(), 0);
    QVERIFY(!child<QProgressBar>(*d, "progressBar_busy")->isVisibleTo(d.get()));
}

// With no block read yet there is nothing to write onto: the text is accepted, yet no page goes to
// the unit and no file is written.
void TestCRemoteStarterOptions::writeBeforeAnyReadSendsNothing()
{
    auto d = dialog(m_folder->path());
    QSignalSpy monitoring(d.get(), &CRemoteStarterOptions::emitSetMonitoringTimer);
    d->setConfigFromText(QStringLiteral("32, 32, 8, "));
    d->slotSaveOptions();
    // Lets anything queued by the two calls run before the checks.
    runEventLoopFor(50);

    QVERIFY(writtenPageAddresses(*m_vp).isEmpty());
    QCOMPARE(monitoring.size(), 2); // handed back each time: nothing holds it
    QVERIFY(monitoring.last().first().toBool());
    QVERIFY(child<QPushButton>(*d, "pushButton_save1")->isEnabled());
    QVERIFY(!QFile::exists(d->lastSavedPath()));
}

void TestCRemoteStarterOptions::writingBackWhatWasReadChangesNothing_data()
{
    // Each identity is written back once through the page's text and once through Save; 0x32 is
    // type 50, the extended layout.
    QTest::addColumn<QByteArray>("identity");
    QTest::addColumn<bool>("page"); // the page's text through the window, or the dialog's own Save

    QTest::newRow("standard, page's text") << StandardIdentity << true;
    QTest::newRow("standard, Save") << StandardIdentity << false;
    QTest::newRow("extended, page's text") << QByteArray("\x00\x32", 2) << true;
    QTest::newRow("extended, Save") << QByteArray("\x00\x32", 2) << false;
}

// Settings read and written back as they were leave the unit as it was, byte for byte, save after save.
void TestCRemoteStarterOptions::writingBackWhatWasReadChangesNothing()
{
    QFETCH(QByteArray, identity);
    QFETCH(bool, page);

    // Block 0 is the normalised standard block, block 1 an extended copy, and block 2 the extended
    // block at 0x200; block 3 keeps plainMemory's pattern.
    const QByteArray memory =
        storedMemory(plainMemory({writtenStandardBlock(), extendedBlock(9, 9, 9), extendedBlock(29, 5, 24)}));
    m_vp->tarvex().setMemory(memory);
    auto d = dialog(m_folder->path());
    // The second round reads what the first round wrote, so a change that only showed after one
    // write and read would still fail.
    for (int round = 1; round <= 2; ++round) {
        QVERIFY(read(*d, identity));
        d->show();
        QSignalSpy monitoring(d.get(), &CRemoteStarterOptions::emitSetMonitoringTimer);
        m_vp->tarvex().clearTransferLog();
        // setConfigFromText starts the write itself, as extendedLayout shows, so no Save click is
        // needed on this path.
        if (page)
            d->setConfigFromText(pageText(*d));
        else
            child<QPushButton>(*d, "pushButton_save1")->click();
        QVERIFY(waitForWriteEnd(*d, monitoring));
        QCOMPARE(writtenPageAddresses(*m_vp).size(), 4);
        // A block-by-block hex comparison first, for a readable failure; then the whole enciphered
        // memory, block 3 included.
        for (int block = 0; block < Blocks; ++block)
            QCOMPARE(plainBlock(m_vp->tarvex().memory(), block).toHex(' '), plainBlock(memory, block).toHex(' '));
        QVERIFY(m_vp->tarvex().memory() == memory);
    }
}

void TestCRemoteStarterOptions::lastSavedOnlyOnceTheUnitConfirmed_data()
{
    QTest::addColumn<bool>("fileBefore");
    // The fault column is -1 or a CVirtualTarvex::FaultAction; piece is added to
    // WritePagePiece.request to choose which piece it hits.
    QTest::addColumn<int>("fault"); // -1 none, else the CVirtualTarvex::FaultAction on the write's pieces
    QTest::addColumn<int>("piece"); // the piece of the first page it strikes

    const int unplug = int(CVirtualTarvex::FaultAction::UnplugUnit);
    const int stall = int(CVirtualTarvex::FaultAction::Stall);
    QTest::newRow("confirmed: written") << true << -1 << 0;
    QTest::newRow("confirmed: written, no file before") << false << -1 << 0;
    QTest::newRow("unit pulled out: kept") << true << unplug << 1;
    QTest::newRow("transfer refused: kept") << true << stall << 0;
    // A stall on the third piece with no earlier file: afterwards there must still be no file.
    QTest::newRow("transfer refused: none, no file before") << false << stall << 2;
}

// The last-saved file holds a block the unit holds: written once the unit confirmed the write, not before.
void TestCRemoteStarterOptions::lastSavedOnlyOnceTheUnitConfirmed()
{
    QFETCH(bool, fileBefore);
    QFETCH(int, fault);
    QFETCH(int, piece);

    const QString path = m_folder->filePath(QStringLiteral("configStarter"));
    // A file holding another block, so a save that wrongly reached the file would change it.
    if (fileBefore)
        QVERIFY(CRemoteStarterOptions::writeLastSaved(path, plainOptionsBlock()));
    // Empty when there is no file, which fileBytes also returns for a missing path.
    const QByteArray before = fileBytes(path);
    m_vp->tarvex().setMemory(storedMemory(plainMemory({standardBlock()})));
    auto d = dialog(m_folder->path());
    QVERIFY(read(*d, StandardIdentity));
    d->show();
    // Function 3 to C6 makes the block to write differ from what the file holds.
    boxOf(*d, 3, 6)->click();
    if (fault >= 0)
        m_vp->tarvex().addFault({quint8(WritePagePiece.request + piece), -1, CVirtualTarvex::FaultAction(fault), 0, 1});

    QSignalSpy monitoring(d.get(), &CRemoteStarterOptions::emitSetMonitoringTimer);
    QSignalSpy finished(d.get(), &CRemoteStarterOptions::emitSaveOptionsFinished);
    QByteArray fileWhenFinished;
    // Runs during the emission, so it catches the file as it is at the moment the save is reported
    // done.
    connect(d.get(), &CRemoteStarterOptions::emitSaveOptionsFinished, this, [&] { fileWhenFinished = fileBytes(path); });
    child<QPushButton>(*d, "pushButton_save1")->click();
    // Until the unit has answered, the file is what it was.
    QCOMPARE(fileBytes(path), before);
    QVERIFY(waitForWriteEnd(*d, monitoring));

    // On a failed write the file, its existence and the button's visibility all stay as before the
    // click.
    if (fault >= 0) {
        QCOMPARE(finished.size(), 0);
        QCOMPARE(QFile::exists(path), fileBefore);
        QCOMPARE(fileBytes(path), before);
        QCOMPARE(!child<QPushButton>(*d, "pushButton_lastConfig")->isHidden(), fileBefore);
        return;
    }
    QCOMPARE(finished.size(), 1);
    const QByteArray written = plainBlock(m_vp->tarvex().memory(), 0);
    QCOMPARE(quint8(written.at(39)), quint8(0xC0));
    QCOMPARE(CRemoteStarterOptions::blockFromLastSaved(QString::fromUtf8(fileBytes(path))), written);
    // The file is already written when emitSaveOptionsFinished goes out, not after.
    QCOMPARE(fileWhenFinished, fileBytes(path)); // whoever hears that the save is done finds it in the file
    QVERIFY(!child<QPushButton>(*d, "pushButton_lastConfig")->isHidden());
}

void TestCRemoteStarterOptions::lastSavedBlock_data()
{
    QTest::addColumn<QString>("text");
    // The decoded column is the number of leading bytes taken from the text; the rest of the 256
    // must be 0, and -1 means an empty result.
    QTest::addColumn<int>("decoded"); // bytes of the block that come from the text; the rest is 0; -1: nothing

    const QString line = CRemoteStarterOptions::lastSavedLine(standardBlock());
    const QString digits = line.mid(16, 512);
    QTest::newRow("whole line") << line << 256;
    // 500 digits hold 7 slices of 64 digits, so 7 * 32 = 224 bytes.
    QTest::newRow("500 digits: seven slices") << line.left(16 + 500) << 224;
    QTest::newRow("64 digits: one slice") << line.left(16 + 64) << 32;
    // 63 digits are short of one 64-digit slice, so nothing is decoded.
    QTest::newRow("63 digits: nothing") << line.left(16 + 63) << -1;
    // The tag without its space, two blanks inside the digits and a trailing CR LF: 100 + 92 = 192
    // digits remain, 3 slices, 96 bytes.
    QTest::newRow("blanks and CR LF dropped")
        << "[RemoteConfig]:" + digits.left(100) + "  " + digits.mid(100, 92) + " \r\n" << 96;
    // With the newline trimmed, 64 more digits follow the 512; only the first 256 bytes count.
    QTest::newRow("more than a block: the block") << line.trimmed() + digits.left(64) << 256;
    QTest::newRow("no line") << "[Other]: " + digits << -1;
}

void TestCRemoteStarterOptions::lastSavedBlock()
{
    QFETCH(QString, text);
    QFETCH(int, decoded);

    // Any decoded result is padded with zeros to 256 bytes.
    const QByteArray block = CRemoteStarterOptions::blockFromLastSaved(text);
    if (decoded < 0) {
        QVERIFY(block.isEmpty());
        return;
    }
    QCOMPARE(block.size(), 256);
    QCOMPARE(block.left(decoded).toHex(' '), standardBlock().left(decoded).toHex(' '));
    QCOMPARE(block.mid(decoded), QByteArray(256 - decoded, '\0'));
}

void TestCRemoteStarterOptions::extendedLayout_data()
{
    QTest::addColumn<QByteArray>("identity");
    // atWord64 is block 1 and atWord128 block 2 at 0x200; kept is what the dialog has to show as
    // read.
    QTest::addColumn<QByteArray>("atWord64");
    QTest::addColumn<QByteArray>("atWord128");
    QTest::addColumn<QByteArray>("kept");
    QTest::addColumn<QList<int>>("counts");

    const QByteArray counted = extendedBlock(2, 0, 1);
    // Its first two bytes 0xFF count as an erased block, so the dialog reads the copy in block 1.
    QByteArray erased = extendedBlock(5, 5, 5);
    erased[0] = erased[1] = char(0xFF);
    // A single 0xFF in byte 0 is not erased: the block is kept, and its first count of 255 clamps
    // to 29.
    QByteArray oneFF = extendedBlock(3, 1, 2);
    oneFF[0] = char(0xFF);
    // Counts 40, 35 and 30 clamp to the limits 29, 29 and 24.
    const QByteArray big = extendedBlock(40, 35, 30);

    QTest::newRow("type 50, block at 0x200") << QByteArray("\x00\x32", 2) << extendedBlock(9, 9, 9) << counted
                                             << counted << QList<int>{2, 0, 1};
    QTest::newRow("type 64, erased block: the copy") << QByteArray("\x00\x40", 2) << counted << erased << counted
                                                     << QList<int>{2, 0, 1};
    QTest::newRow("one 0xFF byte is no erased block") << QByteArray("\x01\x00", 2) << counted << oneFF << oneFF
                                                      << QList<int>{29, 1, 2};
    QTest::newRow("counts clamped") << QByteArray("\x00\x50", 2) << counted << big << big << QList<int>{29, 29, 24};
}

void TestCRemoteStarterOptions::extendedLayout()
{
    QFETCH(QByteArray, identity);
    QFETCH(QByteArray, atWord64);
    QFETCH(QByteArray, atWord128);
    QFETCH(QByteArray, kept);
    QFETCH(QList<int>, counts);

    // Block 0 has all option bytes 0; the extended blocks follow as blocks 1 and 2.
    const QByteArray memory = storedMemory(plainMemory({plainOptionsBlock(), atWord64, atWord128}));
    m_vp->tarvex().setMemory(memory);
    auto d = dialog(m_folder->path());
    QVERIFY(read(*d, identity));
    QVERIFY(d->isExtendedLayout());
    QCOMPARE(d->currentValues(), kept);
    const std::array<int, 3> c = d->extendedCounts();
    QCOMPARE((QList<int>{c[0], c[1], c[2]}), counts);
    // The last-saved file only holds standard blocks, so for this layout the unit's values come
    // back.
    QCOMPARE(d->lastSavedValues(), kept); // the file holds standard blocks only

    // The page's text: entry k goes to byte k + 1 of its section, counted bytes only.
    QString text;
    // Ninety entries, 100 to 189, three sections of 30.
    for (int k = 0; k < 90; ++k)
        text += QString::number(100 + k) + QStringLiteral(", ");
    QByteArray expected = kept;
    // Entry 30 * s + i lands on byte 30 * s + 1 + i, and only for i below the section's count.
    // With counts {2, 0, 1}: bytes 1 and 2 get 100 and 101, byte 61 gets 160, and every other
    // byte, the counts included, is kept.
    for (int s = 0; s < 3; ++s) {
        for (int i = 0; i < counts[s]; ++i)
            expected[30 * s + 1 + i] = char(100 + 30 * s + i);
    }
    QSignalSpy monitoring(d.get(), &CRemoteStarterOptions::emitSetMonitoringTimer);
    m_vp->tarvex().clearTransferLog();
    d->setConfigFromText(text);
    QVERIFY(waitForWriteEnd(*d, monitoring));

    QCOMPARE(monitoring.first().first().toBool(), false);
    // Even when the block was read from the copy, all four pieces go to 0x200.
    QCOMPARE(writtenPageAddresses(*m_vp), (QList<quint16>{0x200, 0x200, 0x200, 0x200}));
    QCOMPARE(plainBlock(m_vp->tarvex().memory(), 2), expected);
    // Block 0 and the copy in block 1 are left untouched.
    QCOMPARE(m_vp->tarvex().memory().left(512), memory.left(512));
    QCOMPARE(d->currentValues(), expected);
    // An extended write doesn't create a last-saved file.
    QVERIFY(!QFile::exists(d->lastSavedPath()));
}

void TestCRemoteStarterOptions::optionText_data()
{
    QTest::addColumn<QByteArray>("values");
    QTest::addColumn<bool>("extended");
    QTest::addColumn<QList<int>>("counts");
    QTest::addColumn<QString>("text");

    QByteArray values(39, '\0');
    QList<int> standard;
    for (int i = 0; i < 39; ++i) {
        // The ternary binds looser than |, so even positions get C6 | C3, printed as 9, and odd
        // ones C1, printed as 32.
        values[i] = char(i % 2 ? C1 : C6 | C3);
        standard << (i % 2 ? 32 : 9);
    }
    QTest::newRow("standard: 39 values") << values << false << QList<int>{0, 0, 0} << entries(standard);
    // One value C2 (16) is padded with 38 zeros to the 39 entries of a standard text.
    QTest::newRow("standard: short input padded") << QByteArray(1, char(C2)) << false << QList<int>{0, 0, 0}
                                                  << entries(QList<int>{16} + QList<int>(38, 0));

    const QByteArray block = extendedBlock(2, 0, 1);
    // The first two sections always print 30 entries (bytes 1 to count, then zeros up to 30), the
    // third only its count. Here 201 and 202, then 28 zeros, 30 zeros, and byte 61, which is 261 &
    // 0xFF = 5.
    QTest::newRow("extended 2, 0, 1") << block << true << QList<int>{2, 0, 1}
                                      << entries(QList<int>{201, 202} + QList<int>(28, 0) + QList<int>(30, 0) +
                                                 QList<int>{261 - 256});
    QList<int> full;
    for (int s = 0; s < 3; ++s) {
        const int count = s < 2 ? 29 : 24;
        for (int i = 0; i < count; ++i)
            full << ((200 + 30 * s + 1 + i) & 0xFF);
        if (s < 2)
            full << 0;
    }
    // Counts 40, 99 and 25 are clamped to 29, 29 and 24 before printing.
    QTest::newRow("extended, counts over the limits") << extendedBlock(29, 29, 24) << true << QList<int>{40, 99, 25}
                                                      << entries(full);
}

void TestCRemoteStarterOptions::optionText()
{
    QFETCH(QByteArray, values);
    QFETCH(bool, extended);
    QFETCH(QList<int>, counts);
    QFETCH(QString, text);

    QCOMPARE(CRemoteStarterOptions::optionText(values, extended, {counts[0], counts[1], counts[2]}), text);
}

void TestCRemoteStarterOptions::textInput_data()
{
    QTest::addColumn<QString>("text");
    // front lists the first bytes of the result; every byte after them must be 0.
    QTest::addColumn<QList<int>>("front"); // the buffer's first bytes; the rest is 0

    QTest::newRow("option text") << "32, 16, 8, " << QList<int>{32, 16, 8};
    // Entries empty or only blank take no position: ",,5,, ,6," gives 5, 6 and nothing more.
    QTest::newRow("empty entries dropped") << ",,5,, ,6," << QList<int>{5, 6, 0};
    // An entry that isn't a number still takes its place as 0, so 9 stays third.
    QTest::newRow("no number keeps its place") << "7,x,9" << QList<int>{7, 0, 9};
    QTest::newRow("empty") << "" << QList<int>{0};
}

void TestCRemoteStarterOptions::textInput()
{
    QFETCH(QString, text);
    QFETCH(QList<int>, front);

    // The result is always 256 bytes, whatever the text's length.
    const QByteArray bytes = CRemoteStarterOptions::bytesFromText(text);
    QCOMPARE(bytes.size(), 256);
    for (int i = 0; i < front.size(); ++i)
        QCOMPARE(int(quint8(bytes.at(i))), front[i]);
    QCOMPARE(bytes.mid(front.size()), QByteArray(256 - front.size(), '\0'));

    // 300 numbers fill the 256 bytes and no more.
    QString many;
    // The 300 numbers stop at 256 bytes; the rest are dropped.
    for (int i = 0; i < 300; ++i)
        many += QStringLiteral("1,");
    QCOMPARE(CRemoteStarterOptions::bytesFromText(many), QByteArray(256, '\1'));
}

void TestCRemoteStarterOptions::functionRules_data()
{
    QTest::addColumn<QByteArray>("block");
    // Clicks are (function, choice) pairs applied in order; Expected pairs a function with its
    // form value afterwards.
    QTest::addColumn<Clicks>("clicks");
    QTest::addColumn<Expected>("expected");

    const QByteArray plain = plainOptionsBlock();
    // The plain block shows 2, 12 and 31 at C1, and 25 at C1, which leaves function 34 without C1 and C2.
    QTest::newRow("start") << plain << Clicks{} << Expected{{2, C1}, {12, C1}, {31, C1}, {25, C1}, {34, 0}};
    // Clicking the ticked choice 5 again leaves it ticked, so function 2 ends at C5 alone.
    QTest::newRow("a choice of 2 is the only one") << plain << Clicks{{2, 3}, {2, 5}, {2, 5}} << Expected{{2, C5}};
    QTest::newRow("31 takes 2 away and sets 12 to C1")
        << plain << Clicks{{12, 3}, {31, 4}} << Expected{{31, C4}, {2, 0}, {12, C1}};
    QTest::newRow("2 brings back 31 and 12 at C1")
        << plain << Clicks{{12, 4}, {31, 4}, {2, 3}} << Expected{{2, C3}, {31, C1}, {12, C1}};
    QTest::newRow("12 C2 takes 2 away, 31 at C1")
        << plain << Clicks{{31, 3}, {2, 2}, {12, 2}} << Expected{{2, 0}, {12, C2}, {31, C1}};
    QTest::newRow("12 C3 leaves 2") << plain << Clicks{{12, 3}} << Expected{{2, C1}, {12, C3}};
    QTest::newRow("11 C3 on") << plain << Clicks{{11, 3}} << Expected{{11, C1 | C3}};
    QTest::newRow("11 C4 turns C3 off") << plain << Clicks{{11, 3}, {11, 4}} << Expected{{11, C1 | C4}};
    // Choice 3 of function 11 toggles: the second click takes it off again and C1 is left.
    QTest::newRow("11 C3 off again") << plain << Clicks{{11, 4}, {11, 3}, {11, 3}} << Expected{{11, C1}};
    QTest::newRow("11 extra bits beside the choice") << plain << Clicks{{11, 6}, {11, 2}} << Expected{{11, C2 | C6}};
    QTest::newRow("25 alone, 34 loses C1 and C2")
        << plain << Clicks{{34, 2}, {34, 3}, {25, 4}} << Expected{{25, C4}, {34, C3}};
    QTest::newRow("34 C1 clears 25") << plain << Clicks{{34, 1}} << Expected{{34, C1}, {25, 0}};
    QTest::newRow("34 C2 after C1") << plain << Clicks{{34, 1}, {34, 2}} << Expected{{34, C2}, {25, 0}};
    QTest::newRow("34 C1 alone, C3 and C4 off")
        << plain << Clicks{{34, 3}, {34, 4}, {34, 1}} << Expected{{34, C1}, {25, 0}};
    QTest::newRow("34 C2 alone, C3 and C4 off")
        << plain << Clicks{{34, 1}, {34, 3}, {34, 4}, {34, 2}} << Expected{{34, C2}, {25, 0}};
    QTest::newRow("34 C1 unchecked leaves C3") << plain << Clicks{{34, 1}, {34, 3}, {34, 1}} << Expected{{34, C3}};
    QTest::newRow("25 unchecked: none") << plain << Clicks{{25, 1}} << Expected{{25, 0}};
    QTest::newRow("27 the clicked one alone") << plain << Clicks{{27, 3}, {27, 5}} << Expected{{27, C5}};
    // Function 27's choice toggles, so two clicks leave it at 0.
    QTest::newRow("27 unchecked: none") << plain << Clicks{{27, 2}, {27, 2}} << Expected{{27, 0}};
    QTest::newRow("32 own slots pick one") << plain << Clicks{{32, 4}, {32, 3}} << Expected{{32, C3}};
    QTest::newRow("24 applications together, Disable alone")
        << plain << Clicks{{24, 2}, {24, 3}} << Expected{{24, C2 | C3}};
    QTest::newRow("24 Disable clears the applications") << plain << Clicks{{24, 2}, {24, 1}} << Expected{{24, C1}};

    QByteArray nineAtC4 = plain;
    // The same byte 54 standardBlock() uses for function 9 at C1 with the C4 delay.
    nineAtC4[54] = char(0x3C);
    QTest::newRow("9 at C4: C1 and C4 shown, C1 saved") << nineAtC4 << Clicks{} << Expected{{9, C1}};
    QByteArray sirenOnly = plain;
    // Byte 34 at 0x40 reads as function 12 at C2, which takes function 2 away as the clicked case
    // does.
    sirenOnly[34] = char(0x40);
    QTest::newRow("12 read at C2 takes 2 away") << sirenOnly << Clicks{} << Expected{{12, C2}, {2, 0}, {31, C1}};
    QByteArray trunk = plain;
    // Byte 48 at 0x80 reads as function 31 at C3, without C1.
    trunk[48] = char(0x80);
    QTest::newRow("31 read without C1 takes 2 and 12 away") << trunk << Clicks{} << Expected{{31, C3}, {2, 0}, {12, 0}};
}

void TestCRemoteStarterOptions::functionRules()
{
    QFETCH(QByteArray, block);
    QFETCH(Clicks, clicks);
    QFETCH(Expected, expected);

    // No device is needed: showBlock alone drives the form's rules.
    CRemoteStarterOptions d(nullptr, 1, QString());
    d.showBlock(block);
    for (const QPoint& click : clicks) {
        QCheckBox* b = boxOf(d, click.x(), click.y());
        // A missing box fails the row with its name instead of dereferencing nullptr.
        QVERIFY2(b, qPrintable(QStringLiteral("no box %1_%2").arg(click.x()).arg(click.y())));
        b->click();
    }
    for (const QPoint& e : expected)
        QVERIFY2(valueOf(d, e.x()) == e.y(), qPrintable(QStringLiteral("function %1: 0x%2, expected 0x%3")
                                                            .arg(e.x())
                                                            .arg(valueOf(d, e.x()), 0, 16)
                                                            .arg(e.y(), 0, 16)));
    // When the block carries function 9's delay, both its choice and its delay box must be ticked,
    // though only C1 is in the value.
    if (block.at(54) == char(0x3C))
        QVERIFY(boxOf(d, 9, 1)->isChecked() && boxOf(d, 9, 4)->isChecked());
}

// The boxes a row shows, extra bits included.
static quint8 shownBits(const QObject& dialog, int function)
{
    // Choice k sets bit 0x40 >> k, so choices 3 and 5 ticked give 0x08 | 0x02 = 0x0A, directly
    // comparable with C3 | C5.
    quint8 bits = 0;
    for (int choice = 1; choice <= 6; ++choice) {
        if (QCheckBox* b = boxOf(dialog, function, choice); b && b->isChecked())
            bits |= quint8(0x40 >> choice);
    }
    return bits;
}

void TestCRemoteStarterOptions::exclusiveChoicesShowOneTick_data()
{
    QTest::addColumn<QByteArray>("block");
    QTest::addColumn<Clicks>("clicks");
    QTest::addColumn<int>("function");
    // shown is a bit set built like shownBits, so extra boxes beside the choice count too.
    QTest::addColumn<int>("shown"); // the boxes checked afterwards, extra bits included

    const QByteArray plain = plainOptionsBlock();
    // Function 6: "No" is none of the others; every follow-up locks after the start, and "Disarm before
    // shutdown" is read in place of "Lock after".
    QTest::newRow("6 No clears the follow-ups") << plain << Clicks{{6, 4}, {6, 6}, {6, 1}} << 6 << int(C1);
    QTest::newRow("6 a follow-up turns No into Lock after") << plain << Clicks{{6, 5}} << 6 << int(C3 | C5);
    QTest::newRow("6 Disarm takes Lock after's place") << plain << Clicks{{6, 3}, {6, 4}, {6, 6}} << 6 << int(C4 | C6);
    QTest::newRow("6 Lock after takes Disarm's place") << plain << Clicks{{6, 6}, {6, 3}} << 6 << int(C3);
    QTest::newRow("6 Disarm beside Unlock before") << plain << Clicks{{6, 2}, {6, 6}, {6, 5}} << 6 << int(C2 | C5 | C6);
    QTest::newRow("6 Disarm off again: Lock after") << plain << Clicks{{6, 6}, {6, 6}} << 6 << int(C3);
    QTest::newRow("7 one choice beside the ignition-only output")
        << plain << Clicks{{7, 4}, {7, 2}, {7, 3}} << 7 << int(C3 | C4);
    QTest::newRow("7 No beside the ignition-only output") << plain << Clicks{{7, 3}, {7, 4}, {7, 1}} << 7 << int(C1 | C4);
    QTest::newRow("15 one choice beside the arm pulse")
        << plain << Clicks{{15, 4}, {15, 3}, {15, 2}} << 15 << int(C2 | C4);
    QTest::newRow("15 a checked choice stays checked") << plain << Clicks{{15, 2}, {15, 2}} << 15 << int(C2);
    QByteArray nineAtC4 = plain;
    nineAtC4[54] = char(0x3C);
    QTest::newRow("9 one arming delay") << nineAtC4 << Clicks{{9, 5}, {9, 2}} << 9 << int(C2 | C5);
    QTest::newRow("9 arming delay off") << nineAtC4 << Clicks{{9, 4}} << 9 << int(C1);
}

void TestCRemoteStarterOptions::exclusiveChoicesShowOneTick()
{
    QFETCH(QByteArray, block);
    QFETCH(Clicks, clicks);
    QFETCH(int, function);
    QFETCH(int, shown);

    CRemoteStarterOptions d(nullptr, 1, QString());
    d.showBlock(block);
    for (const QPoint& click : clicks)
        boxOf(d, click.x(), click.y())->click();
    // Compared as hex strings, so a failure prints both bit sets readably.
    QCOMPARE(QString::number(shownBits(d, function), 16), QString::number(shown, 16));

    // What the row shows is what the unit reads back once it is written.
    COptionsGateway gateway;
    gateway.setBlock(block);
    gateway.setValues(d.formValues());
    gateway.encode();
    CRemoteStarterOptions reread(nullptr, 1, QString());
    reread.showBlock(gateway.block());
    QCOMPARE(valueOf(reread, function), valueOf(d, function));
}

void TestCRemoteStarterOptions::oneChoiceLooksLikeOne_data()
{
    QTest::addColumn<QString>("box");
    // True when the box is drawn with a radio indicator, false when it is drawn with a check
    // indicator.
    QTest::addColumn<bool>("exclusive"); // drawn with the indicator of a radio button

    QTest::newRow("6 No") << "checkBox_function6_1" << true;
    QTest::newRow("6 Lock after") << "checkBox_function6_3" << true;
    QTest::newRow("6 Relock 10s, a follow-up") << "checkBox_function6_5" << false;
    QTest::newRow("7 Unlock after key") << "checkBox_function7_3" << true;
    QTest::newRow("7 ignition-only output, an extra") << "checkBox_function7_4" << false;
    QTest::newRow("15 Disable") << "checkBox_function15_1" << true;
    QTest::newRow("15 arm pulse, an extra") << "checkBox_function15_4" << false;
    QTest::newRow("3 a plain row") << "checkBox_function3_6" << true;
    QTest::newRow("24 applications go together") << "checkBox_function24_2" << false;
    QTest::newRow("RF kit") << "checkBox_functionRfKit2_2" << true;
    QTest::newRow("Master Reset, a command") << "checkBox_function23_1" << false;
}

void TestCRemoteStarterOptions::oneChoiceLooksLikeOne()
{
    QFETCH(QString, box);
    QFETCH(bool, exclusive);

    CRemoteStarterOptions d(nullptr, 1, QString());
    d.showBlock(plainOptionsBlock());
    auto* b = d.findChild<QCheckBox*>(box);
    QVERIFY(b);
    // The box's indicator as its style paints it, beside the application's own radio and check indicators.
    auto paint = [b](const QStyle* style, QStyle::PrimitiveElement element, const QWidget* widget) {
        QStyleOptionButton option;
        option.initFrom(b);
        option.state |= QStyle::State_On | QStyle::State_Enabled;
        option.rect = QRect(0, 0, 24, 24);
        QImage image(24, 24, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        style->drawPrimitive(element, &option, &painter, widget);
        return image;
    };
    // Painted with the box's own style, which may differ from the application's.
    const QImage shown = paint(b->style(), QStyle::PE_IndicatorCheckBox, b);
    const QImage radio = paint(QApplication::style(), QStyle::PE_IndicatorRadioButton, nullptr);
    const QImage check = paint(QApplication::style(), QStyle::PE_IndicatorCheckBox, nullptr);
    // If the style drew radio and check indicators alike, the comparisons below would prove
    // nothing.
    QVERIFY(radio != check);
    QCOMPARE(shown == radio, exclusive);
    QCOMPARE(shown == check, !exclusive);
}

void TestCRemoteStarterOptions::masterResetSetsDefaults()
{
    QByteArray block = standardBlock();
    // Block bytes that give functions 22 and 39 a value other than C1, so the reset's result for
    // them is seen.
    block[34] = char(0x20); // function 22 at C2
    block[52] = char(0x02); // function 39 at C2
    CRemoteStarterOptions d(nullptr, 1, QString());
    d.showBlock(block);
    QCOMPARE(valueOf(d, 22), C2);

    // Master Reset is a command, not a setting: its box unticks itself once clicked.
    boxOf(d, 23, 1)->click();
    QVERIFY(!boxOf(d, 23, 1)->isChecked());
    // After the reset, every function from 2 to 39 is at C1 except 3 at C3, 22 and 39 at C2 (the
    // values the block gave them), and 5 and 23 at 0.
    for (int function = 2; function <= 39; ++function) {
        quint8 expected = C1;
        if (function == 3)
            expected = C3;
        else if (function == 22 || function == 39)
            expected = C2;
        else if (function == 5 || function == 23)
            expected = 0;
        QVERIFY2(valueOf(d, function) == expected, qPrintable(QStringLiteral("function %1").arg(function)));
    }
}

void TestCRemoteStarterOptions::modelRule_data()
{
    // models lists the b3 bytes of the blocks shown, in order; an empty list means nothing was
    // shown.
    QTest::addColumn<QList<int>>("models"); // b3 of the blocks shown, in order
    QTest::addColumn<bool>("fullModel");   // rows 10, 17, 27, 28, and choices 5, 6 of function 2 shown
    QTest::addColumn<QString>("siren");    // function 12's second choice

    QTest::newRow("before any read") << QList<int>{} << true << "Siren. 5th relay (white) require";
    QTest::newRow("254") << QList<int>{254} << false << "Siren only";
    QTest::newRow("255") << QList<int>{255} << true << "Siren. 5th relay (white) require";
    QTest::newRow("255 after 254") << QList<int>{254, 255} << true << "Siren. 5th relay (white) require";
    // A b3 of 17 after 254 brings the long siren text back but leaves 254's hidden rows hidden.
    QTest::newRow("another b3 leaves the rows") << QList<int>{254, 17} << false << "Siren. 5th relay (white) require";
}

void TestCRemoteStarterOptions::modelRule()
{
    QFETCH(QList<int>, models);
    QFETCH(bool, fullModel);
    QFETCH(QString, siren);

    CRemoteStarterOptions d(nullptr, 1, QString());
    // Each block is shown in turn, so the later b3 acts on the form the earlier one left.
    for (int b3 : models)
        d.showBlock(plainOptionsBlock(quint8(b3)));

    for (int function : {10, 17, 27, 28})
        QCOMPARE(child<QLabel>(d, qPrintable(QStringLiteral("label_function%1").arg(function)))->isVisibleTo(&d), fullModel);
    QCOMPARE(boxOf(d, 2, 5)->isVisibleTo(&d), fullModel);
    QCOMPARE(boxOf(d, 2, 6)->isVisibleTo(&d), fullModel);
    QCOMPARE(boxOf(d, 15, 3)->isEnabled(), fullModel);
    QCOMPARE(boxOf(d, 24, 2)->isEnabled(), fullModel);
    // Only a last b3 of 255 disables function 31's choice 5 and hides function 32's choice 4.
    const bool ruled = !models.isEmpty() && models.last() == 255;
    QCOMPARE(boxOf(d, 31, 5)->isEnabled(), !ruled);
    QCOMPARE(boxOf(d, 32, 4)->isVisibleTo(&d), !ruled);
    // simplified() joins the lines the text may be broken into where the box is narrow.
    QCOMPARE(boxOf(d, 12, 2)->text().simplified(), siren); // lines break where the box is too narrow
    QCOMPARE(boxOf(d, 12, 4)->text().startsWith(QLatin1String("Swap Horn/Siren.")), !models.isEmpty() && models.last() == 254);
    // Always: function 22's row and function 37's third choice hidden, function 20's third choice disabled.
    QVERIFY(!child<QLabel>(d, "label_function22")->isVisibleTo(&d));
    QVERIFY(!boxOf(d, 37, 3)->isVisibleTo(&d));
    QVERIFY(!boxOf(d, 20, 3)->isEnabled());
    // The smaller model has no function 25 (b56 bit 0x40 clear) nor 27.
    if (!models.isEmpty() && models.last() == 254) {
        QCOMPARE(valueOf(d, 25), quint8(0));
        QCOMPARE(valueOf(d, 27), quint8(0));
    }
}

void TestCRemoteStarterOptions::languages_data()
{
    // Languages 1 to 4 are English, French, Russian and Chinese; 5 is not a language and leaves
    // the shown one in place.
    QTest::addColumn<QList<int>>("languages"); // the first is the constructor's
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("save");
    QTest::addColumn<QString>("sirenOnly");
    QTest::addColumn<QString>("sirenAndHorn");

    // "&&" is how a button or box text shows a literal ampersand.
    QTest::newRow("English") << QList<int>{1} << "3. Tachless Sensivity" << "&Save" << "Siren only" << "Siren && Horn";
    QTest::newRow("French") << QList<int>{2} << "3. Sensibilité sans tachymètre" << "&Sauvegarder"
                            << "Sirène seulement" << "Sirène && klaxon";
    QTest::newRow("back to English") << QList<int>{2, 1} << "3. Tachless Sensivity" << "&Save" << "Siren only"
                                     << "Siren && Horn";
    QTest::newRow("Russian") << QList<int>{3} << "3. Чувствительность без тахометра" << "&Сохранить"
                             << "Только сирена" << "Сирена и клаксон";
    QTest::newRow("Chinese after French") << QList<int>{1, 2, 4} << "3. 无转速信号灵敏度" << "保存(&S)" << "仅警笛"
                                          << "警笛和喇叭";
    QTest::newRow("no such language: kept") << QList<int>{3, 5} << "3. Чувствительность без тахометра"
                                            << "&Сохранить" << "Только сирена" << "Сирена и клаксон";
}

void TestCRemoteStarterOptions::languages()
{
    QFETCH(QList<int>, languages);
    QFETCH(QString, title);
    QFETCH(QString, save);
    QFETCH(QString, sirenOnly);
    QFETCH(QString, sirenAndHorn);

    CRemoteStarterOptions d(nullptr, languages.first(), QString());
    for (int language : languages.mid(1))
        d.slotSetLanguage(language);
    // With a last language above 4 the one before it stays shown: {3, 5} shows 3.
    const int shown = languages.last() <= 4 ? languages.last() : languages.at(languages.size() - 2);
    QCOMPARE(d.language(), shown);
    QCOMPARE(child<QLabel>(d, "label_function3")->text(), title);
    QCOMPARE(child<QPushButton>(d, "pushButton_save1")->text(), save);

    // Texts that change with the block follow the shown language too.
    d.showBlock(plainOptionsBlock(254));
    QCOMPARE(boxOf(d, 12, 2)->text(), sirenOnly);
    QCOMPARE(boxOf(d, 12, 3)->text(), sirenAndHorn);

    // Every row title and button is in Russian or Chinese when that is shown, none left in English.
    if (shown < 3)
        return;
    // An English dialog gives each widget's English text by object name, to compare against the
    // shown language.
    const CRemoteStarterOptions english(nullptr, 1, QString());
    for (const QLabel* label : d.findChildren<QLabel*>()) {
        if (label->objectName().startsWith(QLatin1String("label_function")))
            QVERIFY2(label->text() != english.findChild<QLabel*>(label->objectName())->text(),
                     qPrintable(label->text()));
    }
    for (const QPushButton* button : d.findChildren<QPushButton*>())
        QVERIFY2(button->text() != english.findChild<QPushButton*>(button->objectName())->text(),
                 qPrintable(button->text()));
    QVERIFY(d.windowTitle() != english.windowTitle());
}

void TestCRemoteStarterOptions::fitsTheScreen_data()
{
    QTest::addColumn<int>("language");
    QTest::addColumn<int>("dpi");

    // Four languages at two resolutions make eight rows.
    for (int language = 1; language <= 4; ++language) {
        for (int dpi : {96, 144}) {
            QTest::addRow("language %d, %d dpi", language, dpi) << language << dpi;
        }
    }
}

// Whatever the screen, language and resolution: the dialog opens on the screen, its buttons and busy bar in
// view, and no choice's text cut off.
void TestCRemoteStarterOptions::fitsTheScreen()
{
    QFETCH(int, language);
    QFETCH(int, dpi);

    CRemoteStarterOptions d(nullptr, language, QString());
    d.setDisplayResolution(dpi);
    d.showBlock(plainOptionsBlock(255)); // every row shown
    // Far larger than any screen and partly off its left edge: the dialog must bring itself back
    // inside the available area.
    d.resize(4000, 3000);
    d.move(-50, 200);
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    // availableGeometry leaves out task bars and docks, so the whole frame must fit inside it.
    const QRect available = d.screen()->availableGeometry();
    QVERIFY2(available.contains(d.frameGeometry()), qPrintable(QStringLiteral("%1x%2 at %3,%4 on %5x%6")
                                                                  .arg(d.frameGeometry().width())
                                                                  .arg(d.frameGeometry().height())
                                                                  .arg(d.frameGeometry().x())
                                                                  .arg(d.frameGeometry().y())
                                                                  .arg(available.width())
                                                                  .arg(available.height())));

    // The busy bar shown and the layout activated at once, so the geometries below are final
    // without waiting for events.
    child<QProgressBar>(d, "progressBar_busy")->show();
    d.layout()->activate();
    QList<QWidget*> inView = {child<QProgressBar>(d, "progressBar_busy")};
    for (const char* name : {"pushButton_save1", "pushButton_cancel1", "pushButton_save2", "pushButton_cancel2"})
        inView << child<QPushButton>(d, name);
    for (QWidget* w : inView)
        QVERIFY2(d.rect().contains(QRect(w->mapTo(&d, QPoint(0, 0)), w->size())), qPrintable(w->objectName()));

    QStringList cut;
    for (const QCheckBox* b : d.findChildren<QCheckBox*>()) {
        // A visible box narrower than its size hint cuts its text.
        if (b->isVisibleTo(&d) && b->sizeHint().width() > b->width())
            cut << QStringLiteral("%1 (%2 > %3): %4")
                       .arg(b->objectName())
                       .arg(b->sizeHint().width())
                       .arg(b->width())
                       .arg(b->text());
    }
    QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QLatin1String("\n"))));
}

void TestCRemoteStarterOptions::displayResolution_data()
{
    QTest::addColumn<int>("dpi");
    QTest::addColumn<int>("pointSize");
    QTest::addColumn<int>("width");

    // At 96 dpi the boxes use 10 pt and a fixed width of 180; any higher resolution uses 8 pt and
    // a width of 240.
    QTest::newRow("96 dpi") << 96 << 10 << 180;
    QTest::newRow("above 96 dpi") << 97 << 8 << 240;
}

void TestCRemoteStarterOptions::displayResolution()
{
    QFETCH(int, dpi);
    QFETCH(int, pointSize);
    QFETCH(int, width);

    CRemoteStarterOptions d(nullptr, 1, QString());
    // Set to the other resolution first, so the values checked come from the second call and not
    // from the defaults.
    d.setDisplayResolution(dpi == 96 ? 144 : 96);
    d.setDisplayResolution(dpi);
    // Boxes from the first and last function rows and from the second kit row, so the setting
    // reaches every kind of row.
    for (QCheckBox* b : {boxOf(d, 2, 1), boxOf(d, 39, 2), child<QCheckBox>(d, "checkBox_functionRfKit2_6")}) {
        QCOMPARE(b->font().pointSize(), pointSize);
        QCOMPARE(b->minimumWidth(), width);
        QCOMPARE(b->maximumWidth(), width);
    }
}

void TestCRemoteStarterOptions::hoverHighlightsTheRowUnderThePointer()
{
    CRemoteStarterOptions d(nullptr, 1, QString());
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    auto* three = child<QFrame>(d, "frame_function3");
    auto* four = child<QFrame>(d, "frame_function4");
    // Taken from frame 4 before the pointer moves, as the colour of a row without highlight.
    const QColor normal = four->palette().color(QPalette::Window);

    QCursor::setPos(three->mapToGlobal(three->rect().center()));
    // Platforms that can't move the pointer (an offscreen one, for instance) leave it elsewhere,
    // and then the test can't run.
    if (QCursor::pos() != three->mapToGlobal(three->rect().center()))
        QSKIP("this platform cannot move the pointer");
    // Hover highlighting follows the pointer only while monitoring is on.
    d.setMonitoring(true);
    QVERIFY(d.isMonitoring());
    // The pointer is polled, so the highlight may take a moment; 2 s is allowed.
    QVERIFY(QTest::qWaitFor([&] { return three->palette().color(QPalette::Window) != normal; }, 2000));
    QCOMPARE(four->palette().color(QPalette::Window), normal);

    // Moving to row 4 must highlight it and give row 3 its normal colour back.
    QCursor::setPos(four->mapToGlobal(four->rect().center()));
    QVERIFY(QTest::qWaitFor([&] { return four->palette().color(QPalette::Window) != normal; }, 2000));
    QCOMPARE(three->palette().color(QPalette::Window), normal);

    // Closing ends monitoring and takes the highlight away from the row under the pointer.
    d.slotClose();
    QVERIFY(!d.isMonitoring());
    QCOMPARE(four->palette().color(QPalette::Window), normal);
}

QTEST_MAIN(TestCRemoteStarterOptions)
#include "testCRemoteStarterOptions.moc"
