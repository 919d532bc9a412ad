#include "CSingleInstance.h"

#include <QDir>
#include <QStandardPaths>

#include <unistd.h>

namespace {
QString lockPath(const QString& folder)
{
    const QString name = QString::fromLatin1(CSingleInstance::InstanceName);
    if (!folder.isEmpty())
        return QDir(folder).filePath(name + QStringLiteral(".lock"));
    // Without XDG_RUNTIME_DIR, QStandardPaths warns on stderr before it falls back; a second copy must
    // leave without a word, so take the shared temporary folder at once, with the user in the name so
    // that two users of one machine do not lock each other out.
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
        return QDir(QDir::tempPath()).filePath(QStringLiteral("%1-%2.lock").arg(name).arg(getuid()));
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty())
        dir = QDir::tempPath();
    return QDir(dir).filePath(name + QStringLiteral(".lock"));
}
} // namespace

CSingleInstance::CSingleInstance(const QString& folder)
    : m_path(lockPath(folder))
    , m_lock(m_path)
{
    // A running copy holds its lock for hours; only a dead owner makes a lock stale, never its age.
    m_lock.setStaleLockTime(0);
}

bool CSingleInstance::tryAcquire()
{
    return m_lock.tryLock(0);
}
