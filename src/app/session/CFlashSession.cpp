#include "CFlashSession.h"

#include "CDeviceThread.h"
#include "CFlashingUnit.h"
#include "Timing.h"

#include <QTimer>

CFlashSession::Cause CFlashSession::causeOf(int error)
{
    switch (error) {
    case 0:
        return Cause::Stopped;
    case CFlashingUnit::UnitLostBit4:
    case CFlashingUnit::UnitLost:
        return Cause::Unplugged;
    case CFlashingUnit::ReadBackDiffers:
        return Cause::ReadBackDiffers;
    case CFlashingUnit::TransferFailed:
        return Cause::ProgrammerSilent;
    default:
        return Cause::Other;
    }
}

CFlashSession::CFlashSession(CDeviceThread* device, const QString& failuresFolder, QObject* parent)
    : QObject(parent)
    , m_failures(std::make_unique<CFlashFailures>(failuresFolder))
    , m_device(device)
    , m_finishTimer(new QTimer(this))
{
    // The unit took the closing request: its outcome is told after a short wait, whatever comes meanwhile.
    m_finishTimer->setSingleShot(true);
    m_finishTimer->setInterval(Timing::ms(Timing::Interval::FinishAfterNotice));
    connect(m_finishTimer, &QTimer::timeout, this, [this] {
        if (m_state == State::Closing)
            finish(State::Succeeded, 0);
    });
}

CFlashSession::~CFlashSession()
{
    // The engine lives on the device thread, which deletes what is left there when it stops.
    dropEngine();
}

CFlashingUnit* CFlashSession::engine() const
{
    return m_engine.data();
}

void CFlashSession::setState(State state)
{
    if (m_state == state)
        return;
    m_state = state;
    emit stateChanged(state);
}

void CFlashSession::waitForFirmware()
{
    if (!running())
        setState(State::WaitingForFirmware);
}

void CFlashSession::stopWaiting()
{
    if (m_state == State::WaitingForFirmware)
        setState(State::Idle);
}

void CFlashSession::warnUnplug()
{
    if (!running() && m_state != State::WaitingForFirmware)
        setState(State::UnplugWarning);
}

void CFlashSession::endUnplugWarning()
{
    if (m_state == State::UnplugWarning)
        setState(State::Idle);
}

bool CFlashSession::start(const QByteArray& records, quint32 versionCode, bool remote, const SFlashFailure& unit)
{
    // A second start would take the programmer from under the running engine.
    if (running()) {
        emit log(QStringLiteral("flash refused: a flash is under way"));
        return false;
    }
    releaseEngine();
    m_unit = unit;
    m_unit.done = 0;
    setState(State::Flashing);

    auto* engine = new CFlashingUnit(nullptr, records, versionCode);
    if (m_device)
        m_device->adopt(engine);
    m_engine = engine;
    // Signals already queued when the session ended still arrive: only the running session's engine counts.
    auto current = [this, engine] { return engine == m_engine.data() && running() && !m_engineConnections.isEmpty(); };
    m_engineConnections = {
        connect(engine, &CFlashingUnit::emitError, this, [this, current](int error) {
            if (current())
                onError(error);
        }),
        connect(engine, &CFlashingUnit::emitSendMsgToServer, this, [this, current](int notice) {
            if (current())
                onNotice(notice);
        }),
        connect(engine, &CFlashingUnit::emitProcessData, this, [this, current](uint done, uint total) {
            if (!current() || total == 0)
                return;
            m_unit.done = done;
            m_unit.total = total;
            emit progress(done, total);
        }),
        // The engine itself says "finished" only when it was aborted; the flash's own end comes by the timer armed
        // at the closing request's notice.
        connect(engine, &CFlashingUnit::emitFinished, this, [this, current] {
            if (current())
                finish(State::Aborted, 0);
        }),
        connect(engine, &CFlashingUnit::emitDebug, this, &CFlashSession::log),
        connect(engine, &CFlashingUnit::emitIsDataConfigStatus, this, &CFlashSession::configStatus),
    };
    QMetaObject::invokeMethod(engine, [engine, remote] { engine->start(remote); }, Qt::QueuedConnection);
    return true;
}

void CFlashSession::releaseEngine()
{
    if (running() || !m_engine)
        return;
    m_engine->deleteLater();
    m_engine = nullptr;
}

void CFlashSession::abort()
{
    if (m_engine && running())
        QMetaObject::invokeMethod(m_engine.data(), &CFlashingUnit::slotAbortFlashing, Qt::QueuedConnection);
}

void CFlashSession::dropEngine()
{
    for (const QMetaObject::Connection& connection : std::as_const(m_engineConnections))
        disconnect(connection);
    m_engineConnections.clear();
}

void CFlashSession::onNotice(int notice)
{
    switch (notice) {
    case 1:
        emit this->notice(1);
        break;
    case 2:
        emit this->notice(2);
        // The unit took the closing request: that is the outcome, whatever an abort sent meanwhile says. Nothing
        // the engine could still say belongs to this session.
        dropEngine();
        setState(State::Closing);
        m_finishTimer->start();
        break;
    case 88:
        emit log(QStringLiteral("msg %1, check http pending").arg(88));
        break;
    default:
        break;
    }
}

void CFlashSession::onError(int error)
{
    // The first error ends the session; what the engine says while it closes is no longer news.
    emit log(QStringLiteral("error %1").arg(error));
    finish(State::Failed, error);
}

void CFlashSession::finish(State outcome, int error)
{
    dropEngine();
    m_finishTimer->stop();
    if (outcome == State::Aborted)
        emit log(QStringLiteral("flash aborted"));
    QString why;
    if (outcome == State::Succeeded) {
        if (!m_failures->clear(m_unit.serial, &why))
            emit log(QStringLiteral("the list of failed flashes could not be saved: %1").arg(why));
    } else if (error != CFlashingUnit::ImageTooSmall && error != CFlashingUnit::BadVersion) {
        // An image refused before its first piece left the unit as it was; any other end came while writing: the
        // unit holds part of an image.
        SFlashFailure failure = m_unit;
        failure.cause = error;
        failure.when = QDateTime::currentDateTimeUtc();
        emit log(QStringLiteral("flash of unit %1 failed: %2 of %3 records taken, cause %4")
                     .arg(failure.serial).arg(failure.done).arg(failure.total).arg(error));
        if (!m_failures->record(failure, &why))
            emit log(QStringLiteral("the list of failed flashes could not be saved: %1").arg(why));
        emit failureRecorded(failure);
    }
    setState(outcome);
    emit ended(outcome, error);
}
