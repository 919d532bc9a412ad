#pragma once

#include "CDataExchange.h"

#include <QObject>
#include <QString>

// Moves a unit's data memory between the unit and a remote counterpart as one record text:
//
//     [<Data>;<0x00>;<blocks>;<md5 of the payload>;<block 1>;<block 2>;...]
//
// Outbound, the unit's 256-byte blocks are read with command 9 and each block's word text is enciphered
// with the text cipher into one payload item. Inbound, a record is unpacked and checked (a copy of its
// words deciphered with the word cipher: enough words, a marker word, the payload's digest), and its words
// are written into the unit as received; a flash-data record is handed on once its data is written, a
// message record yields its word.
//
// The manager works through a CDataExchange of its own, whose jobs poll and wait: it belongs on the
// device thread (CDeviceThread::adopt), driven by queued calls, its signals arriving queued.
class CManageEeprom : public QObject
{
    Q_OBJECT

public:
    enum ManageEepromState {
        RecordRejected = 1, // too few fields, a wrong digest or marker word, or words that cannot be written
        UnitLost = 2,
        Programming = 3,
        Programmed = 4,
        UsbFailed = 5,
    };
    Q_ENUM(ManageEepromState)

    // The data error codes (emitDataError).
    static constexpr int UnknownRecord = 1;
    static constexpr int TooFewWords = 3;

    static constexpr int WordsPerBlock = 64;
    static constexpr int MarkerWordIndex = 124;

    explicit CManageEeprom(QObject* parent = nullptr);
    ~CManageEeprom() override;

    // The record text for a payload: its block count, and the digest of its items as sent.
    static QString recordText(int blockCount, const QString& payload);

    // What the last received data record carried for the unit (word text, still in word-cipher form).
    QString unitDataText() const { return m_unitDataText; }
    bool isFlashData() const { return m_isFlashData; }

signals:
    void emitSendEeprom(const QString& record);
    void emitManageEepromState(CManageEeprom::ManageEepromState state);
    void emitMessageFromServer(const QString& text);
    void emitProgrammingEeprom(const QString& eeprom, const QString& address);
    void emitSetFlashData(const QString& text);
    void emitDataError(int error);
    void emitLogText(const QString& text);

public slots:
    // Reads the unit's whole memory and sends it as one record (emitSendEeprom).
    void getEepromData();
    // Takes a received record: data or flash data is checked and written, a message is passed on.
    void setEepromData(const QString& text);
    void slotLogText(const QString& text);
    void slotUnitData(const QString& data, int continueReceive);
    void slotProgrammingEeprom(const QString& eeprom, const QString& address);
    void slotUsbState(CDataExchange::DataState state);

private:
    void unpack(const QStringList& fields);
    // Creates the exchange object when there is none; false when a job of it is under way.
    bool exchangeReady(const QString& what);
    void startRead();
    void releaseExchange();

    CDataExchange* m_exchange = nullptr;
    int m_blockCount = 0;
    int m_requestKind = 0;
    QString m_collected;
    int m_retryCount = 0;
    bool m_isFlashData = false;
    QString m_flashDataText;
    QString m_unitDataText;
};
