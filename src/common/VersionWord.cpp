#include "VersionWord.h"

#include <QRegularExpression>

std::optional<quint32> firmwareVersionWord(const QString& version)
{
    static const QRegularExpression form(QStringLiteral("^([0-9]{1,3})\\.([0-9]{1,3})$"));
    const QRegularExpressionMatch match = form.match(version);
    if (!match.hasMatch())
        return std::nullopt;
    const quint32 major = match.captured(1).toUInt();
    const quint32 minor = match.captured(2).toUInt();
    if (major > 255 || minor > 255)
        return std::nullopt;
    return major * 256 + minor;
}
