#include "CFirmwareCache.h"

#include "CFirmwareDecoder.h"
#include "CFirmwareFetch.h"
#include "PrivateFile.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

// Each file is two: `<md5>.bin`, the body as it was checked, and `<md5>.version`, the version it was labelled
// with. Both are written beside their place and renamed into it; the label goes first, so that a body under its
// name always has one. A file's last use is its body's modification time.

namespace {

const QString kBodySuffix = QStringLiteral(".bin");
const QString kVersionSuffix = QStringLiteral(".version");
// A label is a version such as "2.10": anything longer is not one this cache wrote.
constexpr qint64 kVersionLimit = 1024;
constexpr QFileDevice::Permissions kOwnerFolder = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

bool fail(QString* error, const QString& why)
{
    if (error)
        *error = why;
    return false;
}

// The body is the file of this digest: either its bytes hash to it, or (the form the update server serves, with
// its line ends spelled out) the records as the decoder reads them do, as when the file was downloaded.
bool bodyHasDigest(const QByteArray& body, const QString& md5)
{
    if (QCryptographicHash::hash(body, QCryptographicHash::Md5).toHex() == md5.toLatin1())
        return true;
    return CFirmwareDecoder::decode(body, md5).error == CFirmwareDecoder::None;
}

// Whether a name in the folder is a body this cache keeps.
bool isBodyName(const QString& fileName)
{
    if (!fileName.endsWith(kBodySuffix))
        return false;
    const QString md5 = fileName.chopped(kBodySuffix.size());
    return CFirmwareFetch::isDigestText(md5) && md5 == md5.toLower();
}

} // namespace

CFirmwareCache::CFirmwareCache(const QString& folder, qint64 bound)
    : m_folder(folder)
    , m_bound(bound)
{
}

QString CFirmwareCache::bodyPath(const QString& name) const
{
    return QDir(m_folder).filePath(name + kBodySuffix);
}

QString CFirmwareCache::versionPath(const QString& name) const
{
    return QDir(m_folder).filePath(name + kVersionSuffix);
}

void CFirmwareCache::remove(const QString& name) const
{
    QFile::remove(bodyPath(name));
    QFile::remove(versionPath(name));
}

bool CFirmwareCache::store(const QString& md5, const QByteArray& body, const QString& version, QString* error)
{
    if (!CFirmwareFetch::isDigestText(md5))
        return fail(error, QStringLiteral("\"%1\" is not 32 hexadecimal digits").arg(md5.left(64)));
    if (body.size() > m_bound) {
        return fail(error, QStringLiteral("the file's %1 bytes are more than the cache's bound of %2 bytes")
                               .arg(body.size())
                               .arg(m_bound));
    }
    if (!QDir().mkpath(m_folder))
        return fail(error, QStringLiteral("cannot create the folder %1").arg(m_folder));
    if (!QFile::setPermissions(m_folder, kOwnerFolder))
        return fail(error, QStringLiteral("cannot make the folder %1 its owner's alone").arg(m_folder));
    const QString name = md5.toLower();
    // Written in place of whatever holds the names, never through it: a link would take the write elsewhere.
    for (const QString& path : {versionPath(name), bodyPath(name)}) {
        const QFileInfo info(path);
        if (info.isSymLink() || (info.exists() && !info.isFile()))
            QFile::remove(path);
    }
    QString why;
    if (!PrivateFile::write(versionPath(name), version.toUtf8(), &why) || !PrivateFile::write(bodyPath(name), body, &why)) {
        remove(name);
        return fail(error, QStringLiteral("cannot write %1 into %2: %3").arg(name, m_folder, why));
    }
    evict(name);
    return true;
}

std::optional<CFirmwareCache::Hit> CFirmwareCache::take(const QString& md5, bool* corrupt)
{
    if (corrupt)
        *corrupt = false;
    if (!CFirmwareFetch::isDigestText(md5))
        return std::nullopt;
    const QString name = md5.toLower();
    const QFileInfo info(bodyPath(name));
    if (!info.exists() && !info.isSymLink())
        return std::nullopt;
    auto discard = [&]() -> std::optional<Hit> {
        remove(name);
        if (corrupt)
            *corrupt = true;
        return std::nullopt;
    };
    // Nothing this cache wrote is a link, or larger than the bound.
    if (info.isSymLink() || !info.isFile() || info.size() > m_bound)
        return discard();
    QFile bodyFile(info.filePath());
    if (!bodyFile.open(QIODevice::ReadOnly))
        return std::nullopt; // there, but not to be read now: left alone
    Hit hit;
    hit.body = bodyFile.readAll();
    QFile versionFile(versionPath(name));
    if (QFileInfo(versionFile).isSymLink() || !versionFile.open(QIODevice::ReadOnly) || versionFile.size() > kVersionLimit)
        return discard();
    hit.version = QString::fromUtf8(versionFile.readAll());
    if (!bodyHasDigest(hit.body, name))
        return discard();
    // Used now: the last to go when room is made.
    bodyFile.setFileTime(QDateTime::currentDateTimeUtc(), QFileDevice::FileModificationTime);
    return hit;
}

bool CFirmwareCache::contains(const QString& md5) const
{
    if (!CFirmwareFetch::isDigestText(md5))
        return false;
    const QString name = md5.toLower();
    const QFileInfo body(bodyPath(name));
    return body.isFile() && !body.isSymLink() && QFileInfo::exists(versionPath(name));
}

QFileInfoList CFirmwareCache::bodies() const
{
    QFileInfoList found;
    const QFileInfoList all = QDir(m_folder).entryInfoList({QLatin1Char('*') + kBodySuffix}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo& info : all) {
        if (isBodyName(info.fileName()) && !info.isSymLink())
            found << info;
    }
    return found;
}

qint64 CFirmwareCache::size() const
{
    qint64 total = 0;
    for (const QFileInfo& info : bodies())
        total += info.size();
    return total;
}

void CFirmwareCache::evict(const QString& kept)
{
    QFileInfoList files = bodies();
    qint64 total = 0;
    for (const QFileInfo& info : files)
        total += info.size();
    if (total <= m_bound)
        return;
    // The least recently used first.
    std::sort(files.begin(), files.end(),
              [](const QFileInfo& a, const QFileInfo& b) { return a.lastModified() < b.lastModified(); });
    for (const QFileInfo& info : files) {
        if (total <= m_bound)
            break;
        const QString name = info.fileName().chopped(kBodySuffix.size());
        if (name == kept)
            continue;
        remove(name);
        total -= info.size();
    }
}
