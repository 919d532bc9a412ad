#include "CFirmwareDecoder.h"

#include "HexDigit.h"

#include <QByteArrayView>
#include <QtEndian>
#include <QCryptographicHash>
#include <QStringView>
#include <QtAlgorithms>

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <utility>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The body is served in one of three shapes, told apart by the original text: lines ending in " |" (a
// blank may be written '+') stand for CR LF, lines ending in " /" for LF, and anything else is taken
// as it is. The digest covers the first recordCount * recordLength bytes of the UTF-8 form of the
// converted text, and record r starts at character r * recordLength of it.
//
// A body of bytes below 0x80 is worked in one pass over chunks small enough to stay in the processor's
// cache: each chunk is converted into a small window, hashed from there and its records read from there,
// so the body is read from memory once and no buffer of its size is made. The line ends are told from the
// first part of the body and checked on the way: a body whose later text would change them, a byte from
// 0x80 up (its UTF-8 form is two bytes), or a hashed prefix that falls far behind the text (few ':' for
// the text) hands the body to the exact road, which converts it whole and then hashes and reads it.
// Each step has a byte-by-byte form driven by a 256-entry table, and where SSE2 is at hand a form that
// does sixteen bytes at a time; the byte form does the ends that a block cannot cover, and all of it on
// other processors.

// The decoding loop's small lambdas must be inlined into it, as Q_ALWAYS_INLINE does for functions.
#if defined(__GNUC__)
#define TARVEX_INLINE_LAMBDA __attribute__((always_inline))
#else
#define TARVEX_INLINE_LAMBDA
#endif

namespace {

enum class LineEnds
{
    AsServed,
    CrLf,
    Lf
};

// What the conversion pass needs to know of a character, and what it reports of the text.
enum : quint8
{
    Colon = 0x01,
    Blank = 0x02,
    Foreign = 0x40, // a line end of another shape than the one the text is converted for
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

// A blank right before a mark that would make the text another shape than `Ends`: the shapes are told
// from the first part of a body, and a later line end of a shape that wins over it must be seen.
template <LineEnds Ends> constexpr bool isForeignMark(char16_t c)
{
    if constexpr (Ends == LineEnds::CrLf)
        return false;
    else if constexpr (Ends == LineEnds::Lf)
        return c == '|';
    else
        return c == '|' || c == '/';
}

#if defined(__SSE2__)
// The same work sixteen bytes at a time, for the blocks [k, k + 16) that end by `to` and have a byte on
// either side (1 <= k, k + 17 <= n); each output byte depends only on its input byte and the two around
// it. The ':' are counted in byte lanes, emptied before any lane can pass 255.
template <LineEnds Ends>
qsizetype convertBlocks(const uchar* in, qsizetype n, qsizetype& k, qsizetype to, uchar* out, qsizetype j,
                        Counts& counts)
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
    const __m128i bar = _mm_set1_epi8('|');
    const __m128i slash = _mm_set1_epi8('/');
    const __m128i index = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const qsizetype last = std::min(to - 16, n - 17); // the last block start
    __m128i high = _mm_setzero_si128();
    __m128i foreign = _mm_setzero_si128();
    while (k <= last) {
        __m128i lanes = _mm_setzero_si128();
        for (int b = 0; b < 255 && k <= last; ++b) {
            const __m128i v = load(in + k);
            const __m128i prev = load(in + k - 1);
            const __m128i colons = _mm_cmpeq_epi8(v, colon);
            high = _mm_or_si128(high, v);
            const __m128i afterSpace = _mm_cmpeq_epi8(prev, blank);
            if constexpr (Ends == LineEnds::AsServed) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), v);
                foreign = _mm_or_si128(
                    foreign, _mm_and_si128(afterSpace, _mm_or_si128(_mm_cmpeq_epi8(v, bar), _mm_cmpeq_epi8(v, slash))));
                lanes = _mm_sub_epi8(lanes, colons);
                j += 16;
                k += 16;
                continue;
            }
            if constexpr (Ends == LineEnds::Lf)
                foreign = _mm_or_si128(foreign, _mm_and_si128(afterSpace, _mm_cmpeq_epi8(v, bar)));
            const __m128i next = load(in + k + 1);
            const __m128i isPlus = _mm_cmpeq_epi8(v, plus);
            const __m128i isBlank = _mm_or_si128(isPlus, _mm_cmpeq_epi8(v, blank));
            const __m128i ends = _mm_and_si128(isBlank, _mm_cmpeq_epi8(next, mark));
            const __m128i afterBlank = _mm_or_si128(_mm_cmpeq_epi8(prev, plus), afterSpace);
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
    // Every lane tested is a character of the chunk with the one before it, whether or not a dropped mark
    // cut its block short.
    if (_mm_movemask_epi8(foreign) != 0)
        counts.flags |= Foreign;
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
// a replace from left to right gives. Taken as served, the text is copied.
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
        if (isForeignMark<Ends>(c) && k > 0 && in[k - 1] == Ch(' '))
            counts.flags |= Foreign;
        if constexpr (Ends == LineEnds::AsServed) {
            out[j++] = c;
        } else if (kc & Blank) {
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

// Writes the characters [from, to) of the converted text into out + j (room for to - from characters: a
// line end never grows), counts their ':', and returns the new end.
template <LineEnds Ends, typename Ch>
qsizetype convertSpan(const Ch* in, qsizetype n, qsizetype from, qsizetype to, Ch* out, qsizetype j, Counts& counts)
{
    qsizetype k = from;
#if defined(__SSE2__)
    if constexpr (std::is_same_v<Ch, uchar>) {
        if (k == 0 && to > 0) {
            j = convertRange<Ends>(in, n, 0, 1, out, j, counts);
            k = 1;
        }
        j = convertBlocks<Ends>(in, n, k, to, out, j, counts);
    }
#endif
    return convertRange<Ends>(in, n, k, to, out, j, counts);
}

// Writes the converted text into `out` (room for n characters) and counts the records.
template <LineEnds Ends, typename Ch> Pass convert(const Ch* in, qsizetype n, Ch* out)
{
    Counts counts;
    const qsizetype size = convertSpan<Ends>(in, n, 0, n, out, 0, counts);
    return {size, counts.colons, (counts.flags & High) != 0};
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
Q_ALWAYS_INLINE bool readRecordBlocks(const uchar* p, char* dst)
{
    // Sixteen digits to eight bytes (in 16-bit lanes), and a mask of the lanes that hold a hex digit. A
    // digit's value is its distance from '0', a letter's from 'a' (either case) plus ten; the smaller of
    // the two is the right one for both.
    const auto decode = [](const uchar* at, int& ok) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        const __m128i digit = _mm_sub_epi8(v, _mm_set1_epi8('0'));
        const __m128i letter = _mm_sub_epi8(_mm_or_si128(v, _mm_set1_epi8(0x20)), _mm_set1_epi8('a'));
        const __m128i isDigit = _mm_cmpeq_epi8(_mm_min_epu8(digit, _mm_set1_epi8(9)), digit);
        const __m128i isLetter = _mm_cmpeq_epi8(_mm_min_epu8(letter, _mm_set1_epi8(5)), letter);
        ok = _mm_movemask_epi8(_mm_or_si128(isDigit, isLetter));
        const __m128i values = _mm_min_epu8(digit, _mm_add_epi8(letter, _mm_set1_epi8(10)));
        return _mm_or_si128(_mm_slli_epi16(_mm_and_si128(values, _mm_set1_epi16(0x00FF)), 4),
                            _mm_srli_epi16(values, 8));
    };
    int ok0, ok1, ok2;
    const __m128i first = decode(p, ok0);
    const __m128i second = decode(p + 16, ok1);
    const __m128i third = decode(p + 32, ok2);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_packus_epi16(first, second));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + 16), _mm_packus_epi16(third, third));
    return (ok0 & ok1 & (ok2 | 0xFC00)) == 0xFFFF;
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

// Whether the digest vouches for the text; otherwise the failure is in `result`. `head` gives the body's
// first characters for the log.
template <typename Head>
bool digestHolds(CFirmwareDecoder::Result& result, qsizetype hashed, const QString& expectedMd5, Head head)
{
    if (hashed == 0) {
        result.error = CFirmwareDecoder::NoContent;
        result.message = QStringLiteral("ERROR: md5 received %1, but no content %2").arg(expectedMd5, head());
        return false;
    }
    if (!isLowerHexDigest(expectedMd5) || result.digest != expectedMd5) {
        result.error = CFirmwareDecoder::DigestMismatch;
        result.message = QStringLiteral("ERROR: md5 received %1 != md5 calculated %2").arg(expectedMd5, result.digest);
        return false;
    }
    return true;
}

// The digest vouches for the text; the records must still be exactly what they claim to be, or the unit
// would be sent bytes that the file never held. `bad` is the first malformed record, or -1. The callers
// hand their buffer over (moved in): a buffer still shared would be copied whole by the resize below.
void takeRecords(CFirmwareDecoder::Result& result, QByteArray records, qsizetype count, qsizetype bad)
{
    if (bad >= 0) {
        result.error = CFirmwareDecoder::RecordFormat;
        result.message = QStringLiteral("ERROR: firmware record %1 is not %2 hexadecimal bytes")
                             .arg(bad)
                             .arg(CFirmwareDecoder::RecordSize);
        return;
    }
    records.resize(count * CFirmwareDecoder::RecordSize);
    result.records = std::move(records);
    result.recordCount = int(count);
}

// The exact road: checks the digest over the converted text, then reads the records from it.
template <typename Ch, typename Head>
void finish(CFirmwareDecoder::Result& result, const Ch* text, const Pass& pass, int recordLength, qsizetype hashed,
            const QString& expectedMd5, Head head)
{
    if (!digestHolds(result, hashed, expectedMd5, head))
        return;
    QByteArray records;
    const qsizetype bad = readRecords(text, pass.size, pass.colons, recordLength, records);
    takeRecords(result, std::move(records), pass.colons, bad);
}

// Reads the 42 digits at p into 21 bytes at dst. With SSE2 it reads 48 bytes and writes 24: the caller
// leaves room. False when one of the 42 is no hex digit.
Q_ALWAYS_INLINE bool readRecord(const uchar* p, char* dst)
{
#if defined(__SSE2__)
    return readRecordBlocks(p, dst);
#else
    const quint8* hex = tables().hex;
    unsigned bad = 0;
    for (int i = 0; i < CFirmwareDecoder::RecordSize; ++i) {
        const unsigned high = hex[p[2 * i]];
        const unsigned low = hex[p[2 * i + 1]];
        bad |= high | low;
        dst[i] = char(high << 4 | low);
    }
    return !(bad & NotHex);
#endif
}

// MD5 (RFC 1321) over 64-byte blocks, written so that the chain of dependent operations in each step is
// short: the message word and the constant are added off the chain, and G is summed from two terms of
// which only one waits for the newest word. It is called block by block from the decoding loop, so that
// the processor can overlap the conversion and the record reading with the hash's long chain.
class Md5
{
public:
    void block(const uchar* p)
    {
        block(p, [](int) {});
    }

    // The same, doing `work(0)` to `work(3)` between the rounds: independent work placed there runs while
    // the processor waits on the chain, where after the block it would wait for the whole block first.
    template <typename Work> Q_ALWAYS_INLINE void block(const uchar* p, Work&& work)
    {
        // Each word is read where it is used: a load is off the chain, and no copy of the block is made.
        const auto m = [p](int i) { return qFromLittleEndian<quint32>(p + 4 * i); };
        quint32 a = m_state[0], b = m_state[1], c = m_state[2], d = m_state[3];
        const auto rotl = [](quint32 x, int s) { return (x << s) | (x >> (32 - s)); };
#define TARVEX_MD5_F(a, b, c, d, w, k, s) a += w + k; a += d ^ (b & (c ^ d)); a = rotl(a, s) + b;
#define TARVEX_MD5_G(a, b, c, d, w, k, s) a += w + k + (~d & c); a += d & b; a = rotl(a, s) + b;
#define TARVEX_MD5_H(a, b, c, d, w, k, s) a += w + k; a += b ^ (c ^ d); a = rotl(a, s) + b;
#define TARVEX_MD5_I(a, b, c, d, w, k, s) a += w + k; a += c ^ (b | ~d); a = rotl(a, s) + b;
        TARVEX_MD5_F(a, b, c, d, m(0), 0xd76aa478, 7)
        TARVEX_MD5_F(d, a, b, c, m(1), 0xe8c7b756, 12)
        TARVEX_MD5_F(c, d, a, b, m(2), 0x242070db, 17)
        TARVEX_MD5_F(b, c, d, a, m(3), 0xc1bdceee, 22)
        TARVEX_MD5_F(a, b, c, d, m(4), 0xf57c0faf, 7)
        TARVEX_MD5_F(d, a, b, c, m(5), 0x4787c62a, 12)
        TARVEX_MD5_F(c, d, a, b, m(6), 0xa8304613, 17)
        TARVEX_MD5_F(b, c, d, a, m(7), 0xfd469501, 22)
        TARVEX_MD5_F(a, b, c, d, m(8), 0x698098d8, 7)
        TARVEX_MD5_F(d, a, b, c, m(9), 0x8b44f7af, 12)
        TARVEX_MD5_F(c, d, a, b, m(10), 0xffff5bb1, 17)
        TARVEX_MD5_F(b, c, d, a, m(11), 0x895cd7be, 22)
        TARVEX_MD5_F(a, b, c, d, m(12), 0x6b901122, 7)
        TARVEX_MD5_F(d, a, b, c, m(13), 0xfd987193, 12)
        TARVEX_MD5_F(c, d, a, b, m(14), 0xa679438e, 17)
        TARVEX_MD5_F(b, c, d, a, m(15), 0x49b40821, 22)
        work(0);
        TARVEX_MD5_G(a, b, c, d, m(1), 0xf61e2562, 5)
        TARVEX_MD5_G(d, a, b, c, m(6), 0xc040b340, 9)
        TARVEX_MD5_G(c, d, a, b, m(11), 0x265e5a51, 14)
        TARVEX_MD5_G(b, c, d, a, m(0), 0xe9b6c7aa, 20)
        TARVEX_MD5_G(a, b, c, d, m(5), 0xd62f105d, 5)
        TARVEX_MD5_G(d, a, b, c, m(10), 0x02441453, 9)
        TARVEX_MD5_G(c, d, a, b, m(15), 0xd8a1e681, 14)
        TARVEX_MD5_G(b, c, d, a, m(4), 0xe7d3fbc8, 20)
        TARVEX_MD5_G(a, b, c, d, m(9), 0x21e1cde6, 5)
        TARVEX_MD5_G(d, a, b, c, m(14), 0xc33707d6, 9)
        TARVEX_MD5_G(c, d, a, b, m(3), 0xf4d50d87, 14)
        TARVEX_MD5_G(b, c, d, a, m(8), 0x455a14ed, 20)
        TARVEX_MD5_G(a, b, c, d, m(13), 0xa9e3e905, 5)
        TARVEX_MD5_G(d, a, b, c, m(2), 0xfcefa3f8, 9)
        TARVEX_MD5_G(c, d, a, b, m(7), 0x676f02d9, 14)
        TARVEX_MD5_G(b, c, d, a, m(12), 0x8d2a4c8a, 20)
        work(1);
        TARVEX_MD5_H(a, b, c, d, m(5), 0xfffa3942, 4)
        TARVEX_MD5_H(d, a, b, c, m(8), 0x8771f681, 11)
        TARVEX_MD5_H(c, d, a, b, m(11), 0x6d9d6122, 16)
        TARVEX_MD5_H(b, c, d, a, m(14), 0xfde5380c, 23)
        TARVEX_MD5_H(a, b, c, d, m(1), 0xa4beea44, 4)
        TARVEX_MD5_H(d, a, b, c, m(4), 0x4bdecfa9, 11)
        TARVEX_MD5_H(c, d, a, b, m(7), 0xf6bb4b60, 16)
        TARVEX_MD5_H(b, c, d, a, m(10), 0xbebfbc70, 23)
        TARVEX_MD5_H(a, b, c, d, m(13), 0x289b7ec6, 4)
        TARVEX_MD5_H(d, a, b, c, m(0), 0xeaa127fa, 11)
        TARVEX_MD5_H(c, d, a, b, m(3), 0xd4ef3085, 16)
        TARVEX_MD5_H(b, c, d, a, m(6), 0x04881d05, 23)
        TARVEX_MD5_H(a, b, c, d, m(9), 0xd9d4d039, 4)
        TARVEX_MD5_H(d, a, b, c, m(12), 0xe6db99e5, 11)
        TARVEX_MD5_H(c, d, a, b, m(15), 0x1fa27cf8, 16)
        TARVEX_MD5_H(b, c, d, a, m(2), 0xc4ac5665, 23)
        work(2);
        TARVEX_MD5_I(a, b, c, d, m(0), 0xf4292244, 6)
        TARVEX_MD5_I(d, a, b, c, m(7), 0x432aff97, 10)
        TARVEX_MD5_I(c, d, a, b, m(14), 0xab9423a7, 15)
        TARVEX_MD5_I(b, c, d, a, m(5), 0xfc93a039, 21)
        TARVEX_MD5_I(a, b, c, d, m(12), 0x655b59c3, 6)
        TARVEX_MD5_I(d, a, b, c, m(3), 0x8f0ccc92, 10)
        TARVEX_MD5_I(c, d, a, b, m(10), 0xffeff47d, 15)
        TARVEX_MD5_I(b, c, d, a, m(1), 0x85845dd1, 21)
        TARVEX_MD5_I(a, b, c, d, m(8), 0x6fa87e4f, 6)
        TARVEX_MD5_I(d, a, b, c, m(15), 0xfe2ce6e0, 10)
        TARVEX_MD5_I(c, d, a, b, m(6), 0xa3014314, 15)
        TARVEX_MD5_I(b, c, d, a, m(13), 0x4e0811a1, 21)
        TARVEX_MD5_I(a, b, c, d, m(4), 0xf7537e82, 6)
        TARVEX_MD5_I(d, a, b, c, m(11), 0xbd3af235, 10)
        TARVEX_MD5_I(c, d, a, b, m(2), 0x2ad7d2bb, 15)
        TARVEX_MD5_I(b, c, d, a, m(9), 0xeb86d391, 21)
        work(3);
#undef TARVEX_MD5_F
#undef TARVEX_MD5_G
#undef TARVEX_MD5_H
#undef TARVEX_MD5_I
        m_state[0] += a;
        m_state[1] += b;
        m_state[2] += c;
        m_state[3] += d;
        m_length += 64;
    }

    // The digest in lower-case hex, after the last `size` bytes at `tail` (fewer than 64).
    QString finish(const uchar* tail, qsizetype size)
    {
        const quint64 bits = (m_length + quint64(size)) * 8;
        uchar last[128] = {};
        std::memcpy(last, tail, size_t(size));
        last[size] = 0x80;
        const int blocks = size + 9 <= 64 ? 1 : 2;
        for (int i = 0; i < 8; ++i)
            last[blocks * 64 - 8 + i] = uchar(bits >> (8 * i));
        for (int i = 0; i < blocks; ++i)
            block(last + 64 * i);
        char digest[16];
        for (int i = 0; i < 16; ++i)
            digest[i] = char(m_state[i / 4] >> (8 * (i % 4)));
        return QString::fromLatin1(QByteArray(digest, 16).toHex());
    }

private:
    quint32 m_state[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    quint64 m_length = 0;
};

// An output buffer of at least `size` bytes whose pages cost little to write for the first time. Each
// page of the records is first written by the decoding loop, and a 4 kB page written for the first time
// costs the kernel more than the records written into it (a tenth of the hashing time, for records of
// about half the body's size). A 2 MB page is cleared whole when it is first written, whatever part of it
// the records fill, and clearing it costs about what the small pages of half of it do. So large pages are
// asked for only where the records fill at least half of one: the buffer starts at a 2 MB boundary inside a
// longer allocation (the start skipped is never written, so it never takes memory), the large pages cover
// the whole 2 MB spans and a last span at least half filled, and a shorter tail, or records of less than
// 1 MB, keep small pages. Only advice: where the system gives none, small pages are mapped as before.
QByteArray outputBuffer(qsizetype size)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr qsizetype Large = 2 * 1024 * 1024;
    const qsizetype spans = (size + Large / 2) / Large;
    if (spans > 0) {
        QByteArray buffer(std::max(size, spans * Large) + Large, Qt::Uninitialized);
        // Taking bytes off the front of an unshared array moves its start; nothing is copied.
        buffer.remove(0, qsizetype((Large - quintptr(buffer.constData()) % Large) % Large));
        madvise(buffer.data(), size_t(spans * Large), MADV_HUGEPAGE);
        return buffer;
    }
#endif
    return QByteArray(size, Qt::Uninitialized);
}

#if defined(__SSE2__)
// One sixteen-byte block of the conversion at k (1 <= k, k + 17 <= n), as convertBlocks does it, for the
// decoding loop: the ':' go into byte lanes and the kinds of character into `seen`. Returns how far the
// input moved; the output moves the same, less a dropped mark.
template <LineEnds Ends>
Q_ALWAYS_INLINE int convertBlock(const uchar* in, qsizetype k, uchar* out, qsizetype& j, __m128i& lanes, __m128i& high,
                        __m128i& foreign)
{
    const auto load = [](const uchar* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
    const auto select = [](__m128i mask, __m128i yes, __m128i no) {
        return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
    };
    const __m128i v = load(in + k);
    const __m128i prev = load(in + k - 1);
    const __m128i blank = _mm_set1_epi8(' ');
    const __m128i colons = _mm_cmpeq_epi8(v, _mm_set1_epi8(':'));
    const __m128i afterSpace = _mm_cmpeq_epi8(prev, blank);
    high = _mm_or_si128(high, v);
    if constexpr (Ends == LineEnds::AsServed) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), v);
        foreign = _mm_or_si128(foreign, _mm_and_si128(afterSpace, _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('|')),
                                                                               _mm_cmpeq_epi8(v, _mm_set1_epi8('/')))));
        lanes = _mm_sub_epi8(lanes, colons);
        j += 16;
        return 16;
    } else {
        // Each substitution is an exclusive-or with the difference of the two characters, under its mask.
        const __m128i plus = _mm_set1_epi8('+');
        const char markChar = Ends == LineEnds::CrLf ? '|' : '/';
        const char endChar = Ends == LineEnds::CrLf ? '\r' : '\n';
        const __m128i mark = _mm_set1_epi8(markChar);
        if constexpr (Ends == LineEnds::Lf)
            foreign = _mm_or_si128(foreign, _mm_and_si128(afterSpace, _mm_cmpeq_epi8(v, _mm_set1_epi8('|'))));
        const __m128i next = load(in + k + 1);
        const __m128i isPlus = _mm_cmpeq_epi8(v, plus);
        const __m128i isBlank = _mm_or_si128(isPlus, _mm_cmpeq_epi8(v, blank));
        const __m128i ends = _mm_and_si128(isBlank, _mm_cmpeq_epi8(next, mark));
        const __m128i afterBlank = _mm_or_si128(_mm_cmpeq_epi8(prev, plus), afterSpace);
        const __m128i marks = _mm_and_si128(afterBlank, _mm_cmpeq_epi8(v, mark));
        const __m128i blanks = _mm_xor_si128(v, _mm_and_si128(isPlus, _mm_set1_epi8('+' ^ ' ')));
        const __m128i text = _mm_xor_si128(blanks, _mm_and_si128(ends, _mm_set1_epi8(' ' ^ endChar)));
        lanes = _mm_sub_epi8(lanes, colons); // a mark is no ':', dropped or not
        if constexpr (Ends == LineEnds::CrLf) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j),
                             _mm_xor_si128(text, _mm_and_si128(marks, _mm_set1_epi8('|' ^ '\n'))));
            j += 16;
            return 16;
        } else {
            const int dropped = _mm_movemask_epi8(marks);
            if (dropped == 0) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), text);
                j += 16;
                return 16;
            }
            // One mark (all a well-formed body has in sixteen bytes): the lanes after it move down by one.
            const int at = qCountTrailingZeroBits(unsigned(dropped));
            const __m128i index = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
            const __m128i before = _mm_cmplt_epi8(index, _mm_set1_epi8(char(at)));
            if ((dropped & (dropped - 1)) == 0) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), select(before, text, _mm_srli_si128(text, 1)));
                j += 15;
                return 16;
            }
            // More than one: keep the block up to the first and go on right after it.
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), text);
            lanes = _mm_add_epi8(lanes, _mm_andnot_si128(before, colons));
            j += at;
            return at + 1;
        }
    }
}
#endif

