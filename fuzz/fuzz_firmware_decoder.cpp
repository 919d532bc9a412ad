// The firmware body as the update server serves it, through both entries of the decoder. Each result is
// compared with a plain reading of the same rules (string replaces, one record at a time), which the decoder's
// table-driven and sixteen-bytes-at-a-time passes must match exactly.
//
// Input: one flag byte, then the body. Flag bit 0: the expected digest is the one the body hashes to (so the
// records are read), otherwise the next 32 bytes are taken as the expected digest. Flag bit 1: the body goes
// in as text read as UTF-8 (characters beyond Latin-1 take the text road), otherwise as the reply's bytes.
#include "CFirmwareDecoder.h"
#include "FuzzSupport.h"

#include <QCryptographicHash>

namespace {

struct Expected
{
    CFirmwareDecoder::Error error = CFirmwareDecoder::None;
    QByteArray records;
    int recordCount = 0;
    QString digest;
    int badRecord = -1;
};

int hexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

bool isLowerHexDigest(const QString& text)
{
    if (text.size() != 32)
        return false;
    for (const QChar c : text) {
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')))
            return false;
    }
    return true;
}

// The rules, read the slow way: " |" lines are CR LF, " /" lines LF (a '+' being a blank), anything else is
// taken as served; the digest covers the first records * recordLength bytes of the text's UTF-8 form, and
// record r is ':' and 42 hex digits at character r * recordLength.
Expected reference(const QString& body, const QString& expectedMd5)
{
    Expected e;
    QString text = body;
    int recordLength = 45;
    if (body.contains(QLatin1String(" |"))) {
        text.replace(QLatin1Char('+'), QLatin1Char(' ')).replace(QLatin1String(" |"), QLatin1String("\r\n"));
    } else if (body.contains(QLatin1String(" /"))) {
        text.replace(QLatin1Char('+'), QLatin1Char(' ')).replace(QLatin1String(" /"), QLatin1String("\n"));
        recordLength = 44;
    }
    const qsizetype count = body.count(QLatin1Char(':'));
    const QByteArray hashed = text.toUtf8().left(count * recordLength);
    e.digest = QString::fromLatin1(QCryptographicHash::hash(hashed, QCryptographicHash::Md5).toHex());
    if (hashed.isEmpty()) {
        e.error = CFirmwareDecoder::NoContent;
        return e;
    }
    if (!isLowerHexDigest(expectedMd5) || expectedMd5 != e.digest) {
        e.error = CFirmwareDecoder::DigestMismatch;
        return e;
    }
    QByteArray records;
    for (qsizetype r = 0; r < count; ++r) {
        const qsizetype at = r * recordLength + 1;
        bool good = at + 2 * CFirmwareDecoder::RecordSize <= text.size();
        for (int i = 0; good && i < CFirmwareDecoder::RecordSize; ++i) {
            const int high = hexValue(text.at(at + 2 * i));
            const int low = hexValue(text.at(at + 2 * i + 1));
            good = high >= 0 && low >= 0;
            records += char(good ? high << 4 | low : 0);
        }
        if (!good) {
            e.error = CFirmwareDecoder::RecordFormat;
            e.badRecord = int(r);
            return e;
        }
    }
    e.records = records;
    e.recordCount = int(count);
    return e;
}

void compare(const CFirmwareDecoder::Result& got, const Expected& want, const QString& body)
{
    const QString what = QStringLiteral("body (%1 chars): %2\ngot error %3 digest %4 count %5 message %6\nwant error %7 "
                                        "digest %8 count %9")
                             .arg(body.size())
                             .arg(body.left(300), QString::number(got.error), got.digest)
                             .arg(got.recordCount)
                             .arg(got.message, QString::number(want.error), want.digest)
                             .arg(want.recordCount);
    FUZZ_CHECK(got.error == want.error, what);
    FUZZ_CHECK(got.digest == want.digest, what);
    FUZZ_CHECK(got.recordCount == want.recordCount, what);
    FUZZ_CHECK(got.records == want.records, what);
    FUZZ_CHECK(got.records.size() == qsizetype(got.recordCount) * CFirmwareDecoder::RecordSize, what);
    FUZZ_CHECK((got.error == CFirmwareDecoder::None) == got.message.isEmpty(), what);
    if (want.badRecord >= 0)
        FUZZ_CHECK(got.message.contains(QStringLiteral("record %1 ").arg(want.badRecord)), what);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t flags = data[0];
    QByteArray rest(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    const bool digestFromBody = flags & 1;
    const bool asText = flags & 2;

    QString expectedMd5;
    if (!digestFromBody) {
        expectedMd5 = QString::fromLatin1(rest.left(32));
        rest.remove(0, 32);
    }
    const QString body = asText ? QString::fromUtf8(rest) : QString::fromLatin1(rest);
    if (digestFromBody)
        expectedMd5 = reference(body, QString()).digest;

    const Expected want = reference(body, expectedMd5);
    compare(asText ? CFirmwareDecoder::decode(body, expectedMd5) : CFirmwareDecoder::decode(rest, expectedMd5), want,
            body);
    return 0;
}
