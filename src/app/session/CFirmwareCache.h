#pragma once

#include <QByteArray>
#include <QFileInfo>
#include <QString>

#include <optional>

// Firmware files that passed their MD5 check, kept by digest in a folder of their own, so that a unit can be
// flashed again without a download. Bounded: once the files pass the bound, the least recently used go first. A
// file is checked again each time it is taken; one that fails is deleted.
class CFirmwareCache
{
public:
    static constexpr qint64 DefaultBound = 512LL * 1024 * 1024;

    // `folder` is created when needed.
    explicit CFirmwareCache(const QString& folder, qint64 bound = DefaultBound);

    QString folder() const { return m_folder; }
    qint64 bound() const { return m_bound; }

    // Keeps `body`, whose MD5 the caller checked is `md5`, labelled `version`. False (with `error`) when it could
    // not be kept.
    bool store(const QString& md5, const QByteArray& body, const QString& version, QString* error = nullptr);

    struct Hit
    {
        QByteArray body;
        QString version;
    };
    // The file of this digest, checked again; none when absent or when it failed its check (then it is deleted and
    // `corrupt` says so).
    std::optional<Hit> take(const QString& md5, bool* corrupt = nullptr);
    bool contains(const QString& md5) const;
    // What the files take together.
    qint64 size() const;

private:
    // `name`: a digest in lower case.
    QString bodyPath(const QString& name) const;
    QString versionPath(const QString& name) const;
    void remove(const QString& name) const;
    // The bodies in the folder, by their names alone (nothing else there counts).
    QFileInfoList bodies() const;
    // The least recently used files go until the rest are within the bound; `kept` stays.
    void evict(const QString& kept);

    QString m_folder;
    qint64 m_bound;
};
