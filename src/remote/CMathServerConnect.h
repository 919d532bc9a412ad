#pragma once

#include "CDataExchange.h"

#include <QAbstractSocket>
#include <QObject>
#include <QPointer>
#include <QString>

class CDeviceThread;
class CMathServer;
class QTcpSocket;

// The direct TCP carrier of unit records: connects to the remote service (Merrow), waits for its
// "Accepted" and then hands the connection to a session (CMathServer), whose signals it passes on.
// A reconnect ends the session and waits for the service's acceptance again.
class CMathServerConnect : public QObject
{
    Q_OBJECT

public:
    static constexpr quint16 DefaultPort = 4290;

    // `device`: where the session's record manager works; without one it works on this object's thread.
    CMathServerConnect(const QString& host, CDeviceThread* device, QObject* parent = nullptr);
    ~CMathServerConnect() override;

    // The service always listens on DefaultPort; tests point the carrier at a local peer instead.
    void setPort(quint16 port) { m_port = port; }
    quint16 port() const { return m_port; }

    // Null until the service accepted the connection.
    CMathServer* session() const { return m_session; }

    // Has the unit read and its record sent to the service; nothing without a session.
    void requestUnitData();

signals:
    void emitMathThreadState(CDataExchange::DataState state);
    void emitDebug(const QString& text);
    void emitSetFlashData(const QString& text);

public slots:
    void connectToServer();
    void readFromServer();
    // Socket errors are not reported: a connection that fails gets no "Accepted", and the user retries.
    void displayError(QAbstractSocket::SocketError error);
    void slotMathThreadState(CDataExchange::DataState state);
    void slotDebug(const QString& text);
    void slotSetFlashData(const QString& text);

private:
    void endSession();

    QString m_host;
    QPointer<CDeviceThread> m_device;
    quint16 m_port = DefaultPort;
    QTcpSocket* m_socket;
    QPointer<CMathServer> m_session;
    bool m_accepted = false;
};
