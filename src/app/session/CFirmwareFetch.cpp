#include "CFirmwareFetch.h"

#include "CFirmwareCache.h"
#include "CFirmwareDecoder.h"
#include "CMyHttp.h"
#include "CServerRequests.h"
#include "HexDigit.h"

#include <type_traits>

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
    const quint64 asked = ++m_asked;
    if (m_cache && isDigestText(md5)) {
        bool corrupt = false;
        std::optional<CFirmwareCache::Hit> hit = m_cache->take(md5, &corrupt);
        if (corrupt)
            emit log(QStringLiteral("firmware %1 in the cache failed its check and was deleted: downloading it").arg(md5));
        if (hit) {
            m_answeredHere = asked;
            m_md5 = md5;
            m_downloadVersion = version;
            emit log(QStringLiteral("firmware %1 taken from the cache").arg(md5));
            // Checked from the event loop, as a download is: whoever asked hears of it after this returns.
            QMetaObject::invokeMethod(
                this,
                [this, asked, md5, version, body = std::move(hit->body)] {
                    if (asked != m_asked)
                        return; // a later request took its place
                    m_md5 = md5;
                    check(body, version);
                },
                Qt::QueuedConnection);
            return;
        }
    }
    // The client answers one request at a time: a firmware request waits for the one under way instead of
    // cutting it off (a later one takes its place), and the digest it is checked against changes only when it
    // goes.
    CServerRequests::Request request;
    request.key = kFirmwareKey;
    request.path = QStringLiteral("firmware/") + unitId + QStringLiteral("/") + md5 + QStringLiteral(".bin");
    request.onSend = [this, asked, md5, version, serverBase](QString& path) {
        // A file given since without the server is the one wanted: this request does not go.
        if (m_answeredHere > asked)
            return int(CMyHttp::None);
        m_md5 = md5;
        m_downloadVersion = version;
        emit log(QStringLiteral("link=%1%2").arg(serverBase, path));
        return int(CMyHttp::Bin);
    };
    request.done = [this, asked, md5, version](int, const QString&) {
        if (m_answeredHere > asked) {
            emit log(QStringLiteral("firmware %1 dropped: another file was given since").arg(md5));
            return;
        }
        arrived(version);
    };
    request.failed = [this, asked](int, int, int, const QString&) {
        // Only the download a flash waits for fails it.
        if (!m_requested || m_answeredHere > asked)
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
    check(m_http->responseBytes(), version, true);
}

void CFirmwareFetch::load(const QString& body, const QString& md5, const QString& version)
{
    // A file asked for before (from the server or the cache) is no longer wanted.
    m_answeredHere = ++m_asked;
    m_md5 = md5;
    check(body, version);
}

void CFirmwareFetch::keep(const QByteArray& body, const QString& version)
{
    QString error;
    if (!m_cache->store(m_md5, body, version, &error))
        emit log(QStringLiteral("firmware %1 not kept in the cache: %2").arg(m_md5, error));
}

template <typename Body> void CFirmwareFetch::check(const Body& body, const QString& version, bool downloaded)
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
    // Kept before anyone hears of it: whoever asks for it again next finds it.
    if constexpr (std::is_same_v<Body, QByteArray>) {
        if (downloaded && m_cache)
            keep(body, version);
    }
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
