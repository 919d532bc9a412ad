#pragma once

#include "CDataExchange.h"

#include <QByteArray>
#include <QDialog>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QString>

#include <memory>

class CDeviceThread;
class CEepromEncryption;
class QCheckBox;
class QCloseEvent;

namespace Ui {
class OptionsDlg;
}

// "Unit Options": the option settings of a bypass unit, two 32-bit words in the 16-byte options block at unit
// address 0x1F0, shown as check boxes and checkable group boxes. The block is read and written enciphered
// (word cipher) through a CDataExchange of the dialog's own, which lives on the device thread, so the window
// stays live while the unit is busy; a busy bar shows meanwhile. Clicks on the form keep related options
// consistent (one run time, the RF kit sets the protocol, the alarm needs monitoring, ...).
//
// Every catalogue box writes its bit both ways (checked: its sense, unchecked: the opposite), so what the form
// shows after a read is exactly what a save writes back. Bits 0 to 6 of opt2 have no box and stay 1.
class COptions : public QDialog
{
    Q_OBJECT

public:
    // `device`: where the exchange works; without one it works on this dialog's thread.
    COptions(CDeviceThread* device, int language, QWidget* parent = nullptr);
    ~COptions() override;

    // Dots per inch of the screen, -1 if unknown: 10-point texts up to 96 dpi, 8-point above.
    void setDisplayResolution(int dpi);
    // Reads the options block. Mode 0 is the standard layout, mode 2 the one of ANT/GPS units.
    void requestOptions(int mode);
    // opt1, opt2 last read or written.
    QPair<quint32, quint32> getOptions() const;
    // A read has completed; until then nothing can be written.
    bool hasRead() const;
    // Write the words into the block (saveOptions: bytes 8-15 in the standard layout; saveAntOptions: bytes
    // 0-7, least significant byte first, as mode 2 reads them) and the block to the unit. The other bytes stay
    // as read. Nothing happens before a read. Save writes the words of the form in the layout of the last read.
    void saveOptions(uint opt1, uint opt2);
    void saveAntOptions(uint opt1, uint opt2);

    // The 64 entries "1, " / "0, " that the page reads for these words, and the words to save for the page's
    // text of '0' and '1' (other characters are skipped).
    static QString optionText(quint32 opt1, quint32 opt2, bool antOrGps);
    static QPair<quint32, quint32> wordsFromText(const QString& text, bool antOrGps); // opt1, opt2 to save

signals:
    void emitRequestOptionFinished();
    void emitSaveOptionsFinished();
    void emitClose();

public slots:
    void slotSetLanguage(int language);

protected:
    void closeEvent(QCloseEvent* event) override;

private slots:
    void slotUnitOptionsValue(uint opt1, uint opt2);
    void slotSaveOptions();
    void slotSendingCompleted();
    void slotUsbState(CDataExchange::DataState state);
    void slotClose();
    void slotUnitData(const QString& text, int continueReceive);
    void slotInit();

    void slotVerifyCheckAll();
    void slotOemRemoteStatus();
    void slotVerifyOemStart();
    void slotVerify3min();
    void slotVerify10min();
    void slotVerify15min();
    void slotVerify20min();
    void slotVerify30min();
    void slotVerify60min();
    void slotVerifyDieselMode();
    void slot3xLock();
    void slotLockUnlockLock();
    void slotProtocolKestrane();
    void slotProtocolF2();
    void slotProtocolD2d();
    void slotAlarmActive();
    void slotHorn();
    void slotSiren();
    void slotChirp();
    void slotRfKits();
    void slotRfKestrane();
    void slotRfKestrane2();
    void slotRfCrimeStopper();
    void slotRfAudioVox();
    void slotRfDei();
    void slotRfFirstTech();
    void slotGpsIo();
    void slotLockdownSettings();
    // 1: D1.10 (Lock-Lock-Lock) checked, D1.1 unchecked; 2: the other way round.
    void checkWhichLock(int i);

private:
    void connectRules();
    void applyStyle();
    void applyDieselLabels();
    void applyAlarmRule();
    void applyStandAloneRule();
    void applyRfKitRule();
    void applyProtection();
    void oneRunTime(QCheckBox* chosen);
    void oneProtocol(QCheckBox* clicked);
    void chooseKit(QCheckBox* kit, QCheckBox* protocol);
    // Written: the unit confirmed the write, and the exchange has yet to declare it over.
    enum class Job
    {
        None,
        Reading,
        Writing,
        Written
    };
    struct PendingJob
    {
        Job job;
        QByteArray block; // for a write
    };
    // Reading, or Writing m_block: now, or once the exchange is free.
    void startJob(Job job);
    void startPending();
    void runJob(const PendingJob& pending);
    void setJob(Job job);

    std::unique_ptr<Ui::OptionsDlg> ui;
    QPointer<CDataExchange> m_exchange;
    std::unique_ptr<CEepromEncryption> m_cipher;
    Job m_job = Job::None;
    QList<PendingJob> m_pending;
    QByteArray m_block; // the options block as read, with the words last written put in
    quint32 m_opt1 = 0xFFFFFFFF;
    quint32 m_opt2 = 0xFFFFFFFF;
    int m_mode = 0;
    QString m_received;
    int m_chunks = 0;
    int m_language = 1;
    int m_dpi = -1;
};
