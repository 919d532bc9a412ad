#include "PrivateFile.h"

#include <QFile>
#include <QSaveFile>

namespace PrivateFile {

bool write(const QString& path, const QByteArray& bytes, QString* error)
{
    // Unbuffered, so that a short write shows in the count: a buffered QSaveFile loses the error of a partial
    // flush and renames half a file over the old one.
    QSaveFile file(path);
    QString why;
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) ||
        !file.setPermissions(QFile::ReadOwner | QFile::WriteOwner)) {
        why = file.errorString();
    } else if (const qint64 written = file.write(bytes); written != bytes.size()) {
        why = QStringLiteral("only %1 of %2 bytes could be written").arg(qMax<qint64>(written, 0)).arg(bytes.size());
    } else if (!file.commit()) {
        why = file.errorString();
    }
    if (why.isEmpty())
        return true;
    file.cancelWriting();
    if (error)
        *error = why;
    return false;
}

} // namespace PrivateFile
