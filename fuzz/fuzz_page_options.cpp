// The page's option texts: COptions::wordsFromText (the option bits of a bypass unit, both layouts) and
// CRemoteStarterOptions::bytesFromText (a remote starter's decimal list), each checked against optionText, the
// writer of the texts the page gets: a text read and written again reads the same, and a text written for any
// values reads back as those values.
//
// Input: a flag byte (bit 0: the ANT/GPS layout, bit 1: the extended block; bits 2-4 and 5-7: the counts of
// sections A and B), a byte whose low five bits give the count of section C, then the text as UTF-8; the input
// from its second byte on also gives the values to write.
#include "COptions.h"
#include "CRemoteStarterOptions.h"
#include "FuzzSupport.h"

#include <QtEndian>

namespace {

void bypassOptions(const QString& text, const QByteArray& raw, bool antOrGps)
{
    const QPair<quint32, quint32> words = COptions::wordsFromText(text, antOrGps);
    const QString written = COptions::optionText(words.first, words.second, antOrGps);
    FUZZ_CHECK(written.count(QLatin1Char('0')) + written.count(QLatin1Char('1')) == 64, written);
    FUZZ_CHECK(COptions::wordsFromText(written, antOrGps) == words, text.left(2000) + QLatin1Char('\n') + written);

    QByteArray eight = raw.left(8);
    eight.append(QByteArray(8 - eight.size(), '\0'));
    const quint32 opt1 = qFromBigEndian<quint32>(eight.constData());
    const quint32 opt2 = qFromBigEndian<quint32>(eight.constData() + 4);
    const QString own = COptions::optionText(opt1, opt2, antOrGps);
    FUZZ_CHECK(COptions::wordsFromText(own, antOrGps) == qMakePair(opt1, opt2), own);
}

// What bytesFromText must make of optionText's text: entry k of the standard layout is function value k; in the
// extended layout sections A and B take 30 entries each and C its count.
QByteArray expectedBytes(const QByteArray& values, bool extended, const std::array<int, 3>& counts)
{
    QByteArray bytes(CRemoteStarterOptions::BlockSize, '\0');
    auto valueAt = [&values](int at) { return at < values.size() ? values.at(at) : '\0'; };
    if (!extended) {
        for (int i = 0; i < CRemoteStarterOptions::FunctionCount; ++i)
            bytes[i] = valueAt(i);
        return bytes;
    }
    int next = 0;
    for (std::size_t s = 0; s < counts.size(); ++s) {
        const int count = qBound(0, counts[s], CRemoteStarterOptions::SectionLimit[s]);
        for (int i = 0; i < count; ++i)
            bytes[next + i] = valueAt(CRemoteStarterOptions::SectionStart[s] + 1 + i);
        next += CRemoteStarterOptions::SectionEntries;
    }
    return bytes;
}

void remoteStarterOptions(const QString& text, const QByteArray& raw, bool extended, const std::array<int, 3>& counts)
{
    const QByteArray bytes = CRemoteStarterOptions::bytesFromText(text);
    FUZZ_CHECK(bytes.size() == CRemoteStarterOptions::BlockSize, text.left(2000));
    // The standard text holds the first 39 values; read again, they are the same and the rest is zero.
    const QString written = CRemoteStarterOptions::optionText(bytes, false, counts);
    FUZZ_CHECK(CRemoteStarterOptions::bytesFromText(written) == expectedBytes(bytes, false, counts),
               text.left(2000) + QLatin1Char('\n') + written);

    const QString own = CRemoteStarterOptions::optionText(raw, extended, counts);
    FUZZ_CHECK(CRemoteStarterOptions::bytesFromText(own) == expectedBytes(raw, extended, counts),
               own + QStringLiteral("\ncounts %1 %2 %3").arg(counts[0]).arg(counts[1]).arg(counts[2]));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const uint8_t flags = data[0];
    const QByteArray raw(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    const QString text = QString::fromUtf8(raw.mid(1));
    // Counts from -2 up to 33: inside, at and beyond each section's limit.
    const std::array<int, 3> counts = {int(flags >> 2 & 7) * 5 - 2, int(flags >> 5) * 5 - 2, int(data[1] & 31) - 2};

    bypassOptions(text, raw, flags & 1);
    remoteStarterOptions(text, raw, flags & 2, counts);
    return 0;
}
