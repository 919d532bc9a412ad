/*
 * Carries the unit's configuration record between the device (through CWebMerrow), the HTTP client
 * and the page. pageRequest() keeps the page's record and unit id, then acts on configStatus: 1
 * reads the record from the unit, 2 reads it and then uploads it, 3 fetches it from the server.
 * recordRead() and serverAnswered() finish these paths. The client's post data decides whether the
 * queued ".eeprom" request fetches or posts. stateChanged() turns device states into page
 * progress, and unitGone() clears the flags for a new unit.
 */
#include "CUnitConfiguration.h"

#include "CManageEeprom.h"
#include "CMyHttp.h"
#include "CWebMerrow.h"

CUnitConfiguration::CUnitConfiguration(CDeviceThread* device, CMyHttp* http, QObject* parent)
    : QObject(parent)
    , m_carrier(new CWebMerrow(device, this))
    , m_http(http)
{
    connect(m_carrier, &CWebMerrow::emitIsDataConfig, this, &CUnitConfiguration::recordRead);
    connect(m_carrier, &CWebMerrow::emitIsDataConfigStatus, this, &CUnitConfiguration::status);
    // The same device status goes both outward and into the progress mapping.
    connect(m_carrier, &CWebMerrow::emitIsDataConfigStatus, this, &CUnitConfiguration::stateChanged);
    connect(m_carrier, &CWebMerrow::emitSetFlashData, this, &CUnitConfiguration::flashData);
    connect(m_carrier, &CWebMerrow::emitDataError, this, &CUnitConfiguration::dataError);
    connect(m_carrier, &CWebMerrow::emitLogText, this, &CUnitConfiguration::log);
}

void CUnitConfiguration::readRecord()
{
    m_carrier->slotGetDataConfig();
}

void CUnitConfiguration::writeRecord(const QString& record)
{
    emit writing(record);
    m_carrier->slotSetDataConfig(record);
}

void CUnitConfiguration::pageRequest(const SJsonData& record, const QString& unitId)
{
    m_pageRequest = record;
    m_unitId = unitId;
    switch (record.configStatus) {
    case 1:
        readRecord();
        break;
    case 2:
        m_requestedByPage = true;
        readRecord();
        break;
    case 3:
        emit log(QStringLiteral("Get_json %1.eeprom").arg(unitId));
        m_requestedByPage = true;
        // A fetch: nothing of an earlier upload may turn it into a post.
        m_http->setPostData(unitId, QString());
        emit fileWanted(unitId);
        break;
    default:
        break;
    }
}

void CUnitConfiguration::recordRead(const QString& text)
{
    emit log(QStringLiteral("\n**data**: %1\n").arg(text));
    if (!text.isEmpty()) {
        QString md5 = text;
        // Example: "<ab12>" becomes "ab12".
        md5.remove(QLatin1Char('<')).remove(QLatin1Char('>'));
        m_pageRequest.md5 = md5;
        // Only the read-and-upload case posts. The post data is set before the file is asked for,
        // so the request picks PostEeprom when it goes.
        if (m_pageRequest.configStatus == 2) {
            m_http->setPostData(m_unitId, text);
            emit fileWanted(m_unitId);
        }
    }
    // The page gets its record back even when nothing was read.
    m_pageRequest.progress = 0;
    emit pageRecord(m_pageRequest);
}

void CUnitConfiguration::serverAnswered(int kind, const QString& text)
{
    // A post's answer carries no record to write.
    if (kind == CMyHttp::PostEeprom) {
        // Sent: a later fetch of the same file must not post it again.
        m_http->setPostData(m_unitId, QString());
        return;
    }
    emit log(QStringLiteral("__GetEeprom_ %1.eeprom").arg(text));
    if (!text.isEmpty()) {
        // The fetched record is written to the unit, and the Programming progress is reported
        // straight away.
        writeRecord(text);
        stateChanged(CManageEeprom::Programming);
    } else {
        // Nothing saved for this unit: nothing to write, and the page must not wait for it.
        emit log(QStringLiteral("no configuration saved for %1").arg(m_unitId));
        emit status(CManageEeprom::RecordRejected);
    }
}

void CUnitConfiguration::postProgress(int percent)
{
    // The page's request answered again, its record kept.
    SJsonData data = m_pageRequest;
    // Only request, status and progress change; the stored record's other fields, md5 included, go
    // back as they were.
    data.request = 10;
    data.configStatus = 2;
    data.progress = percent;
    emit pageRecord(data);
}

void CUnitConfiguration::stateChanged(int state)
{
    switch (state) {
    case CManageEeprom::Programming:
        // While the configuration is being flashed, progress runs from 5 to 10; otherwise from 0
        // to 100.
        emit progressEvent(m_flashingConfiguration ? 5 : 0);
        break;
    case CManageEeprom::Programmed:
        emit progressEvent(m_flashingConfiguration ? 10 : 100);
        break;
    // State 0 and a USB failure both start polling again.
    case 0:
    case CManageEeprom::UsbFailed:
        emit polling(true);
        break;
    default:
        break;
    }
}

void CUnitConfiguration::unitGone()
{
    m_requestedByPage = false;
    m_flashingConfiguration = false;
}
