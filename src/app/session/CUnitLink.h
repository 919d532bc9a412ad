#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class CDeviceDoor;
class CDeviceThread;

// The programmer and the unit in front of it, as the session knows them: the unit's identity, the relays
// (connection mode and the unit's datalink power, with the mode switch's power cycle), the mode the programmer
// starts in, and the programmer's own updater mode. Every conversation goes through the device door: nothing
// here waits for the bus on the caller's thread, and each answer comes back as a signal.
//
// Refused while busy (a flash holds the programmer): relays, mode switches and identity reads.
class CUnitLink : public QObject
{
    Q_OBJECT

public:
    static constexpr int ModeBit = 15;  // relay: 1 = remote-starter mode
    static constexpr int PowerBit = 14; // relay: the unit's datalink power

    // The unit's identity, as last read from the unit now connected.
    struct Identity
    {
        bool valid = false;
        QString serialText;
        quint16 identifier = 0;
        QString firmwareVersion;
        QString description;
        int hardwareVersion = 0;
        // The identity bytes as the options dialogs take them: hardware version, identifier word (high byte
        // first), serial bytes and the four further bytes.
        QByteArray block;
    };

    // What one request to the programmer came to. A product id of 0: no conversation (no programmer could be
    // opened, or the request was refused while busy).
    struct ProgrammerAnswer
    {
        quint32 productId = 0;
        int openError = 0; // why a programmer on the bus could not be opened (a UsbResult), or 0
        int result = -1;   // negative when the programmer refused or a transfer failed
    };

    explicit CUnitLink(CDeviceThread* device, QObject* parent = nullptr);
    ~CUnitLink() override;

    void setBusy(bool busy) { m_busy = busy; }
    bool busy() const { return m_busy; }

    // The programmer as the detection reports it: found or gone, and what it reports of itself (its level and
    // mode; the unit's power is on then).
    void setProgrammerFound(bool found) { m_programmerFound = found; }
    void programmerReported(int level, bool remoteStarter);
    bool hasProgrammer() const { return m_programmerFound; }
    int programmerLevel() const { return m_programmerLevel; }

    // Reads the unit's identity block; identityRead() follows (at once refused while busy or while a read runs).
    void readIdentity();
    // The unit went away: nothing read from it may describe the next one, and a read under way no longer counts.
    void forgetIdentity();
    const Identity& identity() const { return m_identity; }
    bool identityReading() const { return m_reading; }
    // The signature the page is given with the unit's identity: of the unit's serial with the programmer's serial,
    // or, for a unit that stands for the programmer's updater, with its own.
    static QString signature(const QString& programmerSerial, const QString& unitSerial, bool updaterUnit);
    // The identifier words of units that stand for the programmer itself (its updater).
    static bool isProgrammerIdentity(quint16 word) { return word == 0x0025 || word == 0x0034 || word == 0x0052; }

    // One relay: the state on one bit, with its mask bit. `done` hears the transfer's result, negative when it
    // failed or was refused.
    void setRelay(int state, int bit, std::function<void(int)> done = {});
    // Switches the connection mode: level 4 and up power the unit off first and on again after a pause.
    void switchMode();
    void setUnitPower(bool on);
    // The second half of a mode switch's power cycle: the unit's power back on (later again while busy).
    void datalinkPower();
    // Asks the programmer which mode it is in (the remote-starter query sleeps between its transfers).
    void askMode();
    // Enters or leaves the programmer's own updater mode.
    void runUpdater(bool enter);
    // The same request, answered to `done` alone (with a negative result for the programmer without one).
    void requestUpdater(bool enter, std::function<void(ProgrammerAnswer)> done);
    // Puts the programmer into the given connection mode, whichever it is in: the unit's power off and the mode
    // relay in one conversation, the power back on in another after the pause. `done` hears the first
    // conversation's answer, with a negative result when any of the three relays failed. When no programmer
    // could be opened nothing else is sent.
    void setMode(bool remoteStarter, std::function<void(ProgrammerAnswer)> done);

    bool remoteStarterMode() const { return m_rsMode; }
    bool unitPower() const { return m_unitPower; }
    bool modeSwitchPending() const { return m_modeSwitchPending; }
    bool updaterMode() const { return m_updaterMode; }
    void setUpdaterMode(bool on) { m_updaterMode = on; }

signals:
    void identityRead();
    // No programmer could be opened for a conversation.
    void deviceLost();
    // The mode the programmer is in changed.
    void modeChanged(bool remoteStarter);
    // What the page hears after a mode request or query: the mode there is, and the unit's power.
    void modeReported(int remoteStarter);
    void unitPowerReported(int on);
    void updaterModeChanged(bool on);
    // The programmer has no updater mode.
    void updaterRefused();
    // An updater request is over (whatever came of it).
    void updaterJobEnded();
    void log(const QString& text);

private:
    void switchModeRelay();

    std::unique_ptr<CDeviceDoor> m_door;
    bool m_busy = false;
    bool m_programmerFound = false;
    int m_programmerLevel = 0;
    Identity m_identity;
    bool m_reading = false;
    int m_unitGeneration = 0; // counts the units that went: a read begun for an earlier one is dropped
    bool m_rsMode = false;
    int m_modeGeneration = 0; // counts the modes reported or switched: an older query's answer is dropped
    bool m_unitPower = false;
    bool m_modeSwitchPending = false;
    bool m_updaterMode = false;
};
