/*
 * Serves the list, mode and updater commands by doing device work on the device thread while this
 * thread waits for it. probe opens the programmer inside an onDevice job, reads the programmer's
 * identity and mode and the unit's identity, and closes the programmer again; requireUnit and
 * reportMode are built on probe. The mode and updater requests go through ask, which wraps
 * CUnitLink's answer-by-callback requests in CCtlWait with the device deadline. start must run
 * before any of these, because onDevice and ask both use the device thread it creates.
 */
#include "CCtlProgrammer.h"

#include "CCtlOutput.h"
#include "CCtlWait.h"
#include "CDataExchange.h"
#include "CDeviceThread.h"
#include "CtlExit.h"
#include "TarvexRequests.h"

#include <QEventLoop>
#include <QJsonObject>

#include <array>

CCtlProgrammer::CCtlProgrammer(CCtlOutput& out) : m_out(out) {}

CCtlProgrammer::~CCtlProgrammer() = default;

void CCtlProgrammer::start()
{
    m_device = std::make_unique<CDeviceThread>();
}

void CCtlProgrammer::onDevice(const std::function<void()>& job)
{
    // The loop belongs to this thread and the job runs on the worker's thread through a queued
    // call, so exec returns only after the job has run to its end.
    QEventLoop loop;
    QMetaObject::invokeMethod(
        m_device->worker(),
        [job, &loop] {
            job();
            // Quit is queued rather than called, because this lambda runs on the device thread. A
            // quit posted before exec starts waits in the queue and still ends the loop.
            QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
    loop.exec();
}

CUnitLink::ProgrammerAnswer CCtlProgrammer::ask(
    const std::function<void(CUnitLink& link, std::function<void(CUnitLink::ProgrammerAnswer)> done)>& request)
{
    // The link and answer live on this stack for the whole wait. If the deadline passes first,
    // answer keeps its default-constructed value, and mode and updater treat a product id of 0 as
    // no programmer.
    CUnitLink link(m_device.get());
    CUnitLink::ProgrammerAnswer answer;
    CCtlWait::waitFor(
        [&](QObject*, const CCtlWait::Done& done) {
            request(link, [&answer, done](CUnitLink::ProgrammerAnswer heard) {
                answer = heard;
                done();
            });
        },
        CtlExit::DeviceDeadlineMs);
    return answer;
}

int CCtlProgrammer::noProgrammer(int openError)
{
    // probe leaves openError at 0 when it saw no programmer product id, which gives the plain
    // message. A nonzero code means a programmer was on the bus but could not be opened, and its
    // text is shown.
    m_out.error(openError != 0 ? CDataExchange::openErrorText(openError) : QStringLiteral("no programmer found"));
    return CtlExit::NoProgrammer;
}

CCtlProgrammer::Probe CCtlProgrammer::probe()
{
    Probe found;
    onDevice([&found] {
        CDataExchange link;
        link.openAndReadInfo();
        // Without a handle, openError is kept only when a product id was read, that is, when a
        // programmer was seen but not opened.
        if (!link.deviceHandle()) {
            found.openError = link.productId() != 0 ? link.openError() : 0;
            return;
        }
        found.programmer = true;
        found.productId = link.productId();
        found.firmwareText = link.tarvexFirmwareText();
        found.serialText = link.tarvexSerialText();
        // The mode counts as remote-starter only when the 8-byte status read succeeds and its mode
        // byte has the RemoteStarterMode bit set.
        std::array<quint8, 8> exchange{};
        const bool remoteStarter = link.transfer(Tarvex::ReadExchangeStatus, exchange.data()) >= 0 &&
                                   (exchange[Tarvex::ModeByte] & Tarvex::RemoteStarterMode);
        quint8 modeByte = 0;
        // The legacy product is never asked for its mode byte, because the && stops first. Updater
        // mode needs a positive transfer result and exactly the updater byte.
        const bool updater = found.productId != Tarvex::ProductLegacy &&
                             link.transfer(Tarvex::ReadModeByte, &modeByte) > 0 && modeByte == Tarvex::UpdaterModeByte;
        // Updater wins over remote-starter, and bypass covers what is left, including the case
        // where both reads failed.
        found.mode = updater ? QStringLiteral("updater")
                             : remoteStarter ? QStringLiteral("remote-starter") : QStringLiteral("bypass");
        quint8 status = 0;
        // The identity is read only when the status says the unit answers. A failed identity read
        // leaves found.unit default-constructed.
        found.unitAnswers = link.readUnitStatus(&status) >= 0 && (status & Tarvex::UnitAnswers);
        QByteArray identity;
        if (found.unitAnswers && link.readUnitIdentity(&identity) >= 0)
            found.unit = SUnitIdentity::fromBlock(identity);
        link.closeTarvex();
    });
    return found;
}

int CCtlProgrammer::requireUnit(Probe* found)
{
    *found = probe();
    // The programmer is checked before the unit, so a missing programmer gives NoProgrammer even
    // though the unit is then missing too.
    if (!found->programmer)
        return noProgrammer(found->openError);
    if (!found->unitAnswers || !found->unit.valid) {
        m_out.error(QStringLiteral("no unit plugged into the programmer"));
        return CtlExit::NoUnit;
    }
    return CtlExit::Ok;
}

int CCtlProgrammer::list(const QStringList& words)
{
    if (!words.isEmpty())
        return m_out.usage(QStringLiteral("list: unexpected argument %1").arg(words.first()));
    const Probe found = probe();
    // Both keys go into the document as null first, so the JSON has them even when the run stops
    // early.
    m_out.insert(QStringLiteral("programmer"), QJsonValue::Null);
    m_out.insert(QStringLiteral("unit"), QJsonValue::Null);
    if (!found.programmer)
        return noProgrammer(found.openError);
    // The product id is printed as four zero-padded lowercase hex digits after the vendor part;
    // for example, 0x000a gives "04d8:000a".
    m_out.insert(QStringLiteral("programmer"),
                 QJsonObject{{QStringLiteral("productId"), QStringLiteral("04d8:%1").arg(found.productId, 4, 16, QLatin1Char('0'))},
                             {QStringLiteral("firmware"), found.firmwareText},
                             {QStringLiteral("serial"), found.serialText},
                             {QStringLiteral("mode"), found.mode}});
    m_out.report(QStringLiteral("programmer"));
    m_out.report(QStringLiteral("  firmware:    %1").arg(found.firmwareText));
    m_out.report(QStringLiteral("  serial:      %1").arg(found.serialText));
    m_out.report(QStringLiteral("  mode:        %1").arg(found.mode));
    // The unit's absence was already reported as a finding, so setError records the reason for the
    // document only, without repeating it on standard error.
    if (!found.unitAnswers || !found.unit.valid) {
        m_out.report(QStringLiteral("unit: none"));
        m_out.setError(QStringLiteral("no unit plugged into the programmer"));
        return CtlExit::NoUnit;
    }
    m_out.insert(QStringLiteral("unit"), QJsonObject{{QStringLiteral("description"), found.unit.description},
                                                     {QStringLiteral("firmware"), found.unit.firmwareText},
                                                     {QStringLiteral("serial"), found.unit.serialText}});
    m_out.report(QStringLiteral("unit"));
    m_out.report(QStringLiteral("  description: %1").arg(found.unit.description));
    m_out.report(QStringLiteral("  firmware:    %1").arg(found.unit.firmwareText));
    m_out.report(QStringLiteral("  serial:      %1").arg(found.unit.serialText));
    return CtlExit::Ok;
}

int CCtlProgrammer::mode(const QStringList& words)
{
    // value(0) yields an empty string for an empty list, so reading it before the emptiness check
    // is harmless.
    const QString wanted = words.value(0);
    if (words.isEmpty())
        return m_out.usage(QStringLiteral("mode needs bypass or remote-starter"));
    if (wanted != QLatin1String("bypass") && wanted != QLatin1String("remote-starter"))
        return m_out.usage(QStringLiteral("unknown mode %1: bypass or remote-starter").arg(wanted));
    if (words.size() > 1)
        return m_out.usage(QStringLiteral("mode: unexpected argument %1").arg(words.at(1)));
    // The unit is powered off for the switch and back on after a pause.
    const bool remoteStarter = wanted == QLatin1String("remote-starter");
    const CUnitLink::ProgrammerAnswer answer =
        ask([remoteStarter](CUnitLink& link, auto done) { link.setMode(remoteStarter, std::move(done)); });
    // A product id of 0 means no programmer answered, or ask hit its deadline.
    if (answer.productId == 0)
        return noProgrammer(answer.openError);
    if (answer.result < 0) {
        m_out.error(QStringLiteral("the programmer did not take the mode"));
        return CtlExit::TransferFailed;
    }
    // reportMode probes again and fails unless the programmer now reports the mode that was asked
    // for.
    return reportMode(wanted);
}

int CCtlProgrammer::updater(const QStringList& words)
{
    const QString what = words.value(0);
    if (words.isEmpty())
        return m_out.usage(QStringLiteral("updater needs enter or leave"));
    if (what != QLatin1String("enter") && what != QLatin1String("leave"))
        return m_out.usage(QStringLiteral("updater %1: not enter or leave").arg(what));
    if (words.size() > 1)
        return m_out.usage(QStringLiteral("updater: unexpected argument %1").arg(words.at(1)));
    const bool enter = what == QLatin1String("enter");
    const CUnitLink::ProgrammerAnswer answer =
        ask([enter](CUnitLink& link, auto done) { link.requestUpdater(enter, std::move(done)); });
    if (answer.productId == 0)
        return noProgrammer(answer.openError);
    // The legacy product is checked before the result, so it gets its own message whatever the
    // result holds.
    if (answer.productId == Tarvex::ProductLegacy) {
        m_out.error(QStringLiteral("this programmer has no updater"));
        return CtlExit::TransferFailed;
    }
    if (answer.result < 0) {
        m_out.error(QStringLiteral("the programmer refused (%1)").arg(answer.result));
        return CtlExit::TransferFailed;
    }
    // An empty expected mode accepts whatever mode the programmer reports, since entering and
    // leaving the updater end in different modes.
    return reportMode(QString());
}

int CCtlProgrammer::reportMode(const QString& expected)
{
    const Probe found = probe();
    // found.mode is empty when the probe found no programmer, and the message then says "none".
    if (!expected.isEmpty() && found.mode != expected) {
        m_out.error(QStringLiteral("the programmer reports mode %1")
                        .arg(found.mode.isEmpty() ? QStringLiteral("none") : found.mode));
        return CtlExit::TransferFailed;
    }
    m_out.insert(QStringLiteral("mode"), found.mode);
    m_out.report(QStringLiteral("mode: %1").arg(found.mode));
    return CtlExit::Ok;
}
