#include "CFlashControl.h"

#include "CFirmwareFetch.h"
#include "CFlashSession.h"
#include "CUnitConfiguration.h"
#include "CUnitLink.h"
#include "CUnitPresence.h"
#include "CXmlParser.h"
#include "PageEvents.h"
#include "Timing.h"

#include <QPointer>
#include <QStringList>
#include <QTimer>

using namespace PageEvents;

CFlashControl::CFlashControl(CFlashSession* flash, CFirmwareFetch* fetch, CUnitLink* unit, CUnitPresence* presence,
                             CUnitConfiguration* config, QObject* parent)
    : QObject(parent)
    , m_flash(flash)
    , m_fetch(fetch)
    , m_unit(unit)
    , m_presence(presence)
    , m_config(config)
    , m_unplugDelay(new QTimer(this))
{
    m_unplugDelay->setSingleShot(true);
    m_unplugDelay->setInterval(Timing::ms(Timing::Interval::UnplugWarningDelay));
    connect(m_unplugDelay, &QTimer::timeout, this, [this] {
        if (!m_presence->unitPresent())
            return;
        m_flash->warnUnplug();
        emit unplugWarning();
    });
    // Once the report that the unit went is told everywhere.
    connect(m_presence, &CUnitPresence::unitLeft, m_flash, &CFlashSession::endUnplugWarning, Qt::QueuedConnection);
    connect(m_fetch, &CFirmwareFetch::readyToFlash, this, &CFlashControl::showFirmwareReady);
    connect(m_fetch, &CFirmwareFetch::rejected, this, &CFlashControl::firmwareRejected);
    connect(m_fetch, &CFirmwareFetch::downloadFailed, this, &CFlashControl::downloadFailed);
    connect(m_flash, &CFlashSession::progress, this, &CFlashControl::progress);
    connect(m_flash, &CFlashSession::notice, this, &CFlashControl::notice);
    connect(m_flash, &CFlashSession::ended, this, [this](CFlashSession::State outcome) {
        if (outcome == CFlashSession::State::Failed)
            failed();
        else
            finished();
    });
}

void CFlashControl::setFlashing(bool on)
{
    m_flashing = on;
    m_unit->setBusy(on);
}

void CFlashControl::sendPageError(int code, int subcode)
{
    emit pageJson(PageEvents::error(code, subcode));
}

void CFlashControl::setMd5(const QString& md5, bool start, const QString& version)
{
    emit log(QStringLiteral("md5=%1, start=%2, version=%3").arg(md5.left(64)).arg(start ? 1 : 0).arg(version));
    emit cookiesWanted();
    if (md5.isEmpty())
        return;
    // The digest names the file on the server: nothing but 32 hexadecimal digits goes into its address.
    if (!CFirmwareFetch::isDigestText(md5)) {
        emit log(QStringLiteral("ERROR: md5 refused, not 32 hexadecimal digits"));
        sendPageError(CFirmwareFetch::digestError());
        return;
    }
    m_config->setFlashingConfiguration(false);

    if (start) {
        if (md5 == m_fetch->md5()) {
            flash();
            return;
        }
        if (m_fetch->checkFailed()) {
            sendPageError(ErrorFailedBefore);
            m_fetch->clearFailure();
        }
        requestFirmware(md5, version);
        m_flash->waitForFirmware();
        return;
    }

    // A file chosen without a start: downloaded and held; a flash asked for earlier does not take it.
    m_flash->stopWaiting();
    emit downloading();
    requestFirmware(md5, version);
}

void CFlashControl::requestFirmware(const QString& md5, const QString& version)
{
    m_remoteData = false;
    m_fetch->fetch(m_presence->unitIdText(), md5, version, m_domain);
}

void CFlashControl::firmwareArrived()
{
    m_remoteData = false;
    m_fetch->arrived(m_fetch->downloadVersion());
}

void CFlashControl::readyToFlash()
{
    if (m_fetch->ready()) {
        flash();
        return;
    }
    // A download that failed ends the wait: the page asks again, and a later file does not flash unasked.
    if (!m_fetch->requested()) {
        emit log(QStringLiteral("flash not started: no verified firmware"));
        if (m_flash->waitingForFirmware())
            endBeforeWriting(0);
    }
    // Otherwise the file is on its way: its check says when.
}

void CFlashControl::showFirmwareReady(const QString& version)
{
    m_selectedVersion = version;
    emit firmwareReady(version);
    // The flash that waited for this file starts now.
    if (m_flash->waitingForFirmware())
        readyToFlash();
}

void CFlashControl::firmwareRejected(int error)
{
    sendPageError(error);
    // The flash that waited for this file ends here, before anything went to the unit.
    if (m_flash->waitingForFirmware())
        endBeforeWriting(0);
}

void CFlashControl::downloadFailed()
{
    // A file fetched beside a flash under way (the page chose the next one) is not that flash's.
    if (!m_flashing)
        emit abortRequested();
    if (m_flash->waitingForFirmware())
        endBeforeWriting(0);
}

