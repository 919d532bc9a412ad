/*
 * Fetches files from the update server through CMyHttp and reads a unit's firmware catalogue.
 * setUp must run before fetch: it stores the base address (always ending in a slash), the extra CA
 * and the connection settings. fetch refuses an empty or non-https address, then makes one request
 * and waits for it with CCtlWait. readCatalogue fetches firmware/all/SERIAL.xml and parses it.
 * catalogueFile picks the one row a flash takes, and catalogue prints every row. Callers treat any
 * readCatalogue result other than Read or NoProtocol as an exit code and return it.
 */
#include "CCtlServer.h"

#include "CCtlOutput.h"
#include "CCtlProgrammer.h"
#include "CCtlWait.h"
#include "CMyHttp.h"
#include "CtlExit.h"
#include "HexDigit.h"
#include "ServerAddress.h"
#include "Timing.h"
#include "VersionWord.h"

#include <QJsonArray>
#include <QJsonObject>

#include <optional>

CCtlServer::CCtlServer(CCtlOutput& out, CCtlProgrammer& programmer) : m_out(out), m_programmer(programmer) {}

void CCtlServer::setUp(const QString& server, const QString& trustedCa, const SInternetConnection& connection)
{
    m_server = server;
    if (!m_server.isEmpty() && !m_server.endsWith(QLatin1Char('/')))
        m_server += QLatin1Char('/');
    m_trustedCa = trustedCa;
    m_connection = connection;
}

int CCtlServer::fetch(int kind, const QString& path, QByteArray* body, qint64 expectedSize)
{
    if (m_server.isEmpty()) {
        m_out.error(QStringLiteral("no update server: give --server URL or set it in the settings"));
        return CtlExit::UsageError;
    }
    // Firmware for a unit comes over verified TLS only.
    if (!ServerAddress::isHttps(m_server)) {
        m_out.error(QStringLiteral("the update server must be an https address, not %1")
                        .arg(ServerAddress::forLog(QUrl(m_server))));
        return CtlExit::UsageError;
    }
    CMyHttp http;
    // Every redirect is declined, whatever its target, so only the configured https server is ever
    // read.
    http.setRedirectQuestion([](const QUrl&) { return false; });
    http.slotChangingInternetConnectionType(m_connection);
    http.slotSetDomain(m_server);
    http.setTrustedCa(m_trustedCa);
    bool ok = false;
    QString failure;
    const bool answered = CCtlWait::waitFor(
        [&](QObject* context, const CCtlWait::Done& done) {
            // Both handlers use context as their receiver, so they are disconnected when waitFor
            // returns and a late signal cannot write to body, ok or failure.
            QObject::connect(&http, &CMyHttp::emitHttpReceiveCompleted, context, [&, done](const QString&) {
                ok = true;
                *body = http.responseBytes();
                done();
            });
            QObject::connect(&http, &CMyHttp::emitHttpError, context, [&, done](int code, int, const QString& text) {
                // For example, text "timeout" with code 5 becomes "timeout (5)".
                failure = QStringLiteral("%1 (%2)").arg(text).arg(code);
                done();
            });
            http.setHttpGetVar(kind);
            // With an expectedSize of 0, only the client's own cap limits the answer.
            http.setAnswerSizeLimit(CMyHttp::answerLimitFor(expectedSize));
            http.httpRequest(path, m_connection.type);
        },
        // The client ends every request by its own deadline; this only guards against a client that never reports.
        2 * Timing::ms(Timing::Interval::HttpRequestDeadline));
    // ok stays false on the deadline, so the failure text "no answer" reaches the error below.
    if (!answered)
        failure = QStringLiteral("no answer");
    if (!ok) {
        m_out.error(QStringLiteral("download of %1 failed: %2").arg(path, failure));
        return CtlExit::NetworkFailed;
    }
    return CtlExit::Ok;
}

int CCtlServer::readCatalogue(const QString& unitSerial, CXmlParser* parser)
{
    QByteArray body;
    if (const int rc = fetch(CMyHttp::Xml, QStringLiteral("firmware/all/%1.xml").arg(unitSerial), &body))
        return rc;
    const int result = parser->parse(QString::fromUtf8(body), CXmlParser::UnitCatalogue);
    // An error document, or any error flagged by the parser, becomes NetworkFailed with the
    // parser's English text.
    if (result == CXmlParser::ErrorDocument || parser->hasError()) {
        m_out.error(QStringLiteral("the server answered: %1").arg(parser->errorTextEn()));
        return CtlExit::NetworkFailed;
    }
    return result;
}

