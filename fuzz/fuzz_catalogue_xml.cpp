// The update server's catalogue answer (program release or unit catalogue, or its error answer) through
// CXmlParser::parse, and every version text it yields through versionCode.
//
// Input: one flag byte, then the answer as UTF-8. Flag bit 0 picks the mode (unit catalogue or program release);
// bit 1 reads the same answer a second time into the same parser, as when the server answers twice.
#include "CXmlParser.h"
#include "FuzzSupport.h"

namespace {

// A version word is major * 256 + minor of a "digits.digits" text, or -1; a word reads back from its own text.
void checkVersion(const QString& text)
{
    const int code = CXmlParser::versionCode(text);
    FUZZ_CHECK(code >= -1 && code <= 0xFFFF, text);
    if (code >= 0)
        FUZZ_CHECK(CXmlParser::versionCode(QStringLiteral("%1.%2").arg(code >> 8).arg(code & 0xFF)) == code, text);
}

void parseOnce(CXmlParser& parser, const QString& text, int mode)
{
    const qsizetype enBefore = parser.errorTextEn().size();
    const qsizetype frBefore = parser.errorTextFr().size();
    const int result = parser.parse(text, mode);
    FUZZ_CHECK(result == CXmlParser::Read || result == CXmlParser::NoProtocol || result == CXmlParser::ErrorDocument,
               QString::number(result));
    if (result == CXmlParser::ErrorDocument) {
        FUZZ_CHECK(parser.hasError(), text);
        // Each error answer adds at most one bounded text per language.
        FUZZ_CHECK(parser.errorTextEn().size() - enBefore <= CXmlParser::MaxErrorTextLength, text);
        FUZZ_CHECK(parser.errorTextFr().size() - frBefore <= CXmlParser::MaxErrorTextLength, text);
    } else {
        FUZZ_CHECK(!parser.hasError(), text);
    }
    FUZZ_CHECK(parser.fileCount() >= 0 && parser.fileCount() <= CXmlParser::MaxFiles, text);
    FUZZ_CHECK(parser.files().size() == CXmlParser::MaxFiles, text);

    checkVersion(parser.currentVersion());
    checkVersion(parser.currentExeOnlyVersion());
    for (int i = 0; i < parser.fileCount(); ++i) {
        const CXmlParser::FileRow& row = parser.files().at(i);
        checkVersion(row.version);
        FUZZ_CHECK(!row.date.contains(QLatin1Char(' ')), row.date);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const int mode = (data[0] & 1) ? CXmlParser::ProgramRelease : CXmlParser::UnitCatalogue;
    const bool twice = data[0] & 2;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));

    CXmlParser parser;
    parseOnce(parser, text, mode);
    if (twice)
        parseOnce(parser, text, mode);
    checkVersion(text);
    return 0;
}
