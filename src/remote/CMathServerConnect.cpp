#include "CMathServerConnect.h"

#include "CDeviceThread.h"
#include "CManageEeprom.h"
#include "CMathServer.h"

#include <QNetworkProxy>
#include <QTcpSocket>

CMathServerConnect::CMathServerConnect(const QString& host, CDeviceThread* device, QObject* parent)
    : QObject(parent)
    , m_host(host)
    , m_device(device)
    , m_socket(new QTcpSocket(this))
{
}

CMathServerConnect::~CMathServerConnect()
{
    // The session goes first, while the socket it reads is still there; the socket's last signals (it
    // aborts as it goes) must not reach this half-destroyed object.
    endSession();
    disconnect(m_socket, nullptr, this, nullptr);
    delete m_socket;
}

void CMathServerConnect::endSession()
{
    if (!m_session)
        return;
    disconnect(m_session, nullptr, this, nullptr);
    // Deleting it drops what its manager has still queued for it; the session may be on the stack (a
    // reconnect asked for from one of its signals) and returns at once when it finds itself gone.
    delete m_session;
}

void CMathServerConnect::connectToServer()
{
    endSession();
    disconnect(m_socket, nullptr, this, nullptr);
    connect(m_socket, &QTcpSocket::readyRead, this, &CMathServerConnect::readFromServer);
    connect(m_socket, &QTcpSocket::errorOccurred, this, &CMathServerConnect::displayError);
    m_socket->setProxy(QNetworkProxy::NoProxy);
    m_accepted = false;
    m_socket->abort();
    m_socket->connectToHost(m_host, m_port, QIODevice::ReadWrite);
}

void CMathServerConnect::readFromServer()
{
    // Once accepted, what the socket brings is the session's.
    if (m_session)
        return;
    // The whole word in one read: an "Accepted" that arrives in pieces is not taken.
    QString text;
    while (m_socket->bytesAvailable() > 0)
        text += QString::fromLatin1(m_socket->readAll());
    if (text == QLatin1String("Accepted")) {
        m_accepted = true;
        text.clear();
    }

    if (!m_accepted) {
        emit emitDebug(QStringLiteral("Error connection."));
        return;
    }
    disconnect(m_socket, &QTcpSocket::readyRead, this, &CMathServerConnect::readFromServer);
    disconnect(m_socket, &QTcpSocket::errorOccurred, this, &CMathServerConnect::displayError);
    m_session = new CMathServer(m_socket, m_device, this);
    connect(m_session, &CMathServer::emitMathThreadState, this, &CMathServerConnect::slotMathThreadState);
    connect(m_session, &CMathServer::emitDebug, this, &CMathServerConnect::slotDebug);
    connect(m_session, &CMathServer::emitSetFlashData, this, &CMathServerConnect::slotSetFlashData);
    emit emitDebug(QStringLiteral("Connected to Merrow ok ..."));
}

void CMathServerConnect::displayError(QAbstractSocket::SocketError error)
{
    Q_UNUSED(error)
}

void CMathServerConnect::requestUnitData()
{
    CManageEeprom* manager = m_session ? m_session->manager() : nullptr;
    if (manager)
        QMetaObject::invokeMethod(manager, &CManageEeprom::getEepromData, Qt::QueuedConnection);
}

void CMathServerConnect::slotMathThreadState(CDataExchange::DataState state)
{
    // Whatever the session reports, the window hears that the unit's data exchange has ended.
    Q_UNUSED(state)
    emit emitMathThreadState(CDataExchange::UsbError);
}

void CMathServerConnect::slotDebug(const QString& text)
{
    emit emitDebug(text);
}

void CMathServerConnect::slotSetFlashData(const QString& text)
{
    emit emitSetFlashData(text);
}
