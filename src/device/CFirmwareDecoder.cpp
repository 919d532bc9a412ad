#include "CFirmwareDecoder.h"

#include "HexDigit.h"

#include <QByteArrayView>
#include <QCryptographicHash>
#include <QStringView>
#include <QtAlgorithms>

#include <algorithm>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The body is served in one of three shapes, told apart by the original text: lines ending in " |" (a
// blank may be written '+') stand for CR LF, lines ending in " /" for LF, and anything else is taken
// as it is. The digest covers the first recordCount * recordLength bytes of the UTF-8 form of the
// converted text, and record r starts at character r * recordLength of it.
//
// The bytes are worked in one pass: the converted text is written into one buffer of the body's size (a
// line end never grows) while the ':' are counted, the digest is taken over its prefix in place, and the
// records are read from that buffer. Each step has a byte-by-byte form driven by a 256-entry table, and
// where SSE2 is at hand a form that does sixteen bytes at a time; the byte form does the ends that a
// block cannot cover, and all of it on other processors. Bytes from 0x80 up are rare and take the exact
// road: their UTF-8 form is two bytes, so the hashed prefix is re-encoded before hashing.

namespace {

enum class LineEnds
{
    AsServed,
    CrLf,
    Lf
};

// What the conversion pass needs to know of a character.
enum : quint8
{
    Colon = 0x01,
    Blank = 0x02,
    High = 0x80
};
// A table entry for anything that is not a hex digit; a digit's value fits in the low four bits.
constexpr quint8 NotHex = 0x10;

struct Tables
{
    quint8 kind[256];
    quint8 hex[256];
};

const Tables& tables()
{
    static const Tables t = [] {
        Tables t{};
        for (int c = 0; c < 256; ++c) {
            const int value = hexDigitValue(QChar(char16_t(c)));
            t.hex[c] = value < 0 ? NotHex : quint8(value);
            t.kind[c] = quint8((c == ':' ? Colon : 0) | (c == '+' || c == ' ' ? Blank : 0) | (c >= 0x80 ? High : 0));
        }
        return t;
    }();
    return t;
}

inline quint8 kindOf(const quint8* kind, uchar c)
{
    return kind[c];
}
inline quint8 kindOf(const quint8* kind, char16_t c)
{
    return c < 256 ? kind[c] : 0;
}
inline quint8 hexOf(const quint8* hex, uchar c)
{
    return hex[c];
}
inline quint8 hexOf(const quint8* hex, char16_t c)
{
    return c < 256 ? hex[c] : NotHex;
}

struct Pass
{
    qsizetype size = 0;   // characters of the converted text
    qsizetype colons = 0; // records
    bool high = false;    // a character from 0x80 up
};

struct Counts
{
    qsizetype colons = 0;
    unsigned flags = 0; // the kinds seen, or-ed
};

#if defined(__SSE2__)
// The same work sixteen bytes at a time, for the blocks [k, k + 16) that have a byte on either side
// (1 <= k, k + 17 <= n); each output byte depends only on its input byte and the two around it. The
// ':' are counted in byte lanes, emptied before any lane can pass 255.
template <LineEnds Ends>
qsizetype convertBlocks(const uchar* in, qsizetype n, qsizetype& k, uchar* out, qsizetype j, Counts& counts)
{
    const auto load = [](const uchar* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
    const auto select = [](__m128i mask, __m128i yes, __m128i no) {
        return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
    };
    const __m128i colon = _mm_set1_epi8(':');
    const __m128i plus = _mm_set1_epi8('+');
    const __m128i blank = _mm_set1_epi8(' ');
    const __m128i mark = _mm_set1_epi8(Ends == LineEnds::CrLf ? '|' : '/');
    const __m128i lineEnd = _mm_set1_epi8(Ends == LineEnds::CrLf ? '\r' : '\n');
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i index = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    __m128i high = _mm_setzero_si128();
    while (k + 17 <= n) {
        __m128i lanes = _mm_setzero_si128();
        for (int b = 0; b < 255 && k + 17 <= n; ++b) {
            const __m128i v = load(in + k);
            const __m128i prev = load(in + k - 1);
            const __m128i next = load(in + k + 1);
            const __m128i colons = _mm_cmpeq_epi8(v, colon);
            high = _mm_or_si128(high, v);
            const __m128i isPlus = _mm_cmpeq_epi8(v, plus);
            const __m128i isBlank = _mm_or_si128(isPlus, _mm_cmpeq_epi8(v, blank));
            const __m128i ends = _mm_and_si128(isBlank, _mm_cmpeq_epi8(next, mark));
            const __m128i afterBlank = _mm_or_si128(_mm_cmpeq_epi8(prev, plus), _mm_cmpeq_epi8(prev, blank));
            const __m128i marks = _mm_and_si128(afterBlank, _mm_cmpeq_epi8(v, mark));
            const __m128i text = select(ends, lineEnd, select(isPlus, blank, v));
            if constexpr (Ends == LineEnds::CrLf) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), select(marks, lf, text));
                lanes = _mm_sub_epi8(lanes, colons);
                j += 16;
                k += 16;
            } else {
                // The output only falls behind the input, so a whole block always fits. A mark is dropped
                // by keeping the block up to it and going on right after it.
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), text);
                const int dropped = _mm_movemask_epi8(marks);
                if (dropped == 0) {
                    lanes = _mm_sub_epi8(lanes, colons);
                    j += 16;
                    k += 16;
                } else {
                    const int at = qCountTrailingZeroBits(unsigned(dropped));
                    const __m128i before = _mm_cmplt_epi8(index, _mm_set1_epi8(char(at)));
                    lanes = _mm_sub_epi8(lanes, _mm_and_si128(colons, before));
                    j += at;
                    k += at + 1;
                }
            }
        }
        const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
        counts.colons += _mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums));
    }
    if (_mm_movemask_epi8(high) != 0)
        counts.flags |= High;
    return j;
}

