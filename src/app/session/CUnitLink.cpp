#include "CUnitLink.h"

#include "CDeviceDoor.h"
#include "SUnitIdentity.h"
#include "Signature.h"
#include "TarvexRequests.h"
#include "Timing.h"

#include <QTimer>

#include <climits>

namespace {

// The programmer that has no updater mode.
constexpr quint32 kProgrammerWithoutUpdater = 0x4601;

struct IdentityRead
{
    bool opened = false;
    int result = -1;
    QByteArray block;
};

// The relay word: the state on one bit, with its mask bit.
quint16 relayWord(int state, int bit)
{
    return quint16((state << bit) | (1 << (bit - 8)));
}

// One conversation with the programmer: `requests` (given its product id) when one could be opened, and why
// not otherwise.
CUnitLink::ProgrammerAnswer converse(CDataExchange& link, const std::function<int(CDataExchange&, quint32)>& requests)
{
    CUnitLink::ProgrammerAnswer answer;
    link.openTarvex();
    if (!link.deviceHandle()) {
        answer.openError = link.productId() != 0 ? link.openError() : 0;
        return answer;
    }
    answer.productId = link.productId();
    answer.result = requests(link, answer.productId);
    link.closeTarvex();
    return answer;
}

} // namespace

CUnitLink::CUnitLink(CDeviceThread* device, QObject* parent)
    : QObject(parent), m_door(std::make_unique<CDeviceDoor>(device))
{
}

CUnitLink::~CUnitLink() = default;

void CUnitLink::programmerReported(int level, bool remoteStarter)
{
    m_programmerLevel = level;
    m_rsMode = remoteStarter;
    ++m_modeGeneration;
    m_unitPower = true;
}

QString CUnitLink::signature(const QString& programmerSerial, const QString& unitSerial, bool updaterUnit)
{
    return Signature::compute(updaterUnit ? unitSerial : programmerSerial, unitSerial);
}

void CUnitLink::readIdentity()
{
    if (m_busy || m_reading)
        return;
    m_reading = true;
    const int generation = m_unitGeneration;
    m_door->run<IdentityRead>(
        this,
        [](CDataExchange& link) {
            IdentityRead read;
            link.openTarvex();
            if (!link.deviceHandle())
                return read;
            read.opened = true;
            read.result = link.readUnitIdentity(&read.block);
            link.closeTarvex();
            return read;
        },
        [this, generation](IdentityRead read) {
            m_reading = false;
            // The unit this read was for went away meanwhile: what it found describes no unit connected now.
            if (generation != m_unitGeneration)
                return;
            if (!read.opened) {
                emit deviceLost();
                return;
            }
            // A failed read leaves a zeroed block, which carries no identity either.
            const SUnitIdentity id = SUnitIdentity::fromBlock(read.result > 0 ? read.block : QByteArray());
            m_identity = Identity();
            if (id.valid) {
                m_identity.valid = true;
                m_identity.serialText = id.serialText;
                m_identity.identifier = id.identifierWord;
                m_identity.firmwareVersion = id.firmwareText;
                m_identity.description = id.description;
                m_identity.hardwareVersion = id.hardwareVersion;
                m_identity.block = read.block.mid(Tarvex::IdentityHardware, 1) +
                                   read.block.mid(Tarvex::IdentityWordHigh, Tarvex::IdentitySize - Tarvex::IdentityWordHigh);
            }
            emit identityRead();
        });
}

void CUnitLink::forgetIdentity()
{
    m_identity = Identity();
    ++m_unitGeneration;
    m_reading = false;
}

void CUnitLink::setRelay(int state, int bit, std::function<void(int)> done)
{
    if (m_busy) {
        emit log(QStringLiteral("relay command refused: a flash is under way"));
        if (done)
            done(-1);
        return;
    }
    const quint16 value = relayWord(state, bit);
    m_door->run<int>(
        this,
        [value](CDataExchange& link) {
            link.openTarvex();
            if (!link.deviceHandle())
                return INT_MIN;
            const int rc = link.transfer(Tarvex::SetRelays.withValue(value));
            link.closeTarvex();
            return rc;
        },
        [this, done](int rc) {
            if (rc == INT_MIN)
                emit deviceLost();
            if (done)
                done(rc == INT_MIN ? -1 : rc);
        });
}

void CUnitLink::switchMode()
{
    if (m_busy || m_modeSwitchPending)
        return;
    // Without a programmer there is no mode to switch, and none to claim.
    if (!m_programmerFound) {
        emit log(QStringLiteral("mode switch refused: no programmer"));
        emit modeReported(m_rsMode ? 1 : 0);
        return;
    }
    // Pending until the mode relay has answered (and, from level 4, the unit's power is back): a second press
    // meanwhile is not taken.
    m_modeSwitchPending = true;
    if (m_programmerLevel < 4) {
        switchModeRelay();
        return;
    }
    // The unit is powered off for the switch and back on after a pause, by a timer: nothing waits.
    setRelay(0, PowerBit, [this](int rc) {
        if (rc < 0) {
            // Nothing switched: the mode and the power stay as they were, and the page hears so.
            emit log(QStringLiteral("mode switch failed: the programmer refused the power relay"));
            m_modeSwitchPending = false;
            emit unitPowerReported(m_unitPower ? 1 : 0);
            emit modeReported(m_rsMode ? 1 : 0);
            return;
        }
        m_unitPower = false;
        QTimer::singleShot(Timing::ms(Timing::Interval::PowerCycle), this, &CUnitLink::datalinkPower);
        emit unitPowerReported(0);
        switchModeRelay();
    });
}

