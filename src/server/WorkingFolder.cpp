/*
 * Returns the first candidate folder that already exists; failing that, creates the first one it
 * can, with owner-only permissions; failing that, returns the first candidate anyway.
 */
#include "WorkingFolder.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace {
QStringList candidates()
{
    return {QStandardPaths::writableLocation(QStandardPaths::AppDataLocation), QDir::homePath() + "/.TXTmp"};
}
} // namespace

QString workingFolder()
{
    const QStringList folders = candidates();
    for (const QString& folder : folders) {
        if (!folder.isEmpty() && QDir(folder).exists())
            return folder;
    }
    // Reached only when no candidate exists yet; mkpath also creates missing parent folders.
    for (const QString& folder : folders) {
        if (!folder.isEmpty() && QDir().mkpath(folder)) {
            QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            return folder;
        }
    }
    // Nothing could be created, so the returned folder does not exist and may be empty.
    return folders.first();
}