void CFlashControl::flash()
{
    // A second start would take the programmer from under the running engine.
    if (m_flashing) {
        emit log(QStringLiteral("flash refused: a flash is under way"));
        return;
    }
    if (m_fetch->ready() && m_unit->hasProgrammer())
        emit flashButtonEnabled(false);
    m_flash->releaseEngine();
    m_unplugDelay->stop();
    m_flash->endUnplugWarning();
    if (m_fetch->requested()) {
        m_flash->waitForFirmware();
        return;
    }
    if (!m_fetch->ready())
        return;
    if (m_presence->notUnpluggedSinceFlash()) {
        emit notUnplugged();
        return;
    }
    // The version word goes into the unit with the closing request: a text that is no "major.minor" (each at most
    // 255) ends the flash before it starts. The file is dropped with it, so that the next request downloads it
    // again under the version it names.
    const int versionCode = CXmlParser::versionCode(m_selectedVersion);
    if (versionCode < 0) {
        emit log(QStringLiteral("flash refused: version \"%1\" is not major.minor, each at most 255").arg(m_selectedVersion));
        m_fetch->forget();
        endBeforeWriting(ErrorVersionNotValid);
        return;
    }

    setFlashing(true);
    emit settingIsFlashing(true);
    m_lastProgressReported = 0;
    const CUnitLink::Identity& id = m_unit->identity();
    const SFlashFailure unit{id.serialText, id.description, id.firmwareVersion, m_selectedVersion, 0, m_fetch->recordCount(), 0,
                             QDateTime()};
    m_flash->start(m_fetch->records(), quint32(versionCode), m_remoteData, unit);
    emit flashStarted();
    emit status(StatusFlashing);
}

void CFlashControl::endBeforeWriting(int cause)
{
    m_flash->stopWaiting();
    emit log(QStringLiteral("flash not started: nothing was written to the unit"));
    if (cause != 0)
        sendPageError(cause);
    sendPageError(ErrorFlashNotStarted);
    emit notStarted();
    emit flashButtonEnabled(true);
    emit status(StatusIdle);
}

void CFlashControl::progress(uint done, uint total)
{
    if (total == 0)
        return;
    const quint32 percent = quint32(quint64(done) * 100 / total);
    emit progressed(int(percent));
    if (percent > m_lastProgressReported && (percent == 1 || percent == 2 || percent % 20 == 0)) {
        emit pageJson(PageEvents::event(m_config->flashingConfiguration() ? ConfigurationProgress : FirmwareProgress, int(percent)));
        m_lastProgressReported = percent;
        emit log(QStringLiteral("progress: %1").arg(percent));
    }
    if (done == total) {
        m_lastProgressReported = 0;
        const bool warn = m_language != 3;
        emit lastRecordTaken(warn);
        if (warn)
            m_unplugDelay->start();
    }
}

void CFlashControl::notice(int notice)
{
    if (notice == 1)
        emit firmwareVersion(QStringLiteral("0"));
    else if (notice == 2)
        emit firmwareVersion(m_flash->unit().toVersion);
}

void CFlashControl::finished()
{
    if (!m_flashing)
        return;
    // An aborted flash did not finish: the unit holds part of an image and still runs its old version.
    const bool aborted = m_flash->state() == CFlashSession::State::Aborted;
    setFlashing(false);
    // A listener may delete the session on hearing of the end.
    const QPointer<CFlashControl> alive(this);
    emit flashEnded(!aborted);
    if (alive)
        emit status(aborted ? StatusIdle : StatusFinished);
    if (alive)
        emit flashButtonEnabled(true);
    if (alive)
        emit settingIsFlashing(false);
    if (alive)
        emit polling(true);
}

void CFlashControl::failed()
{
    if (!m_flashing)
        return;
    m_unplugDelay->stop();
    setFlashing(false);
    const QPointer<CFlashControl> alive(this);
    emit settingIsFlashing(false);
    if (alive)
        emit polling(true);
    if (alive)
        emit status(StatusIdle);
}

void CFlashControl::setFlashData(const QString& text)
{
    // A new image while one is being written would relabel the session under way.
    if (m_flashing) {
        emit log(QStringLiteral("flash data ignored: a flash is under way"));
        return;
    }
    QString copy = text;
    copy.remove(QLatin1Char('[')).remove(QLatin1Char(']'));
    m_config->setFlashingConfiguration(true);
    const QStringList parts = copy.split(QLatin1Char(';'));
    int at = -1;
    for (int i = 0; i < parts.size() && at < 0; ++i) {
        if (parts[i].compare(QLatin1String("<flashdata>"), Qt::CaseInsensitive) == 0)
            at = i;
    }
    if (at < 0)
        return;
    auto cleaned = [&parts](int i) {
        if (i >= parts.size())
            return QString();
        QString part = parts[i];
        return part.remove(QLatin1Char('<')).remove(QLatin1Char('>')).trimmed();
    };
    const QString version = cleaned(at + 1);
    m_selectedVersion = version;
    emit selectedVersionChanged(version);
    if (version.isEmpty())
        return;
    // The decoded file is labelled with this version, not with the last one the page chose.
    m_remoteData = true;
    m_fetch->load(cleaned(at + 3), cleaned(at + 2), version);
    if (m_fetch->ready())
        flash();
}
