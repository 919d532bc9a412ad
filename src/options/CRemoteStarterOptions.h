#pragma once

#include "CDataExchange.h"

#include <QByteArray>
#include <QDialog>
#include <QPointer>
#include <QString>

#include <array>
#include <memory>

class CChoiceStyle;
class CDeviceThread;
class CEepromEncryption;
class QCheckBox;
class QCloseEvent;
class QFrame;
class QLabel;
class QShowEvent;
class QTimer;

namespace Ui {
class RemoteStarterOptionsDlg;
}

// The settings of a remote-starter unit: 39 numbered functions, each a row of choice boxes, and the RF kit.
//
// Standard layout: the unit's 256-byte configuration block at address 0, turned into one value per function
// (COptionsGateway) and shown; Save turns the boxes back into values, applies them to the block last read
// and writes the block back, and keeps a copy in the last-saved file. Extended layout (unit type 50, or 64 and
// above): a block of three counted sections at 0x200 (or its copy at words 64-127), which only the page edits,
// through the option text.
//
// The block is read and written enciphered (word cipher) through a CDataExchange of the dialog's own, which
// lives on the device thread; a busy bar shows while it works. The last-saved file is "configStarter" in the
// working folder: one line "[RemoteConfig]: " and the standard block as eight 32-byte Rijndael blocks in
// lower-case hex, written once the unit has confirmed the block. Without a working folder there is no file and
// no "Last saved" button.
//
// Labels exist in the program's four languages. The dialog fits any screen: it opens no larger than the
// screen's free area, and the rows scroll between the buttons and the busy bar, which stay in view.
class CRemoteStarterOptions : public QDialog
{
    Q_OBJECT

public:
    static constexpr int FunctionCount = 39;
    static constexpr int BlockSize = 256;
    static constexpr int MaxChoices = 6;
    static constexpr int RfKitBoxes = 6;
    static constexpr int HoverInterval = 200; // ms
    // The extended block's sections: count byte and the most counted bytes used.
    static constexpr std::array<int, 3> SectionStart = {0, 30, 60};
    static constexpr std::array<int, 3> SectionLimit = {29, 29, 24};
    static constexpr int SectionEntries = 30; // entries of sections A and B in the option text
    static constexpr std::array<quint8, 8> RfKitCodes = {1, 4, 8, 16, 2, 32, 64, 128}; // row 1, then row 2

    // `device`: where the exchange works; without one it works on this dialog's thread. `workingFolder`:
    // where the last-saved file lives; empty: no file.
    CRemoteStarterOptions(CDeviceThread* device, int language, const QString& workingFolder, QWidget* parent = nullptr);
    ~CRemoteStarterOptions() override;

    // Dots per inch of the screen: above 96, 8-point choice boxes 240 pixels wide; otherwise 10-point, 180 wide.
    void setDisplayResolution(int dpi);
    int displayResolution() const { return m_dpi; }

    // Reads the unit's memory (command 9) for the unit whose identity block this is; its first two bytes,
    // first byte high, are the unit type, which chooses the layout.
    void requestConfig(const QByteArray& identity);
    // The page's option text (decimal numbers separated by ",", empty entries dropped) written like writeConfig.
    void setConfigFromText(const QString& text);
    // Standard layout: the first 39 bytes are the function values, applied to the block last read. Extended
    // layout: byte k goes to block byte k + 1 of each section's counted range. Nothing happens before a read.
    void writeConfig(const QByteArray& valuesOrBytes);

    // Loads the last-saved file (and shows it, in the standard layout); returns currentValues().
    QByteArray lastSavedValues();
    // The extended block (extended layout) or the last function values.
    QByteArray currentValues() const;
    std::array<int, 3> extendedCounts() const { return m_counts; }
    bool isExtendedLayout() const;
    quint16 unitType() const { return m_unitType; }
    // Starts (every 200 ms) or stops the highlight of the row under the mouse pointer.
    void setMonitoring(bool on);
    bool isMonitoring() const;
    // A read or a write is under way.
    bool isBusy() const { return m_busy; }
    int language() const { return m_language; }

    // Decodes a standard block and shows it: the boxes, the model variant (b3) and the RF kit rows.
    void showBlock(const QByteArray& block);
    // The values the form shows, as Save writes them.
    QByteArray formValues() const;
    // "<working folder>/configStarter", or empty without a working folder.
    QString lastSavedPath() const;

    // The text the page reads: the 39 values (standard), or sections A and B as 30 entries each and section C
    // as its count of entries (extended); each entry a decimal number followed by ", ".
    static QString optionText(const QByteArray& values, bool extended, const std::array<int, 3>& counts);
    // The page's text as a 256-byte buffer: one byte per non-empty entry, in order; the rest zero.
    static QByteArray bytesFromText(const QString& text);
    // The line of the last-saved file for a standard block, and the block back from the file's text: every
    // whole 64-digit slice of the "[RemoteConfig]:" line, up to 256 bytes, the bytes past a short line 0
    // (empty when no such line holds a whole slice).
    static QString lastSavedLine(const QByteArray& block);
    static QByteArray blockFromLastSaved(const QString& fileText);
    // Writes the last-saved file for a standard block at path, owner-only, beside the old file and renamed over
    // it: a failed or interrupted write leaves the old file whole.
    static bool writeLastSaved(const QString& path, const QByteArray& block);

signals:
    void emitRequestOptionFinished();
    void emitSaveOptionsFinished();
    void emitIsSavingOptions(int saving);
    void emitSetMonitoringTimer(bool on);

public slots:
    void slotSetLanguage(int language);
    void slotLoadLastConfig();

