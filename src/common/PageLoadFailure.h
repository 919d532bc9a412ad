#pragma once

// Why the web engine could not load the update server's page, in the terms a technician can act on. The
// engine reports a network error number (negative) in an error domain, or an HTTP status in the status domain.
namespace PageLoadFailure {

enum Cause {
    None,         // not a failure to tell of (a load replaced by the next one)
    Refused,      // the server's address answered, but nothing listens there
    NameNotFound, // the server's name is not known
    Tls,          // the secure connection failed: certificate or protocol
    ProxyRefused, // the proxy could not be reached, or refused the connection or the credentials
    Timeout,      // no answer in time
    NoNetwork,    // this computer has no route to the server
    HttpStatus,   // the server answered with an error status
    Other,
};

// Error domains as the web engine numbers them.
enum Domain { NoErrorDomain, InternalErrorDomain, ConnectionErrorDomain, CertificateErrorDomain, HttpErrorDomain,
              FtpErrorDomain, DnsErrorDomain, HttpStatusCodeDomain };

Cause classify(int domain, int code);

} // namespace PageLoadFailure