// The road for a body of bytes whose line ends are taken to be `Ends`: one loop converts about 64 bytes
// into a small window, hashes a 64-byte block of the converted text from there and reads the records that
// have come whole, so the body is read from memory once and no buffer of its size is made; the three are
// independent work the processor overlaps. How long the hashed prefix is depends on the number of ':' in
// the whole text, so the text is hashed only as far as the ':' counted so far vouch for (in a well-formed
// body each record's ':' comes before its text, and nothing waits). Records are read wherever the text
// has room for one, before their number is known; those past the last ':' are dropped at the end. False
// when the body needs the exact road: a line end of a shape that wins over `Ends`, a byte from 0x80 up,
// or text the ':' do not vouch for piling up.
template <LineEnds Ends>
bool decodeInChunks(const uchar* in, qsizetype n, const QString& expectedMd5, CFirmwareDecoder::Result& result,
                    const QByteArray& body)
{
    constexpr qsizetype Window = 8 * 1024;
    constexpr qsizetype Room = 256;  // what one round may add, and a record read's look past its last digit
    constexpr qsizetype Span = 1 + 2 * CFirmwareDecoder::RecordSize; // ':' and the digits
    constexpr qsizetype recordLength = Ends == LineEnds::Lf ? 44 : 45;

    // The converted text is never longer than the body, which bounds the records it can hold.
    const qsizetype room = n >= Span ? (n - Span) / recordLength + 1 : 0;
    QByteArray records = outputBuffer(room * CFirmwareDecoder::RecordSize + 3);
    char* dst = records.data();

    Md5 md5;
    qsizetype produced = 0; // characters of converted text so far
    qsizetype hashed = 0;
    qsizetype record = 0;   // the next record to read
    qsizetype firstBad = -1;
    qsizetype colons = 0;
    Counts counts;          // what the byte-by-byte form has seen

    alignas(64) uchar window[Window + Room] = {};
    qsizetype windowStart = 0; // where window[0] stands in the converted text
#if defined(__SSE2__)
    __m128i high = _mm_setzero_si128();
    __m128i foreign = _mm_setzero_si128();
#endif
    // Record r is read once the text has its last digit: when recordEnd, r * recordLength + Span, is reached.
    qsizetype recordEnd = Span;
    const auto readOne = [&]() TARVEX_INLINE_LAMBDA {
        if (!readRecord(window + (recordEnd - Span - windowStart) + 1, dst) && firstBad < 0)
            firstBad = record;
        ++record;
        recordEnd += recordLength;
        dst += CFirmwareDecoder::RecordSize;
    };
    const auto readWhole = [&]() TARVEX_INLINE_LAMBDA {
        while (recordEnd <= produced)
            readOne();
    };
    for (qsizetype k = 0; k < n;) {
        // Keep the window's live text (not yet hashed, or a record not yet read) at its start; look there,
        // not in every round, whether the blocks have seen what hands the body to the exact road.
        if (produced - windowStart > Window - Room) {
#if defined(__SSE2__)
            if (_mm_movemask_epi8(_mm_or_si128(high, foreign)) != 0)
                return false;
#endif
            const qsizetype live = std::min(hashed, recordEnd - Span);
            if (produced - live > Window - 2 * Room)
                return false;
            std::memmove(window, window + (live - windowStart), size_t(produced - live));
            windowStart = live;
        }
        qsizetype j = produced - windowStart;
        const qsizetype vouched = std::min(colons * recordLength, produced);
#if defined(__SSE2__)
        if (k >= 1 && k + 17 + 48 <= n) {
            // The next 64 bytes are converted between the rounds of the block hashed now.
            __m128i lanes = _mm_setzero_si128();
            // Inline, or the calls would break up the hash's chain and cost more than the work they do.
            const auto convert = [&](int part) TARVEX_INLINE_LAMBDA {
                k += convertBlock<Ends>(in, k, window, j, lanes, high, foreign);
                if ((part & 1) && recordEnd <= windowStart + j)
                    readOne();
            };
            if (hashed + 64 <= vouched) {
                md5.block(window + (hashed - windowStart), convert);
                hashed += 64;
            } else {
                for (int b = 0; b < 4; ++b)
                    convert(b);
            }
            const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
            colons += _mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums));
            produced = windowStart + j;
            readWhole();
            continue;
        }
