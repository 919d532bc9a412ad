/*
 * Checks a server's certificate chain with OpenSSL against a store built from the given CAs alone.
 * Each Qt certificate is turned into an OpenSSL one through its DER bytes. The first certificate
 * of the chain is the leaf, and the rest go in as untrusted intermediates. The check asks for the
 * SSL server purpose and for the host to match, either as an IP address or as a name.
 */
#include "CertificateCheck.h"

#include <QHostAddress>

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <memory>
#include <vector>

namespace CertificateCheck {

namespace {

// Deleters so that every parsed certificate and the stack are freed when the call returns, on each
// early return too.
struct X509Free
{
    void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

struct StackFree
{
    void operator()(STACK_OF(X509)* stack) const { sk_X509_free(stack); } // the certificates stay owned elsewhere
};

// Returns null when the DER bytes do not parse. For a CA or the leaf, the caller turns that into a
// failed check.
X509Ptr toX509(const QSslCertificate& certificate)
{
    const QByteArray der = certificate.toDer();
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.constData());
    return X509Ptr(d2i_X509(nullptr, &p, long(der.size())));
}

} // namespace

bool chainEndsInTrustedCa(const QList<QSslCertificate>& chain, const QList<QSslCertificate>& trusted,
                          const QString& host)
{
    // Any empty input fails: with no CA nothing can end the chain, and with no host there is
    // nothing to match.
    if (chain.isEmpty() || trusted.isEmpty() || host.isEmpty())
        return false;
    std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(), X509_STORE_free);
    // `owned` keeps every parsed certificate alive until the call ends, since the intermediates
    // stack only borrows them. A single CA that fails to parse or to go into the store fails the
    // whole check.
    std::vector<X509Ptr> owned;
    for (const QSslCertificate& ca : trusted) {
        owned.push_back(toX509(ca));
        if (!owned.back() || X509_STORE_add_cert(store.get(), owned.back().get()) != 1)
            return false;
    }
    X509Ptr leaf = toX509(chain.first());
    if (!leaf)
        return false;
    std::unique_ptr<STACK_OF(X509), StackFree> intermediates(sk_X509_new_null());
    for (qsizetype i = 1; i < chain.size(); ++i) {
        owned.push_back(toX509(chain[i]));
        // A middle certificate that does not parse is left out of the intermediates rather than
        // failing the call.
        if (owned.back())
            sk_X509_push(intermediates.get(), owned.back().get());
    }
    std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> context(X509_STORE_CTX_new(), X509_STORE_CTX_free);
    if (!context || X509_STORE_CTX_init(context.get(), store.get(), leaf.get(), intermediates.get()) != 1)
        return false;
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(context.get());
    X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_SSL_SERVER);
    const QByteArray name = host.toUtf8();
    const bool isAddress = !QHostAddress(host).isNull();
    if ((isAddress ? X509_VERIFY_PARAM_set1_ip_asc(param, name.constData())
                   : X509_VERIFY_PARAM_set1_host(param, name.constData(), size_t(name.size()))) != 1)
        return false;
    // Only a result of 1 passes. An error or a negative result from OpenSSL gives false.
    return X509_verify_cert(context.get()) == 1;
}

} // namespace CertificateCheck
