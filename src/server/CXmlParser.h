#pragma once

#include <QList>
#include <QObject>
#include <QString>

// Reads the update server's catalogue answer: the newest release of this program and, for a unit, its
// product record with the table of firmware files the server offers. Also recognises the server's error
// answer and keeps its English and French texts for the main window to show.
class CXmlParser : public QObject
{
    Q_OBJECT

public:
    enum Mode {
        UnitCatalogue = 1,  // everything: release fields (when named), product record and file table
        ProgramRelease = 2, // the release fields of the program only
    };

    enum Result {
        Read = 0,
        NoProtocol = -1,    // a unit catalogue that names no protocol: nothing in it can be flashed
        ErrorDocument = -2, // the server's error answer; the catalogue fields are left as they were
    };

    // One firmware file of the unit's catalogue.
    struct FileRow
    {
        QString release;
        QString version;
        QString md5;
        int size = 0; // bytes
        QString date; // the day only: the time the server appends is dropped
        QString notes;
        QString protocolAttribute;
        QString protocolText;
        QString descriptionEn;
        QString descriptionFr;
    };

    static constexpr int MaxFiles = 1000;
    static constexpr int MaxErrorTextLength = 486;

    explicit CXmlParser(QObject* parent = nullptr);

    // Reads one answer in the given Mode; returns a Result. An error answer appends its texts to those already
    // held; any other answer first empties what the mode reads.
    int parse(const QString& text, int mode);

    // The word a flash tells the unit for a version text such as "2.05" (major * 256 + minor); -1 for a text
    // that is not such a version, which must never reach a unit.
    static int versionCode(const QString& versionText);

    const QString& catalogueDate() const { return m_catalogueDate; }

    const QString& currentVersion() const { return m_currentVersion; }
    const QString& currentUri() const { return m_currentUri; }
    const QString& currentExeOnlyVersion() const { return m_currentExeOnlyVersion; }
    const QString& currentExeOnlyUri() const { return m_currentExeOnlyUri; }
    // The SHA-256 digest (hex) of the file at currentExeOnlyUri: a downloaded installer runs only when it matches.
    const QString& currentExeOnlySha256() const { return m_currentExeOnlySha256; }

    const QString& platform() const { return m_platform; }
    const QString& hardware() const { return m_hardware; }
    const QString& serial() const { return m_serial; }
    const QString& part() const { return m_part; }
    int downloads() const { return m_downloads; }
    const QString& link() const { return m_link; }
    const QString& html() const { return m_html; }

    // How many rows of files() the catalogue announced (at most MaxFiles). A row whose file is missing from
    // the answer, or not marked as a release, stays empty.
    int fileCount() const { return m_fileCount; }
    // Always MaxFiles rows.
    const QList<FileRow>& files() const { return m_files; }

    bool hasError() const { return m_hasError; }
    const QString& errorTextEn() const { return m_errorTextEn; }
    const QString& errorTextFr() const { return m_errorTextFr; }

    // Forgets the unit's catalogue (its fields, the error state and the file table), as when the unit goes; the
    // program's own release fields stay.
    void clear() { clearUnitCatalogue(); }

private:
    void clearUnitCatalogue();
    void clearProgramRelease();

    QString m_catalogueDate;
    QString m_currentVersion;
    QString m_currentUri;
    QString m_currentExeOnlyVersion;
    QString m_currentExeOnlyUri;
    QString m_currentExeOnlySha256;
    QString m_platform;
    QString m_hardware;
    QString m_serial;
    QString m_part;
    int m_downloads = 0;
    QString m_link;
    QString m_html;
    int m_fileCount = 0;
    QList<FileRow> m_files;
    bool m_hasError = false;
    QString m_errorTextEn;
    QString m_errorTextFr;
};
