#include "ServerAddress.h"

namespace {

int defaultPort(const QString& scheme)
{
    if (scheme == QLatin1String("https"))
        return 443;
    if (scheme == QLatin1String("http"))
        return 80;
    return -1;
}

} // namespace

namespace ServerAddress {

bool isHttps(const QString& address)
{
    const QUrl url(address.trimmed(), QUrl::StrictMode);
    return url.isValid() && url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 &&
           !url.host().isEmpty();
}

QString origin(const QUrl& url)
{
    if (!url.isValid() || url.host().isEmpty())
        return QString();
    const QString scheme = url.scheme().toLower();
    QString host = url.host(QUrl::FullyEncoded).toLower();
    if (host.contains(QLatin1Char(':')))
        host = QLatin1Char('[') + host + QLatin1Char(']');
    const int port = url.port(defaultPort(scheme));
    QString text = scheme + QStringLiteral("://") + host;
    if (port != defaultPort(scheme) && port >= 0)
        text += QLatin1Char(':') + QString::number(port);
    return text;
}

bool sameOrigin(const QUrl& a, const QUrl& b)
{
    const QString first = origin(a);
    return !first.isEmpty() && first == origin(b);
}

QString forLog(const QUrl& url)
{
    return url.toString(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo);
}

} // namespace ServerAddress