// Counts the ':' and sees any byte from 0x80 up in the blocks [k, k + 16) with k + 16 <= n.
void scanBlocks(const uchar* in, qsizetype n, qsizetype& k, Counts& counts)
{
    const __m128i colon = _mm_set1_epi8(':');
    __m128i high = _mm_setzero_si128();
    while (k + 16 <= n) {
        __m128i lanes = _mm_setzero_si128();
        for (int b = 0; b < 255 && k + 16 <= n; ++b, k += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + k));
            lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(v, colon));
            high = _mm_or_si128(high, v);
        }
        const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
        counts.colons += _mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums));
    }
    if (_mm_movemask_epi8(high) != 0)
        counts.flags |= High;
}
#endif

// Counts the records of a text taken as it is served.
template <typename Ch> Pass scan(const Ch* in, qsizetype n)
{
    Counts counts;
    qsizetype k = 0;
#if defined(__SSE2__)
    if constexpr (std::is_same_v<Ch, uchar>)
        scanBlocks(in, n, k, counts);
#endif
    const quint8* kind = tables().kind;
    for (; k < n; ++k) {
        const quint8 kc = kindOf(kind, in[k]);
        counts.colons += kc & Colon;
        counts.flags |= kc;
    }
    return {n, counts.colons, (counts.flags & High) != 0};
}

// Writes the characters [from, to) of the converted text into out + j, and returns the new end. '+' reads
// as a blank, and a blank before the mark ('|' or '/') becomes the line end: CR and LF in place of the
// two, or one LF. Neither " |" nor " /" can overlap itself, so this position-by-position rule gives what
// a replace from left to right gives.
template <LineEnds Ends, typename Ch>
qsizetype convertRange(const Ch* in, qsizetype n, qsizetype from, qsizetype to, Ch* out, qsizetype j, Counts& counts)
{
    constexpr Ch mark = Ends == LineEnds::CrLf ? Ch('|') : Ch('/');
    const quint8* kind = tables().kind;
    for (qsizetype k = from; k < to; ++k) {
        const Ch c = in[k];
        const quint8 kc = kindOf(kind, c);
        counts.colons += kc & Colon;
        counts.flags |= kc;
        if (kc & Blank) {
            out[j++] = k + 1 < n && in[k + 1] == mark ? Ch(Ends == LineEnds::CrLf ? '\r' : '\n') : Ch(' ');
        } else if (c == mark && k > 0 && (kindOf(kind, in[k - 1]) & Blank)) {
            if constexpr (Ends == LineEnds::CrLf)
                out[j++] = Ch('\n');
        } else {
            out[j++] = c;
        }
    }
    return j;
}

// Writes the converted text into `out` (room for n characters: a line end never grows) and counts the
// records.
template <LineEnds Ends, typename Ch> Pass convert(const Ch* in, qsizetype n, Ch* out)
{
    Counts counts;
    qsizetype k = 0;
    qsizetype j = 0;
#if defined(__SSE2__)
    if constexpr (std::is_same_v<Ch, uchar>) {
        if (n >= 17) {
            j = convertRange<Ends>(in, n, 0, 1, out, j, counts);
            k = 1;
            j = convertBlocks<Ends>(in, n, k, out, j, counts);
        }
    }
#endif
    j = convertRange<Ends>(in, n, k, n, out, j, counts);
    return {j, counts.colons, (counts.flags & High) != 0};
}

// Whether the text holds a blank right before `mark`. Both marks are looked for in the original text:
// "+|" alone does not make a " |" body.
bool hasLineEnd(QByteArrayView body, char mark)
{
    const char* begin = body.data();
    const char* end = begin + body.size();
    for (const char* p = begin; p < end; ++p) {
        p = static_cast<const char*>(std::memchr(p, mark, size_t(end - p)));
        if (!p)
            return false;
        if (p > begin && p[-1] == ' ')
            return true;
    }
    return false;
}

