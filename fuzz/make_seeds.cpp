// Writes the seeds that come out of the program's own writers into corpus/<fuzzer>/: unit records and their
// word text from the sample configuration, the reference server's catalogues and firmware, last-saved lines,
// option texts and a settings file with a stored password. Run through `ninja fuzz-seeds`; the hand-written
// seeds beside them come from the tests and the reference server's answers.
#include "CDataExchange.h"
#include "CLoadFile.h"
#include "CManageEeprom.h"
#include "COptions.h"
#include "CRemoteStarterOptions.h"
#include "CSampleData.h"
#include "CTextCipher.h"
#include "SampleConfiguration.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstdio>

namespace {

QString g_root;

void seed(const char* fuzzer, const char* name, const QByteArray& bytes)
{
    const QDir dir(QDir(g_root).filePath(QLatin1String(fuzzer)));
    QDir().mkpath(dir.path());
    QFile file(dir.filePath(QLatin1String(name)));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(file.fileName()));
        std::exit(1);
    }
}

// The record the record manager sends for these 256-byte blocks.
QString recordOf(const QByteArray& memory, const char* kind = "Data")
{
    QStringList items;
    for (int at = 0; at < memory.size(); at += 256)
        items << QLatin1Char('<') + CTextCipher().encryptText(CDataExchange::unitDataText(memory.mid(at, 256))) +
                     QLatin1Char('>');
    QString record = CManageEeprom::recordText(int(items.size()), items.join(QLatin1Char(';')));
    record.replace(QLatin1String("<Data>"), QStringLiteral("<%1>").arg(QLatin1String(kind)));
    return record;
}

QByteArray flagged(char flags, const QByteArray& bytes)
{
    return QByteArray(1, flags) + bytes;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CORPUS-FOLDER\n", argv[0]);
        return 2;
    }
    g_root = QString::fromLocal8Bit(argv[1]);

    const QByteArray memory = sampleConfigurationMemory();
    const QByteArray twoBlocks = memory.left(512);

    // Firmware bodies as the reference server serves them, a few records each.
    const CSampleData::Firmware crLf = CSampleData::makeFirmware("R108", "1.08", 5, '|', true, 0x108);
    const CSampleData::Firmware lf = CSampleData::makeFirmware("R107", "1.07", 5, '/', false, 0x107);
    seed("firmware_decoder", "crlf-digest-from-body", flagged(1, crLf.body));
    seed("firmware_decoder", "lf-digest-given", flagged(0, lf.md5.toLatin1() + lf.body));
    seed("firmware_decoder", "crlf-as-text", flagged(3, crLf.body));

    const QUrl base(QStringLiteral("https://127.0.0.1:8443/"));
    seed("catalogue_xml", "unit-catalogue", flagged(0, CSampleData::unitCatalogue(base)));
    seed("catalogue_xml", "program-release", flagged(1, CSampleData::programCatalogue(base)));

    // Unit records: written whole, flash data, and a message.
    seed("config_record", "data-two-blocks", recordOf(twoBlocks).toLatin1());
    seed("config_record", "flashdata-two-blocks", recordOf(twoBlocks, "FlashData").toLatin1());
    seed("remote_framing", "ping-then-record-in-three",
         QByteArray("\x02\x10\xa0", 3) + "[ping]" + recordOf(twoBlocks).toLatin1() + "[PING]");

    // Word text of a block, and the text cipher's hex of it.
    const QString words = CDataExchange::unitDataText(memory.left(256));
    seed("unit_record_text", "one-block-words", QByteArray("\x02\x01\x20\x10", 4) + words.toLatin1());
    seed("unit_record_text", "two-blocks-cipher-text",
         QByteArray("\x03\x00\x40\x40", 4) + CTextCipher().encryptText(CDataExchange::unitDataText(twoBlocks)).toLatin1());

    seed("last_saved", "sample-block", CRemoteStarterOptions::lastSavedLine(memory.left(256)).toLatin1());

    // Option texts as the page gets them: both bypass layouts, and a remote starter's standard and extended lists.
    seed("page_options", "bypass-standard", QByteArray("\x00\x05", 2) + COptions::optionText(0x12345678u, 0x0F0F00FFu, false).toLatin1());
    seed("page_options", "bypass-ant", QByteArray("\x01\x05", 2) + COptions::optionText(0xFFFF0000u, 0x80000001u, true).toLatin1());
    QByteArray values;
    for (int i = 0; i < CRemoteStarterOptions::FunctionCount; ++i)
        values += char(i % 6);
    seed("page_options", "starter-standard",
         QByteArray("\x00\x05", 2) + CRemoteStarterOptions::optionText(values, false, {}).toLatin1());
    seed("page_options", "starter-extended",
         QByteArray("\x2e\x09", 2) + CRemoteStarterOptions::optionText(memory.left(256), true, {10, 4, 7}).toLatin1());

    // A settings file as the program writes it, with a proxy password.
    const QByteArray password = CLoadFile::encodePassword(QStringLiteral("s3cret!"), CCipherKeys().textKey()).toLatin1();
    seed("settings_file", "manual-proxy-with-password",
         "[Settings]: ManualProxy\n[IP]: proxy.example.org\n[Port]: 3128\n[Socks5]: 1\n[Authentication]: 1\n"
         "[ProxyUsername]: tech\n[ProxyPassword]:" + password + "\n[Email]: tech@example.org\n"
         "[Checksum]: 0123456789abcdef0123456789abcdef\n[Language]: 2\n");
    return 0;
}
