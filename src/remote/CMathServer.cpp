#include "CMathServer.h"

#include "CDeviceThread.h"
#include "Timing.h"

#include <QTcpSocket>
#include <QTimer>

CMathServer::CMathServer(QTcpSocket* socket, CDeviceThread* device, QObject* parent)
    : QObject(parent)
    , m_socket(socket)
    , m_manager(new CManageEeprom)
    , m_pongTimer(new QTimer(this))
{
    if (device)
        device->adopt(m_manager);
    else
        m_manager->setParent(this);
    connect(m_manager, &CManageEeprom::emitSendEeprom, this, &CMathServer::slotSendEeprom);
    connect(m_manager, &CManageEeprom::emitManageEepromState, this, &CMathServer::slotManageEepromState);
    connect(m_manager, &CManageEeprom::emitMessageFromServer, this, &CMathServer::slotMessageFromServer);
    connect(m_manager, &CManageEeprom::emitSetFlashData, this, &CMathServer::slotSetFlashData);

    if (m_socket)
        connect(m_socket, &QTcpSocket::readyRead, this, &CMathServer::slotReadyRead);

    m_missedPongs = 0;
    m_pongTimer->setSingleShot(true);
    connect(m_pongTimer, &QTimer::timeout, this, &CMathServer::slotPongTimer);
    m_pongTimer->start(Timing::ms(Timing::Interval::KeepAliveWatch));
}

CMathServer::~CMathServer()
{
    m_pongTimer->stop();
    if (m_socket)
        disconnect(m_socket, nullptr, this, nullptr);
    if (m_manager) {
        disconnect(m_manager, nullptr, this, nullptr);
        // On the device thread it goes there, once what it is doing is done; otherwise it is our child.
        if (m_manager->parent() != this)
            m_manager->deleteLater();
    }
}

bool CMathServer::debug(const QString& text)
{
    QPointer<CMathServer> self(this);
    emit emitDebug(text);
    return !self.isNull();
}

void CMathServer::slotReadyRead()
{
    while (m_socket && m_socket->bytesAvailable() > 0) {
        const QString text = QString::fromLatin1(m_socket->readAll());
        if (text.isEmpty())
            continue;
        if (!takeText(text))
            return;
    }
}

bool CMathServer::takeText(const QString& text)
{
    if (text.contains(QLatin1Char('['))) {
        // A new record begins: whatever was still incomplete is given up.
        m_pendingText = text;
        m_recordIncomplete = !text.contains(QLatin1Char(']'));
    } else if (m_recordIncomplete) {
        m_pendingText += text;
    } else {
        return true;
    }

    for (;;) {
        const int start = m_pendingText.indexOf(QLatin1Char('['));
        const int end = m_pendingText.indexOf(QLatin1Char(']'));
        if (start < 0 || end < 0)
            break;
        // A "]" before the record's "[" closes nothing; the text up to it is dropped.
        const QString record = start < end ? m_pendingText.mid(start, end - start + 1) : QString();
        m_pendingText.remove(0, end + 1);
        if (!record.isEmpty())
            handleRecord(record);
    }
    m_recordIncomplete = m_pendingText.contains(QLatin1Char('['));
    if (!m_recordIncomplete) {
        m_pendingText.clear();
    } else if (m_pendingText.size() > MaxPendingChars) {
        // What follows without a new "[" is ignored until the next record starts.
        m_pendingText.clear();
        m_recordIncomplete = false;
        return debug(QStringLiteral("Dropped an unfinished record of more than 1 MB from Merrow ... "));
    }
    return true;
}

void CMathServer::handleRecord(const QString& record)
{
    if (record.contains(QLatin1String("ping"), Qt::CaseInsensitive)) {
        m_missedPongs = 0;
        slotSendEeprom(QStringLiteral("[pong]"));
        return;
    }
    if (m_manager)
        QMetaObject::invokeMethod(m_manager, [manager = m_manager, record] {
            if (manager)
                manager->setEepromData(record);
        }, Qt::QueuedConnection);
}

void CMathServer::slotSendEeprom(const QString& text)
{
    const bool keepAlive = text.contains(QLatin1String("pong"));
    if (!m_socket || m_socket->state() != QAbstractSocket::ConnectedState) {
        if (!keepAlive)
            debug(QStringLiteral("Merrow is not connected, the unit data was not sent ... "));
        return;
    }
    m_socket->write(text.toLatin1());
    if (!keepAlive)
        debug(QStringLiteral("Exchanging data with Merrow ... "));
}

void CMathServer::slotManageEepromState(CManageEeprom::ManageEepromState state)
{
    switch (state) {
    case CManageEeprom::RecordRejected:
        debug(QStringLiteral("Receive error ... "));
        break;
    case CManageEeprom::UnitLost:
        debug(QStringLiteral("Unit losts its connection ... "));
        break;
    case CManageEeprom::Programming:
        debug(QStringLiteral("Updating data ... "));
        break;
    case CManageEeprom::Programmed: {
        QPointer<CMathServer> self(this);
        emit emitMathThreadState(CDataExchange::UsbError);
        if (self)
            debug(QStringLiteral("Completed ... "));
        break;
    }
    case CManageEeprom::UsbFailed:
        debug(QStringLiteral("usb error ... "));
        break;
    }
}

void CMathServer::slotMessageFromServer(const QString& text)
{
    emit emitDebug(text);
}

void CMathServer::slotPongTimer()
{
    m_pongTimer->stop();
    const bool lost = m_missedPongs > MissedPongsAllowed;
    ++m_missedPongs;
    if (lost) {
        // The watch stays stopped: the user reconnects.
        debug(QStringLiteral("Lost communication with Merrow. Please reconnect ... "));
        return;
    }
    m_pongTimer->start(Timing::ms(Timing::Interval::KeepAliveWatch));
}

void CMathServer::slotSetFlashData(const QString& text)
{
    emit emitSetFlashData(text);
}
