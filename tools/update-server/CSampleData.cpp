/*
 * Generates the sample update data on demand and deterministically: firmware bodies are built from
 * seeded pseudo-random records, and their digests come from CFirmwareDecoder. The catalogues are
 * XML strings filled in with those digests, the sizes and paths, and the base URL. The installer
 * and exe-only downloads are computed byte patterns. Every path helper and catalogue rebuilds
 * firmware() on each call, and the include and finish paths depend on its first entry. write()
 * decodes each firmware file again as a check, then writes every file through QSaveFile, stopping
 * at the first failure.
 */
#include "CSampleData.h"

#include "CFirmwareDecoder.h"
#include "CVirtualTarvex.h"
#include "SUnitIdentity.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

namespace {

// One fixed timestamp in every catalogue, so that repeated runs produce identical bytes.
constexpr const char* CatalogueDate = "2026-11-03 14:22:05";

// One record: byte count 0x10, the address, type 0, sixteen data bytes and the checksum that makes the
// twenty-one bytes sum to zero.
QByteArray record(int index, quint32 seed)
{
    // Indexes 0 to 20 are written below, so RecordSize must be at least 21.
    QByteArray bytes(CFirmwareDecoder::RecordSize, '\0');
    // The address is index * 16, big-endian in two bytes: record 3 gives 48, stored as 0x00, 0x30.
    // Only the low 16 bits are kept, so from record 4096 onward the addresses wrap.
    const int address = index * 16;
    bytes[0] = 0x10;
    bytes[1] = char(address >> 8);
    bytes[2] = char(address);
    bytes[3] = 0;
    // The multiplication binds tighter than the XOR, so the index is scrambled before being mixed
    // with the seed; the same seed and index always give the same sixteen bytes.
    quint32 state = seed ^ quint32(index) * 2654435761u;
    for (int i = 0; i < 16; ++i) {
        // A linear congruential step, whose top eight bits become each data byte.
        state = state * 1664525u + 1013904223u;
        bytes[4 + i] = char(state >> 24);
    }
    quint8 sum = 0;
    for (int i = 0; i < 20; ++i)
        sum = quint8(sum + quint8(bytes[i]));
    // If the first twenty bytes sum to 0x2C modulo 256, the checksum is 0xD4, and the total
    // becomes 0x100, which is zero in eight bits.
    bytes[20] = char(quint8(-sum));
    return bytes;
}

// A body the way the server sends it: each record on a line of its own, ended by a blank and the mark,
// the blank written '+' on every seventh line, as the server sometimes does.
QByteArray firmwareBody(int records, char mark, bool upperCase, quint32 seed)
{
    QByteArray body;
    // Each line is exactly 45 bytes: the colon, 42 hex digits for 21 bytes, the blank and the
    // mark.
    body.reserve(records * 45);
    for (int r = 0; r < records; ++r) {
        const QByteArray hex = record(r, seed).toHex();
        body += ':';
        body += upperCase ? hex.toUpper() : hex;
        body += r % 7 == 3 ? '+' : ' ';
        body += mark;
    }
    return body;
}

QString escaped(const QString& text)
{
    return text.toHtmlEscaped();
}

bool writeFile(const QString& path, const QByteArray& bytes, QString* error)
{
    // QSaveFile writes to a temporary file and only replaces the target on commit(), so a failed
    // write leaves any earlier file intact; the conditions short-circuit in order.
    QSaveFile file(path);
    if (!QDir().mkpath(QFileInfo(path).path()) || !file.open(QIODevice::WriteOnly) ||
        file.write(bytes) != bytes.size() || !file.commit()) {
        if (error)
            *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

} // namespace

QString CSampleData::unitIdText()
{
    // The serial text is decoded from the virtual programmer's identity block, and every unit path
    // and catalogue entry is keyed on it.
    return SUnitIdentity::fromBlock(CVirtualTarvex::sampleIdentityBlock()).serialText;
}

QString CSampleData::unitCataloguePath()
{
    return QStringLiteral("firmware/all/%1.xml").arg(unitIdText());
}

QString CSampleData::includePath()
{
    // firmware().first() is R108, so the include and finish files are named after the newer file's
    // digest.
    return QStringLiteral("firmware/%1/%2.inc").arg(unitIdText(), firmware().first().md5);
}

QString CSampleData::finishPath()
{
    return QStringLiteral("firmware/%1/%2.fin").arg(unitIdText(), firmware().first().md5);
}

CSampleData::Firmware CSampleData::makeFirmware(const QString& release, const QString& version, int records,
                                               char mark, bool upperCase, quint32 seed)
{
    // md5 and path start empty because both need the body; the decoder is called with no expected
    // digest, only for the digest it reports.
    Firmware f{release, version, {}, {}, records, firmwareBody(records, mark, upperCase, seed)};
    f.md5 = CFirmwareDecoder::decode(f.body, QString()).digest;
    f.path = QStringLiteral("firmware/%1/%2.bin").arg(unitIdText(), f.md5);
    return f;
}

QList<CSampleData::Firmware> CSampleData::firmware()
{
    // The newer file in the CR LF form, upper-case; the one the sample unit runs in the LF form, lower-case.
    return {makeFirmware(QStringLiteral("R108"), QStringLiteral("1.08"), 300, '|', true, 0x108),
            makeFirmware(QStringLiteral("R107"), QStringLiteral("1.07"), 1000, '/', false, 0x107)};
}

QByteArray CSampleData::programCatalogue(const QUrl& baseUrl, const QString& programVersion)
{
    const QString base = baseUrl.toString();
    return QStringLiteral("<updates><datetime>%1</datetime><tarvex><software_ovelia>"
                          "<current_version>%2</current_version><current_uri>%3%4</current_uri>"
                          "<current_exe_only_version>%2</current_exe_only_version>"
                          "<current_exe_only_uri>%3%5</current_exe_only_uri>"
                          "<current_exe_only_sha256>%6</current_exe_only_sha256>"
                          "</software_ovelia></tarvex></updates>\n")
        .arg(QLatin1String(CatalogueDate), escaped(programVersion), escaped(base), QLatin1String(InstallerPath),
             QLatin1String(ExeOnlyPath), QString::fromLatin1(exeOnlySha256()))
        .toUtf8();
}

QByteArray CSampleData::exeOnly()
{
    // Shaped as a Debian package (an ar archive whose first member is "debian-binary"), as the program's
    // update is: the program hands nothing else to the system's installer.
    QByteArray header = QByteArray("debian-binary   0           0     0     100644  4         `\n");
    // The archive magic, a 60-byte member header whose size field 4 covers the "2.0\n" that
    // follows, and then the first 2048 bytes of the installer.
    return "!<arch>\n" + header + "2.0\n" + installer().left(InstallerSize / 2);
}

QByteArray CSampleData::exeOnlySha256()
{
    // The digest is lower-case hex of exeOnly(), the same bytes the download serves, so the
    // catalogue entry and the file always match.
    return QCryptographicHash::hash(exeOnly(), QCryptographicHash::Sha256).toHex();
}

QByteArray CSampleData::unitCatalogue(const QUrl& baseUrl)
{
    const SUnitIdentity unit = SUnitIdentity::fromBlock(CVirtualTarvex::sampleIdentityBlock());
    const QList<Firmware> files = firmware();
    const QString base = escaped(baseUrl.toString());
    QString rows;
    for (const Firmware& f : files) {
        // The first arg() fills %1 to %3, the version repeating in the notes and descriptions, the
        // next fills %4 with the body size in bytes, and the last fills %5 with the date.
        rows += QStringLiteral("<file release=\"%1\"><version>%2</version><md5>%3</md5><size bytes=\"%4\"/>"
                               "<date>%5</date><notes>Sample firmware %2</notes><protocol type=\"usb\">3</protocol>"
                               "<description_en>Sample release %2</description_en>"
                               "<description_fr>Version d'exemple %2, démarrage plus rapide</description_fr></file>")
                    .arg(f.release, f.version, f.md5)
                    .arg(f.body.size())
                    .arg(QLatin1String(CatalogueDate));
    }
    // The serial (%3) appears both in <serial> and in the download link, and the escaped
    // description (%4) appears both in <part> and inside the entity-escaped markup of <html>.
    return QStringLiteral("<updates><datetime>%1</datetime><tarvex/><products><product>"
                          "<platform>VB</platform><hardware>%2</hardware><serial>%3</serial><part>%4</part>"
                          "<downloads>17</downloads><link>%5firmware/%3/</link>"
                          "<html>&lt;b&gt;%4&lt;/b&gt;</html>"
                          "<files count=\"%6\">%7</files></product></products></updates>\n")
        .arg(QLatin1String(CatalogueDate))
        .arg(unit.hardwareVersion)
        .arg(unit.serialText, escaped(unit.description), base)
        .arg(files.size())
        .arg(rows)
        .toUtf8();
}

QByteArray CSampleData::installer()
{
    // Every byte value, NUL and the high half included, so that a download that treats it as text shows.
    QByteArray bytes(InstallerSize, '\0');
    for (int i = 0; i < InstallerSize; ++i)
        bytes[i] = char((i * 7 + i / 256) & 0xFF);
    return bytes;
}

bool CSampleData::write(const QString& folder, const QUrl& baseUrl, const QString& programVersion, QString* error)
{
    const QDir dir(folder);
    const QList<Firmware> files = firmware();
    for (const Firmware& f : files) {
        // The decoder must accept what the catalogue promises, or every test built on it tests nothing.
        const CFirmwareDecoder::Result check = CFirmwareDecoder::decode(f.body, f.md5);
        // Both a decode error and a record count other than the one generated (300 or 1000) stop
        // the writing before any file is written for that entry.
        if (check.error != CFirmwareDecoder::None || check.recordCount != f.recordCount) {
            if (error)
                *error = QStringLiteral("sample firmware %1 does not decode: %2").arg(f.version, check.message);
            return false;
        }
        if (!writeFile(dir.filePath(f.path), f.body, error))
            return false;
    }
    // The include and closing texts use CR LF line ends and are encoded as Latin-1.
    const QByteArray include = QStringLiteral("; sample include file for %1\r\nversion=%2\r\n")
                                   .arg(unitIdText(), files.first().version)
                                   .toLatin1();
    const QByteArray finish = QStringLiteral("; sample closing file for %1\r\nend\r\n").arg(unitIdText()).toLatin1();
    // The files are written in this order and stop at the first failure, leaving the files already
    // written in place.
    return writeFile(dir.filePath(QLatin1String(ProgramCataloguePath)), programCatalogue(baseUrl, programVersion),
                     error) &&
           writeFile(dir.filePath(unitCataloguePath()), unitCatalogue(baseUrl), error) &&
           writeFile(dir.filePath(includePath()), include, error) &&
           writeFile(dir.filePath(finishPath()), finish, error) &&
           writeFile(dir.filePath(QLatin1String(InstallerPath)), installer(), error) &&
           writeFile(dir.filePath(QLatin1String(ExeOnlyPath)), exeOnly(), error);
}
