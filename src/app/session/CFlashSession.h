#pragma once

#include "CFlashFailures.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>

#include <memory>

class CDeviceThread;
class CFlashingUnit;
class QTimer;

// One flash of a unit, from the page's request to its outcome. It owns the engine (which runs on the device
// thread and is kept until the next flash starts) and folds what the engine says into one state; every flash
// that starts ends exactly once, with ended(). Failed and stopped flashes are kept by the unit's serial until a
// flash of that unit finishes.
class CFlashSession : public QObject
{
    Q_OBJECT

public:
    enum class State {
        Idle,
        WaitingForFirmware, // the page asked for a flash whose file is still on its way
        Flashing,
        Closing,            // the unit took the closing request; the outcome follows after a short wait
        Succeeded,
        Failed,
        Aborted,
        UnplugWarning,      // a flash is over and its unit is still plugged in
    };
    Q_ENUM(State)

    // Why a flash did not finish, as the technician is told it.
    enum class Cause { Stopped, Unplugged, ReadBackDiffers, ProgrammerSilent, Other };
    // The cause of the engine's error code (0: the flash was stopped).
    static Cause causeOf(int error);

    // `failuresFolder`: where the list of failed flashes is kept.
    CFlashSession(CDeviceThread* device, const QString& failuresFolder, QObject* parent = nullptr);
    ~CFlashSession() override;

    State state() const { return m_state; }
    bool running() const { return m_state == State::Flashing || m_state == State::Closing; }
    bool waitingForFirmware() const { return m_state == State::WaitingForFirmware; }
    // The page's flash waits for its firmware, or no longer does.
    void waitForFirmware();
    void stopWaiting();
    // After a flash, the unit is still plugged in (the technician is told to unplug it), or no longer is.
    void warnUnplug();
    void endUnplugWarning();

    // Writes `records` into `unit` (its serial, description and present version; the version to write) with the
    // closing version word `versionCode`. `remote`: the image came from the remote data-exchange service.
    // Refused (false) while a flash runs.
    bool start(const QByteArray& records, quint32 versionCode, bool remote, const SFlashFailure& unit);
    // Stops the flash under way (the engine says so, and the flash ends as aborted).
    void abort();
    // The last flash's engine goes (not while a flash runs).
    void releaseEngine();

    // The engine of the flash under way or of the last one.
    CFlashingUnit* engine() const;
    // The unit and image of the flash under way or of the last one, and how far it got.
    const SFlashFailure& unit() const { return m_unit; }
    CFlashFailures& failures() { return *m_failures; }
    const CFlashFailures& failures() const { return *m_failures; }

signals:
    void stateChanged(CFlashSession::State state);
    // Records the unit took and read back equal, of all.
    void progress(uint done, uint total);
    // The engine's notices for the page: 1, the unit's old version is gone; 2, the unit took the closing request
    // (the new version is unit().toVersion).
    void notice(int notice);
    // The flash is over: Succeeded, Failed (with the engine's error) or Aborted. Before it, when the unit may hold
    // part of an image, failureRecorded() says what the list of failed flashes now holds for it.
    void ended(CFlashSession::State outcome, int error);
    void failureRecorded(const SFlashFailure& failure);
    // The engine's state of a configuration image (for the page).
    void configStatus(int status);
    void log(const QString& text);

private:
    void setState(State state);
    void dropEngine();
    void finish(State outcome, int error);
    void onError(int error);
    void onNotice(int notice);

    std::unique_ptr<CFlashFailures> m_failures;
    CDeviceThread* m_device;
    State m_state = State::Idle;
    QPointer<CFlashingUnit> m_engine;
    QList<QMetaObject::Connection> m_engineConnections;
    QTimer* m_finishTimer;
    SFlashFailure m_unit;
};
