/*
 * Keeps the units whose last flash failed in a JSON list in memory and in one file: the file is
 * read once when the object is built and written whole after each change. load turns each array
 * element into a failure through fromJson, keeps one entry per serial and trims the list to
 * MaxUnits, dropping the oldest first. record and clear change the list in memory first and then
 * save, so a failed write still leaves the change known for this run. An empty folder gives an
 * empty path, which makes load do nothing and save report success.
 */
#include "CFlashFailures.h"

#include "PrivateFile.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcFailures, "tarvex.failures")

namespace {

// `when` goes out as UTC ISO text. The counts go out as qint64 so that JSON numbers hold every
// quint32.
QJsonObject toJson(const SFlashFailure& f)
{
    return QJsonObject{
        {QStringLiteral("serial"), f.serial},
        {QStringLiteral("description"), f.description},
        {QStringLiteral("from"), f.fromVersion},
        {QStringLiteral("to"), f.toVersion},
        {QStringLiteral("done"), qint64(f.done)},
        {QStringLiteral("total"), qint64(f.total)},
        {QStringLiteral("cause"), f.cause},
        {QStringLiteral("when"), f.when.toUTC().toString(Qt::ISODate)},
    };
}

// An element without a serial is skipped. So is one whose counts are missing or not integers
// (toInteger(-1) reads those as -1), negative, too large for 32 bits, or with done above total.
// For example, done 5 with total 3 gives nullopt. A missing cause reads as 0.
std::optional<SFlashFailure> fromJson(const QJsonValue& value)
{
    const QJsonObject o = value.toObject();
    SFlashFailure f;
    f.serial = o.value(QStringLiteral("serial")).toString();
    if (f.serial.isEmpty())
        return std::nullopt;
    f.description = o.value(QStringLiteral("description")).toString();
    f.fromVersion = o.value(QStringLiteral("from")).toString();
    f.toVersion = o.value(QStringLiteral("to")).toString();
    const qint64 done = o.value(QStringLiteral("done")).toInteger(-1);
    const qint64 total = o.value(QStringLiteral("total")).toInteger(-1);
    if (done < 0 || total < 0 || done > total || total > 0xFFFFFFFFLL)
        return std::nullopt;
    f.done = quint32(done);
    f.total = quint32(total);
    f.cause = o.value(QStringLiteral("cause")).toInt();
    f.when = QDateTime::fromString(o.value(QStringLiteral("when")).toString(), Qt::ISODate).toUTC();
    return f;
}

} // namespace

CFlashFailures::CFlashFailures(const QString& folder)
    : m_path(folder.isEmpty() ? QString() : QDir(folder).filePath(QString::fromLatin1(FileName)))
{
    load();
}

void CFlashFailures::load()
{
    if (m_path.isEmpty())
        return;
    QFile file(m_path);
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcFailures, "%s not read: %s", qPrintable(m_path), qPrintable(file.errorString()));
        return;
    }
    QJsonParseError parseError;
    // Only the first 4 MiB (4 << 20 bytes) are read, so a longer file is cut short and fails to
    // parse as a list.
    const QJsonDocument doc = QJsonDocument::fromJson(file.read(4 << 20), &parseError);
    if (!doc.isArray()) {
        qCWarning(lcFailures, "%s not read: %s", qPrintable(m_path),
                  parseError.error != QJsonParseError::NoError ? qPrintable(parseError.errorString()) : "not a list");
        return;
    }
    for (const QJsonValue& value : doc.array()) {
        const std::optional<SFlashFailure> f = fromJson(value);
        if (!f)
            continue;
        // A later element with the same serial replaces the earlier one and moves to the end,
        // which keeps the list oldest first with one entry per unit.
        m_failures.removeIf([&](const SFlashFailure& o) { return o.serial == f->serial; });
        m_failures.append(*f);
    }
    while (m_failures.size() > MaxUnits)
        m_failures.removeFirst();
}

bool CFlashFailures::save(QString* error) const
{
    if (m_path.isEmpty())
        return true;
    QJsonArray list;
    for (const SFlashFailure& f : m_failures)
        list.append(toJson(f));
    QString why;
    // Indented JSON keeps the file readable by hand. Only a failed write is logged and passed back
    // through `error`.
    if (PrivateFile::write(m_path, QJsonDocument(list).toJson(QJsonDocument::Indented), &why))
        return true;
    qCWarning(lcFailures, "%s not saved: %s", qPrintable(m_path), qPrintable(why));
    if (error)
        *error = why;
    return false;
}

bool CFlashFailures::record(const SFlashFailure& failure, QString* error)
{
    if (failure.serial.isEmpty())
        return true; // a unit without a serial cannot be recognised again
    m_failures.removeIf([&](const SFlashFailure& o) { return o.serial == failure.serial; });
    m_failures.append(failure);
    while (m_failures.size() > MaxUnits)
        m_failures.removeFirst();
    return save(error);
}

bool CFlashFailures::clear(const QString& serial, QString* error)
{
    // removeIf returns how many entries went; when none did, the file is not rewritten.
    if (m_failures.removeIf([&](const SFlashFailure& o) { return o.serial == serial; }) == 0)
        return true;
    return save(error);
}

// A linear scan over at most MaxUnits entries. Load and record keep one entry per serial, so the
// first match is the only one.
std::optional<SFlashFailure> CFlashFailures::find(const QString& serial) const
{
    for (const SFlashFailure& f : m_failures) {
        if (f.serial == serial)
            return f;
    }
    return std::nullopt;
}