#endif
        const qsizetype to = std::min(n, k + 64);
        const qsizetype before = counts.colons;
        j = convertRange<Ends>(in, n, k, to, window, j, counts);
        colons += counts.colons - before;
        k = to;
        if (counts.flags & (High | Foreign))
            return false;
        produced = windowStart + j;
        for (; hashed + 64 <= std::min(colons * recordLength, produced); hashed += 64)
            md5.block(window + (hashed - windowStart));
        readWhole();
    }

#if defined(__SSE2__)
    if (_mm_movemask_epi8(_mm_or_si128(high, foreign)) != 0)
        return false;
#endif
    const qsizetype count = colons;
    const qsizetype length = std::min(count * recordLength, produced);
    if (length - hashed >= 64 + Window)
        return false; // cannot happen: the window would have overflowed first
    for (; hashed + 64 <= length; hashed += 64)
        md5.block(window + (hashed - windowStart));
    result.digest = md5.finish(window + (hashed - windowStart), length - hashed);
    if (!digestHolds(result, length, expectedMd5, [&] { return QString::fromLatin1(body.left(64)); }))
        return true;
    const qsizetype readable = std::min(count, record);
    const qsizetype bad = firstBad >= 0 && firstBad < readable ? firstBad : readable < count ? readable : -1;
    takeRecords(result, std::move(records), count, bad);
    return true;
}

} // namespace

CFirmwareDecoder::Result CFirmwareDecoder::decode(const QByteArray& body, const QString& expectedMd5)
{
    Result result;
    const uchar* in = reinterpret_cast<const uchar*>(body.constData());
    const qsizetype n = body.size();

    // The shape the first part of the body shows: " |" there settles it, anything else is checked on the
    // way.
    constexpr qsizetype Probe = 64 * 1024;
    bool done = false;
    switch (lineEndsOf(QByteArrayView(body).first(std::min(n, Probe)))) {
    case LineEnds::CrLf:
        done = decodeInChunks<LineEnds::CrLf>(in, n, expectedMd5, result, body);
        break;
    case LineEnds::Lf:
        done = decodeInChunks<LineEnds::Lf>(in, n, expectedMd5, result, body);
        break;
    case LineEnds::AsServed:
        done = decodeInChunks<LineEnds::AsServed>(in, n, expectedMd5, result, body);
        break;
    }
    if (done)
        return result;
    result = Result();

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
