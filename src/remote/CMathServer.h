#pragma once

#include "CDataExchange.h"
#include "CManageEeprom.h"

#include <QObject>
#include <QPointer>
#include <QString>

class CDeviceThread;
class QTcpSocket;
class QTimer;

// One session with the remote service (Merrow) on an accepted TCP connection. The line carries 8-bit text
// records, each enclosed in "[" and "]": the service's keep-alive ("ping", any case), answered "[pong]",
// and unit records in both directions, which go through this session's record manager. Its record
// manager works on the device thread; everything between the two goes queued.
//
// The socket belongs to the connection object and may go before this session does; the session then
// simply stops reading and writing.
class CMathServer : public QObject
{
    Q_OBJECT

public:
    // A record larger than this that has not ended yet is dropped: no unit record comes near it (the
    // largest one a unit write can hold is under 20 kB), and a peer must not make us buffer without end.
    static constexpr int MaxPendingChars = 1024 * 1024;

    // Four silent periods of the keep-alive watch lose the link.
    static constexpr int MissedPongsAllowed = 2;

    // `device`: where the record manager works; without one it works on this object's thread.
    CMathServer(QTcpSocket* socket, CDeviceThread* device, QObject* parent);
    ~CMathServer() override;

    CManageEeprom* manager() const { return m_manager; }

signals:
    void emitMathThreadState(CDataExchange::DataState state);
    void emitDebug(const QString& text);
    void emitSetFlashData(const QString& text);

public slots:
    void slotReadyRead();
    void slotSendEeprom(const QString& text);
    void slotManageEepromState(CManageEeprom::ManageEepromState state);
    void slotMessageFromServer(const QString& text);
    void slotPongTimer();
    void slotSetFlashData(const QString& text);

private:
    // Takes in one read's text; false when a receiver deleted this object meanwhile.
    bool takeText(const QString& text);
    // One whole record, "[" to "]": a keep-alive is answered here, anything else goes to the manager.
    void handleRecord(const QString& record);
    // Emits a log line; false when a receiver deleted this object meanwhile.
    bool debug(const QString& text);

    QPointer<QTcpSocket> m_socket;
    QPointer<CManageEeprom> m_manager;
    QTimer* m_pongTimer;
    int m_missedPongs = 0;
    QString m_pendingText;
    bool m_recordIncomplete = false;
};
