#include "CFirmwareFetch.h"

#include "CFirmwareDecoder.h"
#include "CMyHttp.h"
#include "CServerRequests.h"
#include "HexDigit.h"

namespace {
const QString kFirmwareKey = QStringLiteral("firmware");
}

CFirmwareFetch::CFirmwareFetch(CServerRequests* requests, CMyHttp* http, QObject* parent)
    : QObject(parent)
    , m_requests(requests)
    , m_http(http)
{
}

bool CFirmwareFetch::isDigestText(const QString& text)
{
    return text.size() == 32 && isHexText(text);
}

int CFirmwareFetch::digestError()
{
    return CFirmwareDecoder::DigestMismatch;
}

void CFirmwareFetch::fetch(const QString& unitId, const QString& md5, const QString& version, const QString& serverBase)
{
    m_requested = true;
    m_ready = false;
    // The client answers one request at a time: a firmware request waits for the one under way instead of
    // cutting it off (a later one takes its place), and the digest it is checked against changes only when it
    // goes.
    CServerRequests::Request request;
    request.key = kFirmwareKey;
    request.path = QStringLiteral("firmware/") + unitId + QStringLiteral("/") + md5 + QStringLiteral(".bin");
    request.onSend = [this, md5, version, serverBase](QString& path) {
        m_md5 = md5;
        m_downloadVersion = version;
        emit log(QStringLiteral("link=%1%2").arg(serverBase, path));
        return int(CMyHttp::Bin);
    };
    request.done = [this, version](int, const QString&) { arrived(version); };
    request.failed = [this](int, int, int, const QString&) {
        // Only the download a flash waits for fails it.
        if (!m_requested)
            return;
        // Over: the next start asks for the file again, and nothing flashes unasked when some later file arrives.
        m_requested = false;
        m_md5.clear();
        emit downloadFailed();
    };
    m_requests->send(std::move(request));
}

void CFirmwareFetch::arrived(const QString& version)
{
    // A file asked for later waits for the client: this one is no longer wanted.
    if (m_requests->waiting(kFirmwareKey)) {
        emit log(QStringLiteral("firmware %1 dropped: another file was asked for since").arg(m_md5));
        return;
    }
    // The reply's own bytes: the text form would read them through another encoding.
    check(m_http->responseBytes(), version);
}

void CFirmwareFetch::load(const QString& body, const QString& md5, const QString& version)
{
    m_md5 = md5;
    check(body, version);
}

template <typename Body> void CFirmwareFetch::check(const Body& body, const QString& version)
{
    const CFirmwareDecoder::Result result = CFirmwareDecoder::decode(body, m_md5);
    // Whatever was held before is not what was asked for now: a failed check leaves nothing to flash.
    m_records.clear();
    m_recordCount = 0;
    m_ready = false;
    m_requested = false;
    if (result.error != CFirmwareDecoder::None) {
        emit log(result.message);
        m_md5 = QString::fromLatin1(CheckFailedMarker);
        emit rejected(result.error);
        return;
    }
    m_records = result.records;
    m_recordCount = quint32(result.recordCount);
    m_ready = true;
    emit log(QStringLiteral("loadFirmwareOnRam OK"));
    emit readyToFlash(version);
}

void CFirmwareFetch::forget()
{
    m_ready = false;
    m_md5.clear();
    m_records.clear();
    m_recordCount = 0;
}