    void slotTimerMouseTimeout();
    void slotClose();
    void slotSaveOptions();
    void slotUsbState(CDataExchange::DataState state);
    void slotUnitData(const QString& text, int more);
    void slotSendingCompleted();

    void slotFunction1();
    void slotFunction2();
    void slotFunction3();
    void slotFunction4();
    void slotFunction5();
    void slotFunction6();
    void slotFunction7();
    void slotFunction8();
    void slotFunction9();
    void slotFunction10();
    void slotFunction11();
    void slotFunction12();
    void slotFunction13();
    void slotFunction14();
    void slotFunction15();
    void slotFunction16();
    void slotFunction17();
    void slotFunction18();
    void slotFunction19();
    void slotFunction20();
    void slotFunction21();
    void slotFunction22();
    void slotFunction23();
    void slotFunction24();
    void slotFunction25();
    void slotFunction26();
    void slotFunction27();
    void slotFunction28();
    void slotFunction29();
    void slotFunction30();
    void slotFunction31();
    void slotFunction32();
    void slotFunction33();
    void slotFunction34();
    void slotFunction35();
    void slotFunction36();
    void slotFunction37();
    void slotFunction38();
    void slotFunction39();
    void slotFunction11_3();
    void slotFunction11_4();
    void slotFunction25_1();
    void slotFunction25_2();
    void slotFunction25_3();
    void slotFunction25_4();
    void slotFunction25_5();
    void slotFunction25_6();
    void slotFunction27_1();
    void slotFunction27_2();
    void slotFunction27_3();
    void slotFunction27_4();
    void slotFunction27_5();
    void slotFunction27_6();
    void slotFunction32_3();
    void slotFunction32_4();
    void slotFunction32_5();
    void slotFunction34_1();
    void slotFunction34_2();
    void slotFunction34_3();
    void slotFunctionRfKit1_1();
    void slotFunctionRfKit1_2();
    void slotFunctionRfKit1_3();
    void slotFunctionRfKit1_4();
    void slotFunctionRfKit1_5();
    void slotFunctionRfKit1_6();
    void slotFunctionRfKit2_1();
    void slotFunctionRfKit2_2();
    void slotFunctionRfKit2_3();
    void slotFunctionRfKit2_4();
    void slotFunctionRfKit2_5();
    void slotFunctionRfKit2_6();

protected:
    void closeEvent(QCloseEvent* event) override;
    // Opens no larger than the free area of its screen, and inside it.
    void showEvent(QShowEvent* event) override;

private:
    QCheckBox* box(int function, int choice) const; // choice 1 to 6; null where the row has no such box
    QFrame* row(int function) const;
    void connectBoxes();
    void applyTexts();
    void applyChoiceStyle();
    void applyChoiceLook();
    // A choice box's text, with its lines broken where they would not fit the box's width.
    void setChoiceText(QCheckBox* b, const QString& text);
    void fitChoiceText(QCheckBox* b);
    void fitToScreen();
    void updateFunction12Texts();
    void updateRfKitRows();
    void setRowVisible(int function, bool on);

    // Clicks: the row's own choice rule (one choice, or a box on its own for an extra bit), then the rules
    // between functions.
    void functionClicked(int function);
    void pickChoice(int function, int choice);
    quint8 shownChoices(int function) const; // the bits of the row's checked boxes
    void selectOnly(int function, int choice);
    void uncheckAll(int function, quint8 choices = 0x3F);
    void functionTwoReleased();
    void choiceOfFunction25(int choice);
    void choiceOfFunction27(int choice);
    void choiceOfFunction34(int choice);
    void toggleFunction11(int choice);
    void rfKitClicked(int index);

    void showValues(const QByteArray& values);
    void applyModelRule(quint8 b3);

    void startRead();
    void setBusy(bool on);
    void refuseWrite(const QString& why);
    void writeStandard(const QByteArray& values);
    void writeExtended(const QByteArray& bytes);
    void sendWrite(const QString& text, const QString& address);
    bool saveLastSaved(const QByteArray& block);
    // Whether the file holds a "[RemoteConfig]:" line; shows or hides "Last saved" to match.
    bool checkLastSaved();

    std::unique_ptr<Ui::RemoteStarterOptionsDlg> ui;
    QPointer<CDataExchange> m_exchange;
    bool m_exchangeAdopted = false;
    QString m_workingFolder;

    std::array<std::array<QCheckBox*, MaxChoices>, FunctionCount + 1> m_boxes{};
    std::array<QFrame*, FunctionCount + 1> m_rows{};
    std::array<QCheckBox*, 2 * RfKitBoxes> m_rfBoxes{};

    quint16 m_unitType = 0;
    QString m_receivedText;
    int m_chunkCount = 0;
    std::unique_ptr<CEepromEncryption> m_cipher;
    QByteArray m_readBlock;     // the standard block last read from the unit, deciphered
    QByteArray m_extendedBlock; // the extended block kept from the last read
    std::array<int, 3> m_counts{};
    QByteArray m_values;        // the last function values shown or written
    QByteArray m_lastSavedDue;  // the standard block being written: the last saved once the unit confirms it
    QByteArray m_rfKit;         // b144 ... b151 of the block last shown
    quint8 m_model = 0;         // b3 of the block last shown
    bool m_saving = false;
    bool m_writing = false;
    bool m_busy = false;
    bool m_toggle11_3 = false;
    bool m_toggle11_4 = false;
    QTimer* m_hoverTimer = nullptr;
    CChoiceStyle* m_choiceStyle = nullptr; // a child of the dialog, as the timer
    QFrame* m_hoverRow = nullptr;
    int m_language = 1;
    int m_dpi = 96;
};
