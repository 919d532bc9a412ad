#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class CFirmwareCache;
class CMyHttp;
class CServerRequests;

// The firmware the next flash writes: asked of the server by its MD5 digest (or given whole by the remote
// service), checked against that digest and decoded into the records the engine writes. With a cache, a file
// kept there is taken instead of downloaded, and every download that passes its check is kept. One file at a
// time: a later request takes the place of one that waits, and a file that arrives after another was asked for
// is dropped. A file that fails its check leaves nothing to flash, and the next request first hears of it.
class CFirmwareFetch : public QObject
{
    Q_OBJECT

public:
    // What md5() holds after a file failed its check.
    static constexpr const char* CheckFailedMarker = "loadFirmwareOnRam() ERROR";

    CFirmwareFetch(CServerRequests* requests, CMyHttp* http, QObject* parent = nullptr);

    // Where downloads are looked for first and kept (not owned; none: every file is downloaded).
    void setCache(CFirmwareCache* cache) { m_cache = cache; }

    // The digest names the file on the server: only 32 hexadecimal digits go into its address. A digest refused
    // is told as the check's digest error.
    static bool isDigestText(const QString& text);
    static int digestError();

    // Asks for the file of `md5` made for unit `unitId`; `version` labels it once checked. `serverBase` only
    // names the address in the log. A file the cache holds is checked as a download is, from the event loop: the
    // request stays open until then.
    void fetch(const QString& unitId, const QString& md5, const QString& version, const QString& serverBase);
    // A file given whole, checked against `md5`.
    void load(const QString& body, const QString& md5, const QString& version);
    // A firmware file the server answered (the HTTP client's bytes), labelled `version`.
    void arrived(const QString& version);
    // The file held is not to be flashed (its version was refused): the next request downloads it again.
    void forget();
    // The earlier failure has been told; the next request starts clean.
    void clearFailure() { m_md5.clear(); }

    QString md5() const { return m_md5; }
    bool checkFailed() const { return m_md5 == QLatin1String(CheckFailedMarker); }
    bool requested() const { return m_requested; }
    bool ready() const { return m_ready; }
    QByteArray records() const { return m_records; }
    quint32 recordCount() const { return m_recordCount; }
    // The version given with the request that went last.
    QString downloadVersion() const { return m_downloadVersion; }

signals:
    void readyToFlash(const QString& version);
    // The file did not pass its check (a CFirmwareDecoder error code).
    void rejected(int error);
    // The download that was asked for failed; nothing is held.
    void downloadFailed();
    void log(const QString& text);

private:
    // `downloaded`: the server's answer, kept in the cache once it passed.
    template <typename Body> void check(const Body& body, const QString& version, bool downloaded = false);
    void keep(const QByteArray& body, const QString& version);

    CServerRequests* m_requests;
    CMyHttp* m_http;
    CFirmwareCache* m_cache = nullptr;
    // Every request counts (fetch and load): a file is wanted only while its request is the last. `m_answeredHere`
    // is the last one answered without the server (from the cache, or given whole); downloads asked before it are
    // dropped, whether they wait, are under way or fail.
    quint64 m_asked = 0;
    quint64 m_answeredHere = 0;
    QString m_md5;
    QString m_downloadVersion;
    bool m_requested = false;
    bool m_ready = false;
    QByteArray m_records;
    quint32 m_recordCount = 0;
};