LineEnds lineEndsOf(QByteArrayView body)
{
    if (hasLineEnd(body, '|'))
        return LineEnds::CrLf;
    if (hasLineEnd(body, '/'))
        return LineEnds::Lf;
    return LineEnds::AsServed;
}

LineEnds lineEndsOf(QStringView body)
{
    if (body.contains(QLatin1String(" |")))
        return LineEnds::CrLf;
    if (body.contains(QLatin1String(" /")))
        return LineEnds::Lf;
    return LineEnds::AsServed;
}

int recordLengthOf(LineEnds ends)
{
    return ends == LineEnds::Lf ? 44 : 45;
}

#if defined(__SSE2__)
// Reads the 42 digits at p (48 readable bytes) into 21 bytes at dst, writing 24: the three after belong to
// the next record. False when one of the 42 is no hex digit.
inline bool readRecordBlocks(const uchar* p, char* dst)
{
    const auto inRange = [](__m128i v, char low, char high) {
        return _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(char(low - 1))),
                             _mm_cmplt_epi8(v, _mm_set1_epi8(char(high + 1))));
    };
    // Sixteen digits to eight bytes (in 16-bit lanes), and a mask of the lanes that hold no hex digit.
    const auto decode = [&](const uchar* at, int& bad) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        const __m128i isDigit = inRange(v, '0', '9');
        const __m128i lower = _mm_or_si128(v, _mm_set1_epi8(0x20));
        const __m128i isLetter = inRange(lower, 'a', 'f');
        bad = ~_mm_movemask_epi8(_mm_or_si128(isDigit, isLetter)) & 0xFFFF;
        const __m128i values = _mm_or_si128(_mm_and_si128(isDigit, _mm_sub_epi8(v, _mm_set1_epi8('0'))),
                                            _mm_andnot_si128(isDigit, _mm_sub_epi8(lower, _mm_set1_epi8('a' - 10))));
        return _mm_or_si128(_mm_slli_epi16(_mm_and_si128(values, _mm_set1_epi16(0x00FF)), 4),
                            _mm_srli_epi16(values, 8));
    };
    int bad0, bad1, bad2;
    const __m128i first = decode(p, bad0);
    const __m128i second = decode(p + 16, bad1);
    const __m128i third = decode(p + 32, bad2);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_packus_epi16(first, second));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + 16), _mm_packus_epi16(third, third));
    return (bad0 | bad1 | (bad2 & 0x3FF)) == 0;
}
#endif

// Reads the records of the converted text into `out`. Record r is ':' and 42 hex digits at character
// r * recordLength; one that runs past the end of the text is malformed. Returns the first malformed
// record, or -1.
template <typename Ch>
qsizetype readRecords(const Ch* text, qsizetype size, qsizetype count, int recordLength, QByteArray& out)
{
    constexpr int Digits = 2 * CFirmwareDecoder::RecordSize;
    const qsizetype inside = size > Digits ? (size - Digits - 1) / recordLength + 1 : 0;
    const qsizetype readable = std::min(count, inside);
    out = QByteArray(readable * CFirmwareDecoder::RecordSize, Qt::Uninitialized);
    char* dst = out.data();
    qsizetype r = 0;
#if defined(__SSE2__)
    // All but the last readable record have 48 bytes to read and three bytes to spare after them.
    if constexpr (std::is_same_v<Ch, uchar>) {
        for (; r + 1 < readable; ++r, dst += CFirmwareDecoder::RecordSize) {
            if (!readRecordBlocks(text + r * recordLength + 1, dst))
                return r;
        }
    }
#endif
    const quint8* hex = tables().hex;
    for (; r < readable; ++r, dst += CFirmwareDecoder::RecordSize) {
        const Ch* p = text + r * recordLength + 1;
        unsigned bad = 0;
        for (int i = 0; i < CFirmwareDecoder::RecordSize; ++i) {
            const unsigned high = hexOf(hex, p[2 * i]);
            const unsigned low = hexOf(hex, p[2 * i + 1]);
            bad |= high | low;
            dst[i] = char(high << 4 | low);
        }
        if (bad & NotHex)
            return r;
    }
    return readable < count ? readable : -1;
}

// The first `length` bytes of the UTF-8 form of a Latin-1 text.
QByteArray utf8Prefix(const uchar* text, qsizetype size, qsizetype length)
{
    QByteArray utf8(std::min(length, 2 * size) + 1, Qt::Uninitialized);
    uchar* out = reinterpret_cast<uchar*>(utf8.data());
    qsizetype j = 0;
    for (qsizetype i = 0; i < size && j < length; ++i) {
        const uchar c = text[i];
        if (c < 0x80) {
            out[j++] = c;
        } else {
            out[j++] = uchar(0xC0 | c >> 6);
            out[j++] = uchar(0x80 | (c & 0x3F));
        }
    }
    utf8.truncate(std::min(j, length));
    return utf8;
}

