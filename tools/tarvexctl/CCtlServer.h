#pragma once

#include "CXmlParser.h"
#include "SInternetConnection.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

class CCtlOutput;
class CCtlProgrammer;

// The update server as tarvexctl reaches it, through the program's HTTP client: files fetched, and the unit's
// catalogue read (the catalogue command, and the file a flash takes).
class CCtlServer
{
public:
    CCtlServer(CCtlOutput& out, CCtlProgrammer& programmer);

    // The server's base address (empty: none), the extra CA to trust, and how to reach the internet.
    void setUp(const QString& server, const QString& trustedCa, const SInternetConnection& connection);

    // Fetches one file of kind `kind` from the update server; the exit code. An answer longer than
    // `expectedSize` and a margin is refused (0: the client's own cap alone).
    int fetch(int kind, const QString& path, QByteArray* body, qint64 expectedSize = 0);
    // The row of the unit's catalogue for the file with this MD5, or with an empty MD5 the newest file (the
    // highest version) it lists; the exit code (NoSuchFirmware when the catalogue lists no such file, or gives
    // it no version a unit can be told).
    int catalogueFile(const QString& unitSerial, const QString& md5, CXmlParser::FileRow* row);

    int catalogue(const QStringList& words);

private:
    // Fetches and reads the catalogue of the unit with this serial text; the exit code, or the parser's result
    // (Read or NoProtocol) when it was read.
    int readCatalogue(const QString& unitSerial, CXmlParser* parser);

    CCtlOutput& m_out;
    CCtlProgrammer& m_programmer;
    QString m_server;
    QString m_trustedCa;
    SInternetConnection m_connection;
};
