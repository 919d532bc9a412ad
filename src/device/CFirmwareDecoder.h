#pragma once

#include <QByteArray>
#include <QString>

// Turns a firmware file as the update server serves it into the 21-byte records the flashing engine
// writes, after checking it against the MD5 digest the page gave. Pure text work: no device, no network.
//
// The served text holds one record per line, ':' then 42 hex digits (21 bytes). Lines end in " |"
// (read as CR LF, 45 characters a record) or " /" (read as LF, 44 characters), and '+' stands for a blank.
class CFirmwareDecoder
{
public:
    enum Error {
        None = 0,
        NoContent = 31,      // nothing to hash: no record in the body
        DigestMismatch = 32, // the digest differs or is malformed
        RecordFormat = 33,   // a record holds something other than 21 hexadecimal bytes
    };

    struct Result
    {
        Error error = None;
        QByteArray records;   // recordCount * 21 bytes
        int recordCount = 0;
        QString digest;       // what was computed
        QString message;      // the log line for a failure
    };

    static constexpr int RecordSize = 21;

    // The body as the reply's bytes, each byte one Latin-1 character; the digest covers the UTF-8 form of
    // that text, in which a byte from 0x80 up counts as two.
    static Result decode(const QByteArray& body, const QString& expectedMd5);
    // The same for a body already read as text; a text of Latin-1 characters gives what its bytes give.
    static Result decode(const QString& body, const QString& expectedMd5);
};
