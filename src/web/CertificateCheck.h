#pragma once

#include <QList>
#include <QSslCertificate>
#include <QString>

// Whether a server's certificate chain ends in one of the given CAs and names the host (a name, or an IP
// address), checked with OpenSSL against those CAs alone. Qt's own check also reads the whole system
// store on every call, a tenth of a second in the way of every page that needs it.
namespace CertificateCheck {

bool chainEndsInTrustedCa(const QList<QSslCertificate>& chain, const QList<QSslCertificate>& trusted,
                          const QString& host);

} // namespace CertificateCheck
