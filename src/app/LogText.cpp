#include "LogText.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace LogText {

namespace {

QString textOf(const QJsonValue& value)
{
    if (value.isString())
        return value.toString();
    if (value.isDouble())
        return QString::number(value.toDouble());
    return QString();
}

QString member(const QJsonObject& root, std::initializer_list<const char*> path)
{
    QJsonValue value = root;
    for (const char* key : path)
        value = value.toObject().value(QLatin1String(key));
    return textOf(value);
}

QString flashWords(const QString& status)
{
    if (status == QLatin1String("1"))
        return QStringLiteral("flash asked or under way");
    if (status == QLatin1String("3"))
        return QStringLiteral("flash finished");
    if (status == QLatin1String("0"))
        return QStringLiteral("no flash running");
    return QStringLiteral("flash status %1").arg(status);
}

} // namespace

QString stamped(const QDateTime& when, const QString& text)
{
    return when.toString(QStringLiteral("HH:mm:ss.zzz")) + QStringLiteral("  ") + text;
}

QString plainWords(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (!trimmed.startsWith(QLatin1Char('{')))
        return QString();
    const QJsonDocument doc = QJsonDocument::fromJson(trimmed.toUtf8());
    if (!doc.isObject())
        return QString();
    const QJsonObject root = doc.object();
    QStringList words;

    if (root.contains(QLatin1String("usb"))) {
        const QString usb = textOf(root.value(QLatin1String("usb")));
        words << (usb == QLatin1String("1") ? QStringLiteral("programmer connected") : QStringLiteral("no programmer"));
    }
    const QString serial = member(root, {"device", "serial"});
    const QString version = member(root, {"device", "firmware", "version"});
    if (!serial.isEmpty() || !version.isEmpty()) {
        QStringList unit;
        if (!serial.isEmpty())
            unit << QStringLiteral("unit %1").arg(serial);
        if (!version.isEmpty())
            unit << QStringLiteral("firmware %1").arg(version);
        words << unit.join(QStringLiteral(", "));
    }
    const QString status = member(root, {"device", "firmware", "update", "status"});
    const QString progress = member(root, {"device", "firmware", "update", "progress"});
    if (!status.isEmpty()) {
        QString flash = flashWords(status);
        if (!progress.isEmpty() && progress != QLatin1String("0"))
            flash += QStringLiteral(", %1 %").arg(progress);
        words << flash;
    }
    const QString config = member(root, {"device", "config", "update", "status"});
    if (!config.isEmpty() && config != QLatin1String("0"))
        words << QStringLiteral("unit configuration step %1").arg(config);
    const QString code = member(root, {"error", "code"});
    if (!code.isEmpty() && code != QLatin1String("0")) {
        const QString subcode = member(root, {"error", "subcode"});
        words << (subcode.isEmpty() || subcode == QLatin1String("0") ? QStringLiteral("error %1").arg(code)
                                                                       : QStringLiteral("error %1 (%2)").arg(code, subcode));
    }
    const QString language = textOf(root.value(QLatin1String("language")));
    if (!language.isEmpty())
        words << QStringLiteral("language %1").arg(language);
    const QString domain = textOf(root.value(QLatin1String("domain")));
    if (!domain.isEmpty())
        words << QStringLiteral("server %1").arg(domain);
    return words.join(QStringLiteral("; "));
}

QString forSupport(const QString& log, const QStringList& secrets)
{
    QString clean = log;
    // "name": "value" in a document, and name=value in a form or query.
    static const QRegularExpression jsonFields(
        QStringLiteral("(\"[A-Za-z0-9_]*(?:password|passwd|checksum|signature|cookie|token|secret)[A-Za-z0-9_]*\"\\s*:\\s*)\"[^\"]*\""),
        QRegularExpression::CaseInsensitiveOption);
    clean.replace(jsonFields, QStringLiteral("\\1\"<hidden>\""));
    static const QRegularExpression formFields(
        QStringLiteral("\\b([A-Za-z0-9_]*(?:password|passwd|checksum|signature|token)[A-Za-z0-9_]*)=[^&\\s]*"),
        QRegularExpression::CaseInsensitiveOption);
    clean.replace(formFields, QStringLiteral("\\1=<hidden>"));
    static const QRegularExpression cookies(QStringLiteral("\\b((?:Set-)?Cookie:)[^\\n]*"),
                                            QRegularExpression::CaseInsensitiveOption);
    clean.replace(cookies, QStringLiteral("\\1 <hidden>"));
    for (const QString& secret : secrets) {
        if (secret.size() >= 4) // a short value would hide ordinary words
            clean.replace(secret, QStringLiteral("<hidden>"), Qt::CaseInsensitive);
    }
    return clean;
}

} // namespace LogText