QString md5Of(QByteArrayView bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

bool isLowerHexDigest(const QString& text)
{
    if (text.size() != 32)
        return false;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f')))
            return false;
    }
    return true;
}

// Reports what the digest says, or else reads the records. `head` gives the body's first characters for
// the log.
template <typename Ch, typename Head>
void finish(CFirmwareDecoder::Result& result, const Ch* text, const Pass& pass, int recordLength, qsizetype hashed,
            const QString& expectedMd5, Head head)
{
    if (hashed == 0) {
        result.error = CFirmwareDecoder::NoContent;
        result.message = QStringLiteral("ERROR: md5 received %1, but no content %2").arg(expectedMd5, head());
        return;
    }
    if (!isLowerHexDigest(expectedMd5) || result.digest != expectedMd5) {
        result.error = CFirmwareDecoder::DigestMismatch;
        result.message = QStringLiteral("ERROR: md5 received %1 != md5 calculated %2").arg(expectedMd5, result.digest);
        return;
    }
    // The digest vouches for the text; the records must still be exactly what they claim to be, or the
    // unit would be sent bytes that the file never held.
    QByteArray records;
    const qsizetype bad = readRecords(text, pass.size, pass.colons, recordLength, records);
    if (bad >= 0) {
        result.error = CFirmwareDecoder::RecordFormat;
        result.message = QStringLiteral("ERROR: firmware record %1 is not %2 hexadecimal bytes")
                             .arg(bad)
                             .arg(CFirmwareDecoder::RecordSize);
        return;
    }
    result.records = records;
    result.recordCount = int(pass.colons);
}

} // namespace

CFirmwareDecoder::Result CFirmwareDecoder::decode(const QByteArray& body, const QString& expectedMd5)
{
    Result result;
    const uchar* in = reinterpret_cast<const uchar*>(body.constData());
    const qsizetype n = body.size();
    const LineEnds ends = lineEndsOf(body);
    const int recordLength = recordLengthOf(ends);

    // Served as it is, the body is its own converted text; otherwise it is written once into `converted`.
    QByteArray converted;
    const uchar* text = in;
    Pass pass;
    if (ends == LineEnds::AsServed) {
        pass = scan(in, n);
    } else {
        converted = QByteArray(n, Qt::Uninitialized);
        uchar* out = reinterpret_cast<uchar*>(converted.data());
        pass = ends == LineEnds::CrLf ? convert<LineEnds::CrLf>(in, n, out) : convert<LineEnds::Lf>(in, n, out);
        text = out;
    }

    const qsizetype wanted = pass.colons * recordLength;
    qsizetype hashed = 0;
    if (!pass.high) {
        hashed = std::min(wanted, pass.size);
        result.digest = md5Of(QByteArrayView(text, hashed));
    } else {
        const QByteArray utf8 = utf8Prefix(text, pass.size, wanted);
        hashed = utf8.size();
        result.digest = md5Of(utf8);
    }
    finish(result, text, pass, recordLength, hashed, expectedMd5, [&] { return QString::fromLatin1(body.left(64)); });
    return result;
}

CFirmwareDecoder::Result CFirmwareDecoder::decode(const QString& body, const QString& expectedMd5)
{
    const bool latin1 = std::all_of(body.begin(), body.end(), [](QChar c) { return c.unicode() <= 0xFF; });
    if (latin1)
        return decode(body.toLatin1(), expectedMd5);

    // A character beyond Latin-1 cannot come from the server's bytes; the same rules apply to the text.
    Result result;
    const char16_t* in = reinterpret_cast<const char16_t*>(body.utf16());
    const qsizetype n = body.size();
    const LineEnds ends = lineEndsOf(body);
    const int recordLength = recordLengthOf(ends);

    QString converted = body;
    Pass pass;
    if (ends == LineEnds::AsServed) {
        pass = scan(in, n);
    } else {
        converted = QString(n, Qt::Uninitialized);
        char16_t* out = reinterpret_cast<char16_t*>(converted.data());
        pass = ends == LineEnds::CrLf ? convert<LineEnds::CrLf>(in, n, out) : convert<LineEnds::Lf>(in, n, out);
        converted.truncate(pass.size);
    }

    const QByteArray hashed = converted.toUtf8().left(pass.colons * recordLength);
    result.digest = md5Of(hashed);
    finish(result, reinterpret_cast<const char16_t*>(converted.utf16()), pass, recordLength, hashed.size(), expectedMd5,
           [&] { return body.left(64); });
    return result;
}
