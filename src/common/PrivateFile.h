#pragma once

#include <QByteArray>
#include <QString>

namespace PrivateFile {

// Writes `bytes` to `path` for its owner only (0600): beside the old file, then renamed over it, so that a
// crash, a full disk or a short write leaves the old file whole. False, with `error` (when given) saying
// why, when the new file could not be put in place.
bool write(const QString& path, const QByteArray& bytes, QString* error = nullptr);

} // namespace PrivateFile