void CUnitLink::switchModeRelay()
{
    setRelay(m_rsMode ? 0 : 1, ModeBit, [this](int rc) {
        if (m_programmerLevel < 4)
            m_modeSwitchPending = false;
        if (rc < 0) {
            // The power comes back on by its timer; the mode is the one the programmer still has.
            emit log(QStringLiteral("mode switch failed: the programmer refused the mode relay"));
            emit modeReported(m_rsMode ? 1 : 0);
            return;
        }
        m_rsMode = !m_rsMode;
        ++m_modeGeneration;
        emit modeChanged(m_rsMode);
        emit modeReported(m_rsMode ? 1 : 0);
    });
}

void CUnitLink::datalinkPower()
{
    // The relay is refused while a flash holds the programmer: the power comes back once it is over, and the
    // switch counts as pending until then.
    if (m_busy) {
        QTimer::singleShot(Timing::ms(Timing::Interval::PowerCycle), this, &CUnitLink::datalinkPower);
        return;
    }
    const bool on = !m_unitPower;
    setRelay(on ? 1 : 0, PowerBit, [this, on](int rc) {
        if (rc >= 0)
            m_unitPower = on;
        else
            emit log(QStringLiteral("unit power: the programmer refused the relay"));
        emit unitPowerReported(m_unitPower ? 1 : 0);
        m_modeSwitchPending = false;
    });
}

void CUnitLink::setUnitPower(bool on)
{
    setRelay(on ? 1 : 0, PowerBit, [this, on](int rc) {
        if (rc >= 0)
            m_unitPower = on;
        else
            emit unitPowerReported(m_unitPower ? 1 : 0);
    });
}

void CUnitLink::askMode()
{
    const int generation = m_modeGeneration;
    m_door->run<bool>(
        this,
        [](CDataExchange& link) {
            link.openTarvex();
            bool remoteStarter = false;
            if (link.deviceHandle())
                remoteStarter = link.isRemoteStarterMode();
            link.closeTarvex();
            return remoteStarter;
        },
        [this, generation](bool remoteStarter) {
            // The mode was reported or switched since the question was asked: that answer is the newer one.
            if (generation != m_modeGeneration)
                return;
            m_rsMode = remoteStarter;
            if (remoteStarter)
                emit modeReported(1);
            emit modeChanged(m_rsMode);
        });
}

void CUnitLink::runUpdater(bool enter)
{
    requestUpdater(enter, [this, enter](ProgrammerAnswer outcome) {
        if (outcome.productId == kProgrammerWithoutUpdater) {
            emit updaterRefused();
        } else if (outcome.productId != 0 && outcome.result >= 0) {
            emit updaterModeChanged(enter);
        }
        emit updaterJobEnded();
    });
}

void CUnitLink::requestUpdater(bool enter, std::function<void(ProgrammerAnswer)> done)
{
    m_door->run<ProgrammerAnswer>(
        this,
        [enter](CDataExchange& link) {
            return converse(link, [enter](CDataExchange& open, quint32 productId) {
                if (productId == kProgrammerWithoutUpdater || productId == 0)
                    return -1;
                return enter ? open.enterUpdaterMode() : open.leaveUpdaterMode();
            });
        },
        [this, enter, done = std::move(done)](ProgrammerAnswer outcome) {
            // Only a programmer with an updater answers the request at all.
            if (outcome.result >= 0)
                m_updaterMode = enter;
            done(outcome);
        });
}

void CUnitLink::setMode(bool remoteStarter, std::function<void(ProgrammerAnswer)> done)
{
    if (m_busy || m_modeSwitchPending) {
        emit log(QStringLiteral("mode request refused: a flash or a mode switch is under way"));
        done(ProgrammerAnswer());
        return;
    }
    m_modeSwitchPending = true;
    m_door->run<ProgrammerAnswer>(
        this,
        [remoteStarter](CDataExchange& link) {
            return converse(link, [remoteStarter](CDataExchange& open, quint32) {
                // No mode relay once the power relay failed.
                const int rc = open.transfer(Tarvex::SetRelays.withValue(relayWord(0, PowerBit)));
                if (rc < 0)
                    return rc;
                return open.transfer(Tarvex::SetRelays.withValue(relayWord(remoteStarter ? 1 : 0, ModeBit)));
            });
        },
        [this, remoteStarter, done = std::move(done)](ProgrammerAnswer answer) {
            if (answer.productId == 0) {
                m_modeSwitchPending = false;
                emit deviceLost();
                done(answer);
                return;
            }
            if (answer.result >= 0) {
                m_rsMode = remoteStarter;
                ++m_modeGeneration;
            }
            // The power comes back on after the pause, whatever the first conversation came to.
            QTimer::singleShot(Timing::ms(Timing::Interval::PowerCycle), this, [this, answer, done]() mutable {
                setRelay(1, PowerBit, [this, answer, done](int rc) mutable {
                    m_modeSwitchPending = false;
                    if (rc >= 0)
                        m_unitPower = true;
                    else
                        answer.result = rc;
                    done(answer);
                });
            });
        });
}