int CCtlServer::catalogueFile(const QString& unitSerial, const QString& md5, CXmlParser::FileRow* chosen)
{
    CXmlParser parser;
    const int result = readCatalogue(unitSerial, &parser);
    // Any other value is an exit code from fetch or readCatalogue and is returned as it is.
    if (result != CXmlParser::Read && result != CXmlParser::NoProtocol)
        return result;
    // A catalogue without a protocol has no rows: none of its files can be flashed.
    const QString because = result == CXmlParser::NoProtocol
                                ? QStringLiteral(" (it names no protocol: none of its files can be flashed)")
                                : QString();
    if (md5.isEmpty()) {
        // The newest by version, not by place: "1.10" is newer than "1.9". A row whose version cannot be told
        // to a unit, or with no MD5 to fetch it by, is not a candidate.
        std::optional<quint32> newest;
        // mid(0, fileCount) keeps only the rows the parser counts, which may be fewer than files()
        // holds.
        for (const CXmlParser::FileRow& row : parser.files().mid(0, parser.fileCount())) {
            const std::optional<quint32> word = firmwareVersionWord(row.version);
            // A candidate needs a version that converts to a version word and an MD5 of exactly 32
            // hex digits. The strict > keeps the first-listed row among equal versions; for
            // example, rows "1.9" and then "1.10" choose "1.10".
            if (word && row.md5.size() == 32 && isHexText(row.md5) && (!newest || *word > *newest)) {
                newest = word;
                *chosen = row;
            }
        }
        if (!newest) {
            m_out.error(QStringLiteral("no such firmware: the catalogue of unit %1 lists no file to flash%2")
                            .arg(unitSerial, because));
            return CtlExit::NoSuchFirmware;
        }
        return CtlExit::Ok;
    }
    // With an MD5 given, the first row whose MD5 text matches exactly is the one taken; the
    // comparison is case-sensitive.
    for (const CXmlParser::FileRow& row : parser.files().mid(0, parser.fileCount())) {
        if (row.md5 != md5)
            continue;
        // A matching row with an unusable version ends the search with NoSuchFirmware; later rows
        // with the same MD5 are not tried.
        if (!firmwareVersionWord(row.version)) {
            m_out.error(QStringLiteral("no such firmware: the catalogue of unit %1 gives the file with MD5 %2 the "
                                       "version \"%3\", which is not a version such as 1.08")
                            .arg(unitSerial, md5, row.version));
            return CtlExit::NoSuchFirmware;
        }
        *chosen = row;
        return CtlExit::Ok;
    }
    m_out.error(QStringLiteral("no such firmware: the catalogue of unit %1 lists no file with MD5 %2%3")
                    .arg(unitSerial, md5, because));
    return CtlExit::NoSuchFirmware;
}

int CCtlServer::catalogue(const QStringList& words)
{
    if (!words.isEmpty())
        return m_out.usage(QStringLiteral("catalogue: unexpected argument %1").arg(words.first()));
    CCtlProgrammer::Probe found;
    if (const int rc = m_programmer.requireUnit(&found))
        return rc;
    // The unit's serial goes into the document before the download, so it is there even when the
    // fetch fails.
    m_out.insert(QStringLiteral("unit"), found.unit.serialText);
    CXmlParser parser;
    const int result = readCatalogue(found.unit.serialText, &parser);
    if (result != CXmlParser::Read && result != CXmlParser::NoProtocol)
        return result;
    const QString line = QStringLiteral("%1  %2  %3  %4");
    // Negative field widths left-align: version is padded to 8 columns and date to 10, while size
    // is right-aligned in 8.
    m_out.report(line.arg(QStringLiteral("version"), -8).arg(QStringLiteral("date"), -10).arg(QStringLiteral("size"), 8)
                     .arg(QStringLiteral("md5")));
    QJsonArray files;
    for (int i = 0; i < parser.fileCount(); ++i) {
        const CXmlParser::FileRow& row = parser.files().at(i);
        // Rows without an MD5 are left out of both the printed table and the JSON list.
        if (row.md5.isEmpty())
            continue;
        m_out.report(line.arg(row.version, -8).arg(row.date, -10).arg(row.size, 8).arg(row.md5));
        files.append(QJsonObject{{QStringLiteral("version"), row.version},
                                 {QStringLiteral("date"), row.date},
                                 {QStringLiteral("size"), row.size},
                                 {QStringLiteral("md5"), row.md5}});
    }
    m_out.insert(QStringLiteral("files"), files);
    m_out.insert(QStringLiteral("flashable"), result != CXmlParser::NoProtocol);
    // A catalogue without a protocol still exits Ok with its files listed; flashable is false, and
    // the reason goes to standard error and into the document.
    if (result == CXmlParser::NoProtocol)
        m_out.error(QStringLiteral("the catalogue names no protocol: none of its files can be flashed"));
    if (files.isEmpty())
        m_out.report(QStringLiteral("(no firmware files)"));
    return CtlExit::Ok;
}
