#include "CXmlParser.h"

#include "VersionWord.h"

#include <QByteArray>

#include <tinyxml2.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace {

using tinyxml2::XMLAttribute;
using tinyxml2::XMLElement;

const XMLElement* child(const XMLElement* parent, const char* name)
{
    return parent ? parent->FirstChildElement(name) : nullptr;
}

const char* textOf(const XMLElement* parent, const char* name)
{
    const XMLElement* element = child(parent, name);
    return element ? element->GetText() : nullptr;
}

// Sets `field` from the text of parent/name. A missing element, or one without text, leaves the field as the
// clearing before the read left it.
void readText(const XMLElement* parent, const char* name, QString& field)
{
    if (const char* text = textOf(parent, name))
        field = QString::fromUtf8(text);
}

const XMLAttribute* firstAttribute(const XMLElement* element)
{
    return element ? element->FirstAttribute() : nullptr;
}

// Leading blanks, a sign and the digits up to the first other character, as C's atoi reads them; 0 when there
// are none. Saturates where atoi would be undefined.
int leadingInt(const char* text)
{
    const long value = std::strtol(text, nullptr, 10);
    return int(std::clamp<long>(value, INT_MIN, INT_MAX));
}

// The text an error answer holds between `openTag` and `closeTag`: at most MaxErrorTextLength characters, and never
// past the end of the answer. A missing opening tag, or a closing tag that comes before the description could
// start, gives nothing; without a closing tag the copy runs to the limit.
QString errorDescription(const QString& text, const char* openTag, const char* closeTag)
{
    const QLatin1String open(openTag);
    const qsizetype openAt = text.indexOf(open);
    if (openAt < 0)
        return {};
    const qsizetype start = openAt + open.size();
    qsizetype end = std::min<qsizetype>(start + CXmlParser::MaxErrorTextLength, text.size());
    const qsizetype closeAt = text.indexOf(QLatin1String(closeTag));
    if (closeAt >= 0) {
        if (closeAt <= start)
            return {};
        end = std::min(end, closeAt);
    }
    return text.mid(start, end - start);
}

void readFile(const XMLElement* file, CXmlParser::FileRow& row)
{
    row.release = QString::fromUtf8(file->FirstAttribute()->Value());
    readText(file, "version", row.version);
    readText(file, "md5", row.md5);
    const XMLAttribute* size = firstAttribute(child(file, "size"));
    row.size = size ? leadingInt(size->Value()) : 0;
    QString date;
    readText(file, "date", date);
    const qsizetype space = date.indexOf(u' ');
    row.date = space < 0 ? date : date.left(space);
    readText(file, "notes", row.notes);
    if (const XMLElement* protocol = child(file, "protocol")) {
        if (const XMLAttribute* attribute = protocol->FirstAttribute())
            row.protocolAttribute = QString::fromUtf8(attribute->Value());
        if (const char* text = protocol->GetText())
            row.protocolText = QString::fromUtf8(text);
    }
    readText(file, "description_en", row.descriptionEn);
    readText(file, "description_fr", row.descriptionFr);
}

} // namespace

CXmlParser::CXmlParser(QObject* parent) : QObject(parent), m_files(MaxFiles) {}

int CXmlParser::parse(const QString& text, int mode)
{
    if (text.contains(QLatin1String("<errors>"))) {
        // The server may send more than one error answer before a good one; the user sees them all.
        m_hasError = true;
        m_errorTextEn += errorDescription(text, "<description_en>", "</description_en>");
        m_errorTextFr += errorDescription(text, "<description_fr>", "</description_fr>");
        return ErrorDocument;
    }

    if (mode == UnitCatalogue)
        clearUnitCatalogue();
    else
        clearProgramRelease();

    const QByteArray bytes = text.toUtf8();
    tinyxml2::XMLDocument document;
    // A failed parse can leave part of the tree behind; none of a malformed answer is trusted.
    const bool wellFormed = document.Parse(bytes.constData(), size_t(bytes.size())) == tinyxml2::XML_SUCCESS;
    const XMLElement* updates = wellFormed ? document.FirstChildElement("updates") : nullptr;

    readText(updates, "datetime", m_catalogueDate);
    const XMLElement* program = child(child(updates, "tarvex"), "software_ovelia");
    readText(program, "current_version", m_currentVersion);
    readText(program, "current_uri", m_currentUri);
    readText(program, "current_exe_only_version", m_currentExeOnlyVersion);
    // The digest belongs to the address it came with: an answer that names an address without a digest leaves
    // none, so that a digest of another file never vouches for this one.
    if (const char* uri = textOf(program, "current_exe_only_uri")) {
        m_currentExeOnlyUri = QString::fromUtf8(uri);
        m_currentExeOnlySha256.clear();
        readText(program, "current_exe_only_sha256", m_currentExeOnlySha256);
    }

    if (mode != UnitCatalogue)
        return Read;
    if (!text.contains(QLatin1String("protocol")))
        return NoProtocol;

    const XMLElement* product = child(child(updates, "products"), "product");
    readText(product, "platform", m_platform);
    readText(product, "hardware", m_hardware);
    readText(product, "serial", m_serial);
    readText(product, "part", m_part);
    if (const char* downloads = textOf(product, "downloads"))
        m_downloads = QString::fromUtf8(downloads).toInt();
    readText(product, "link", m_link);
    readText(product, "html", m_html);

    const XMLElement* files = child(product, "files");
    if (const XMLAttribute* count = firstAttribute(files))
        m_fileCount = std::clamp(QString::fromUtf8(count->Value()).toInt(), 0, int(MaxFiles));

    const XMLElement* file = child(files, "file");
    for (int i = 0; i < m_fileCount && file; ++i, file = file->NextSiblingElement("file")) {
        // Only a file marked as a release is offered; the row of any other stays empty.
        const XMLAttribute* first = file->FirstAttribute();
        if (first && qstrcmp(first->Name(), "release") == 0)
            readFile(file, m_files[i]);
    }
    return Read;
}

int CXmlParser::versionCode(const QString& versionText)
{
    const std::optional<quint32> word = firmwareVersionWord(versionText);
    return word ? int(*word) : -1;
}

// The program's own release fields are not the unit's: a unit going, or its catalogue read, leaves them (a
// unit catalogue that names a release still sets them). Help > Software update downloads what they name.
void CXmlParser::clearUnitCatalogue()
{
    m_catalogueDate.clear();
    m_hasError = false;
    m_errorTextEn.clear();
    m_errorTextFr.clear();
    m_platform.clear();
    m_hardware.clear();
    m_serial.clear();
    m_part.clear();
    m_downloads = 0;
    m_link.clear();
    m_html.clear();
    m_fileCount = 0;
    m_files.fill(FileRow());
}

// The executable-only release fields stay: a program-release answer may leave them out.
void CXmlParser::clearProgramRelease()
{
    m_catalogueDate.clear();
    m_currentVersion.clear();
    m_currentUri.clear();
    m_hasError = false;
    m_errorTextEn.clear();
    m_errorTextFr.clear();
}
