#include "PageLoadFailure.h"

#include <algorithm>
#include <initializer_list>

namespace PageLoadFailure {

namespace {

bool among(int code, std::initializer_list<int> codes)
{
    return std::find(codes.begin(), codes.end(), code) != codes.end();
}

} // namespace

Cause classify(int domain, int code)
{
    if (domain == HttpStatusCodeDomain)
        return code >= 400 ? HttpStatus : None;
    if (domain == NoErrorDomain || code == 0 || code == -3) // -3: aborted, another load took its place
        return None;
    if (domain == DnsErrorDomain || among(code, {-105, -137}))
        return NameNotFound;
    if (code == -102)
        return Refused;
    // Tunnel, proxy connection, proxy credentials, SOCKS, proxy auto-configuration, the proxy's certificate.
    if (among(code, {-111, -115, -120, -121, -127, -130, -131, -136, -323}))
        return ProxyRefused;
    if (among(code, {-7, -118}))
        return Timeout;
    if (domain == CertificateErrorDomain || (code <= -200 && code > -300) ||
        among(code, {-107, -110, -112, -113, -117, -123, -125, -126, -134, -148, -149, -150, -172}))
        return Tls;
    if (among(code, {-21, -100, -101, -103, -104, -106, -108, -109}))
        return NoNetwork;
    return Other;
}

} // namespace PageLoadFailure
