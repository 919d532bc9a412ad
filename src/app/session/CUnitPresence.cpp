#include "CUnitPresence.h"

#include "CMyHttp.h"
#include "CUnitConfiguration.h"
#include "CUnitLink.h"
#include "CXmlParser.h"
#include "PageEvents.h"
#include "Timing.h"

#include <QTimer>

using namespace PageEvents;

CUnitPresence::CUnitPresence(CUnitLink* unit, CMyHttp* http, CUnitConfiguration* config, CXmlParser* catalogue,
                             QObject* parent)
    : QObject(parent)
    , m_unit(unit)
    , m_http(http)
    , m_config(config)
    , m_catalogue(catalogue)
    , m_identifyRetry(new QTimer(this))
{
    // One pending retry at a time: armed again rather than stacked.
    m_identifyRetry->setSingleShot(true);
    m_identifyRetry->setInterval(Timing::ms(Timing::Interval::RequestRetry));
    connect(m_identifyRetry, &QTimer::timeout, this, [this] {
        if (!m_unit->identity().valid && m_lastReport.unitStatusBit0 && !m_unit->busy())
            m_unit->readIdentity(); // identifies the unit once read
        else
            identify();
    });
    connect(m_unit, &CUnitLink::identityRead, this, &CUnitPresence::identify);
    connect(m_unit, &CUnitLink::deviceLost, this, &CUnitPresence::lost);
}

void CUnitPresence::report(const STarvexUpdaterInfo& info)
{
    m_lastReport = info;
    const bool unitConnected = info.unitStatusBit0;

    if (unitConnected) {
        emit this->unitConnected();
        // Not while a flash holds the programmer: the identity read would wait for it. The first report after
        // the flash reads it.
        if (!m_identified && !m_unit->busy()) {
            m_unit->setUpdaterMode(false);
            if (m_unit->hasProgrammer() && info.infoResult > 0) {
                m_http->setServiceNumber(info.serialText);
                emit serviceNumber(info.serialText);
            }
            if (info.unitStatusBit7)
                emit selfUpdate(1);
            // The unit is identified once read.
            m_unit->readIdentity();
        }
        m_present = true;
    } else {
        // Whatever was read from the unit that went is no longer true of the next one, identified or not.
        m_unit->forgetIdentity();
        m_present = false;
        emit unitLeft(m_identified);
        if (m_identified)
            emit pageJson(PageEvents::event(m_config->flashingConfiguration() ? ConfigurationProgress : FirmwareProgress, 0));
        if (m_identified || !m_firstReportSeen) {
            m_firstReportSeen = true;
            if (m_lastHttpError > 0 && m_lastHttpError != 500) {
                m_http->setHttpGetVar(CMyHttp::None);
                emit log(QStringLiteral("refresh http->setHttpGetVar=0, httpErrorCode=%1").arg(m_lastHttpError));
            }
            m_catalogue->clear();
            m_identified = false;
            m_present = false;
            m_config->unitGone();
            emit unitForgotten(info.unitStatusBit4);
            sendFrontEndInfo(SExeFrontEndInfo::SerialValid | SExeFrontEndInfo::SignatureValid, QString(), QString());
        }
    }

    m_notUnpluggedSinceFlash = info.unitStatusBit3;

    if (m_unit->hasProgrammer())
        return;
    if (info.infoResult > 0) {
        emit pageJson(PageEvents::event(ProgrammerFirmware, 0, info.firmwareText));
        m_unit->programmerReported(info.infoByte, info.remoteStarterMode);
        emit unitPower(1);
        m_lossReported = false;
        m_unit->setProgrammerFound(true);
        m_openError = 0;
        m_http->setServiceNumber(info.serialText);
        emit serviceNumber(info.serialText);
        emit programmerFound(info.firmwareText, info.serialText);
        emit usbPlugged(1);
        emit updateStatus(1, 1);
    } else if (CUnitLink::isProgrammerIdentity(m_unit->identity().identifier) && unitConnected) {
        // The unit in front of the programmer is its own updater: the programmer is there.
        m_http->setServiceNumber(m_unitIdText);
        emit serviceNumber(info.serialText);
        m_lossReported = false;
        m_unit->setProgrammerFound(true);
        emit programmerFound(QString(), info.serialText);
        emit usbPlugged(1);
        emit updateStatus(1, 1);
    }
}

void CUnitPresence::usbError(int code)
{
    m_openError = code < 0 ? code : 0;
    lost();
}

void CUnitPresence::lost()
{
    if (!m_lossReported) {
        emit usbPlugged(0);
        m_lossReported = true;
        emit updateStatus(1, 0);
    }
    m_unit->setProgrammerFound(false);
    emit programmerLost();
}

void CUnitPresence::identify()
{
    // Only for the unit the latest report still shows.
    if (!m_lastReport.unitStatusBit0 || m_identified || m_unit->busy())
        return;
    // Only what was read from the unit in front of the programmer identifies it: a read that failed or found no
    // identity is tried again, and meanwhile the page hears of no unit.
    if (!m_unit->identity().valid) {
        m_identifyRetry->start();
        return;
    }
    // The unit is identified once the HTTP client is idle. The poll reports changes only, so no later report
    // would try again: this does, once a second, until the client is free.
    if (m_http->getHttpGetVar() != CMyHttp::None) {
        m_identifyRetry->start();
        return;
    }
    m_unitIdText = m_unit->identity().serialText;
    m_identified = true;
    emit identified();
    sendFrontEndInfo(SExeFrontEndInfo::VersionValid | SExeFrontEndInfo::SerialValid | SExeFrontEndInfo::SignatureValid,
                     m_unit->identity().firmwareVersion, m_unitIdText);
}

void CUnitPresence::sendFrontEndInfo(quint32 code, const QString& version, const QString& serial)
{
    m_frontEndInfo.code = code;
    m_frontEndInfo.version = version;
    m_frontEndInfo.serial = serial;
    m_frontEndInfo.signature = CUnitLink::signature(m_lastReport.serialText, m_unitIdText, m_lastReport.unitStatusBit7);
    emit frontEndInfo(&m_frontEndInfo);
}
