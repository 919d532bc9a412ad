#pragma once

#include <QString>
#include <QUrl>

// The update server's address and the origin (scheme, host, port) its pages come from: what the program
// trusts, and how an address is written to a log.
namespace ServerAddress {

// An absolute https address with a host: the only kind the program talks to and shows pages of.
bool isHttps(const QString& address);
// "scheme://host[:port]" as a page's location.origin gives it (no default port); empty for no host.
QString origin(const QUrl& url);
// Same scheme, host and port (a missing port is the scheme's default).
bool sameOrigin(const QUrl& a, const QUrl& b);
// The address without its query, fragment and user info: what may reach a log.
QString forLog(const QUrl& url);

} // namespace ServerAddress
