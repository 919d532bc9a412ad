#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

// A flash that did not finish, as the technician must hear of it again.
struct SFlashFailure
{
    QString serial;      // the unit's serial as its identity block gives it
    QString description; // the unit's description text
    QString fromVersion; // the firmware the unit ran before
    QString toVersion;   // the firmware that was being written
    quint32 done = 0;    // records the unit took and read back equal
    quint32 total = 0;   // records of the image
    int cause = 0;       // the engine's error code; 0 when the flash was stopped
    QDateTime when;      // UTC

    int percent() const { return total == 0 ? 0 : int(quint64(done) * 100 / total); }
    bool operator==(const SFlashFailure& o) const
    {
        return serial == o.serial && description == o.description && fromVersion == o.fromVersion &&
               toVersion == o.toVersion && done == o.done && total == o.total && cause == o.cause && when == o.when;
    }
};

// The units whose last flash failed, by serial, kept in a small file of the working folder so that a unit
// plugged in again days later (or after the program was closed) is still recognised, until a flash of it
// finishes. The file is written beside the old one and renamed over it, owner-only. A file that cannot be
// read is left alone (and counted as empty) until the next failure is recorded.
class CFlashFailures
{
public:
    static constexpr int MaxUnits = 200; // the oldest failures go first beyond this
    static constexpr const char* FileName = "flashFailures.json";

    // `folder`: where the file lives. Nothing is read or written when it is empty.
    explicit CFlashFailures(const QString& folder);

    // Keeps `failure` as the unit's only one (an older failure of the same unit is replaced). False when the
    // file could not be written (the failure is still known for this run); `error` says why.
    bool record(const SFlashFailure& failure, QString* error = nullptr);
    // A flash of the unit finished: it is no longer listed. False when the file could not be written.
    bool clear(const QString& serial, QString* error = nullptr);
    std::optional<SFlashFailure> find(const QString& serial) const;
    const QList<SFlashFailure>& all() const { return m_failures; }
    QString filePath() const { return m_path; }

private:
    void load();
    bool save(QString* error) const;

    QString m_path;
    QList<SFlashFailure> m_failures; // oldest first
};
