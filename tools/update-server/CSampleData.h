#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

// The update server's sample data: the program catalogue, the catalogue of the virtual programmer's sample
// unit with two firmware files (one in each line-end form the server uses), the small text files that go
// with them, and the installer download. Everything is generated on demand, so nothing binary is kept in
// the source tree, and the firmware digests come from the program's own decoder, so they always agree
// with what a download is checked against.
class CSampleData
{
public:
    struct Firmware
    {
        QString release; // the file's "release" attribute
        QString version; // "1.08"
        QString md5;     // what the catalogue lists, and the file's name
        QString path;    // below the data folder
        int recordCount = 0;
        QByteArray body;
    };

    static constexpr const char* DefaultProgramVersion = "4.60";
    static constexpr const char* ProgramCataloguePath = "firmware/all/tarvex.xml";
    static constexpr const char* InstallerPath = "firmware/all/tarvex-setup.bin";
    static constexpr const char* ExeOnlyPath = "firmware/all/tarvex-exe-only.bin";
    static constexpr int InstallerSize = 4096;

    // The sample unit's serial text, as the program shows it and names its catalogue.
    static QString unitIdText();
    static QString unitCataloguePath();
    static QString includePath();
    static QString finishPath();
    static QList<Firmware> firmware();
    // A firmware file for the sample unit: `records` records, each line ended by " " and `mark` ('|' or '/'),
    // the hex digits upper- or lower-case, the bytes drawn from `seed`.
    static Firmware makeFirmware(const QString& release, const QString& version, int records, char mark,
                                 bool upperCase, quint32 seed);

    static QByteArray programCatalogue(const QUrl& baseUrl, const QString& programVersion = DefaultProgramVersion);
    static QByteArray unitCatalogue(const QUrl& baseUrl);
    static QByteArray installer();
    // The program alone, and its SHA-256 digest as the program catalogue lists it.
    static QByteArray exeOnly();
    static QByteArray exeOnlySha256();

    // Writes (or overwrites) all of it below `folder`; the download addresses in the catalogues start with
    // `baseUrl`, which ends in '/'. False on failure, with `error` telling why.
    static bool write(const QString& folder, const QUrl& baseUrl, const QString& programVersion = DefaultProgramVersion,
                      QString* error = nullptr);
};
