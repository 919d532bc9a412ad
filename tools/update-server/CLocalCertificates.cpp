/*
 * Creates a local certificate authority and a server certificate signed by it by running the
 * openssl program, and reuses them across runs. make() keeps the existing pair while the authority
 * and the certificate still load, are not about to expire and verify against each other; otherwise
 * it regenerates what is needed. Each openssl call goes through run(), which stores the failure
 * text in m_error for errorText(). The second authority's files sit in the same folder with an
 * "other-" prefix.
 */
#include "CLocalCertificates.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSslCertificate>
#include <QSslKey>
#include <QStandardPaths>

namespace {

// Each openssl run gets 60 seconds; one that takes longer is killed and reported as not finished.
constexpr int ProcessTimeoutMs = 60000;

// Makes a key readable by its owner only; openssl already does, but this must not depend on the umask of
// whoever runs it.
bool restrictToOwner(const QString& keyFile)
{
    return QFile::setPermissions(keyFile, QFile::ReadOwner | QFile::WriteOwner);
}

// Runs the openssl program; returns what went wrong, or an empty text.
QString runOpenssl(const QStringList& arguments)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    if (program.isEmpty())
        return QStringLiteral("the openssl program is not installed");
    QProcess process;
    // Merged channels let a failure report quote what openssl wrote to stderr, and a null stdin
    // gives any prompt end-of-file instead of a wait until the timeout.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, arguments);
    if (!process.waitForFinished(ProcessTimeoutMs)) {
        process.kill();
        // After kill() the wait lets the process actually end before the QProcess is destroyed.
        process.waitForFinished();
        // value(0) is the openssl subcommand, such as "req", or empty for an empty list.
        return QStringLiteral("openssl %1 did not finish").arg(arguments.value(0));
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        const QString text = QString::fromLocal8Bit(process.readAll()).trimmed();
        return QStringLiteral("openssl %1 failed: %2").arg(arguments.value(0), text);
    }
    return QString();
}

} // namespace

CLocalCertificates::CLocalCertificates(const QString& folder) : m_folder(folder) {}

CLocalCertificates::Files CLocalCertificates::files(Authority authority) const
{
    const QDir dir(m_folder);
    // For folder /tmp/c, Authority::Other gives /tmp/c/other-ca.pem, other-ca.key,
    // other-server.pem and other-server.key.
    const QString prefix = authority == Authority::Ours ? QString() : QStringLiteral("other-");
    return {dir.filePath(prefix + QStringLiteral("ca.pem")), dir.filePath(prefix + QStringLiteral("ca.key")),
            dir.filePath(prefix + QStringLiteral("server.pem")), dir.filePath(prefix + QStringLiteral("server.key"))};
}

bool CLocalCertificates::make(Authority authority)
{
    // Cleared first, so that a success leaves errorText() empty.
    m_error.clear();
    if (!QDir().mkpath(m_folder)) {
        m_error = QStringLiteral("cannot create %1").arg(m_folder);
        return false;
    }
    const Files set = files(authority);
    const QString name =
        authority == Authority::Ours ? QStringLiteral("Tarvex Manager Local CA") : QStringLiteral("Unrelated Local CA");
    // With a new authority, the condition below is false and the server certificate is always
    // remade; isIssuedBy() runs openssl only when the cheaper checks have passed.
    const bool authorityKept = isUsable(set.caFile, set.caKeyFile);
    if (!authorityKept && !makeAuthority(set, name))
        return false;
    // A new authority makes the old server certificate worthless even when it still reads well.
    if (authorityKept && isUsable(set.certificateFile, set.keyFile) && isIssuedBy(set))
        return true;
    return makeServerCertificate(set);
}

bool CLocalCertificates::isUsable(const QString& certificateFile, const QString& keyFile) const
{
    const QList<QSslCertificate> certificates = QSslCertificate::fromPath(certificateFile);
    if (certificates.isEmpty() || certificates.first().isNull())
        return false;
    // A day of margin, so that a certificate does not expire in the middle of a run.
    if (certificates.first().expiryDate() < QDateTime::currentDateTimeUtc().addDays(1))
        return false;
    QFile key(keyFile);
    // The key must load as an RSA key; a missing file fails at open().
    return key.open(QIODevice::ReadOnly) && !QSslKey(&key, QSsl::Rsa).isNull();
}

bool CLocalCertificates::isIssuedBy(const Files& set) const
{
    // True only when "openssl verify" exits with 0, that is, the certificate chains to this
    // authority's certificate.
    return runOpenssl({"verify", "-CAfile", set.caFile, set.certificateFile}).isEmpty();
}

bool CLocalCertificates::makeAuthority(const Files& set, const QString& name)
{
    // A self-signed authority with an unencrypted key (-nodes), valid for 3650 days and marked as
    // allowed to sign certificates.
    if (!run({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", set.caKeyFile, "-out", set.caFile, "-days",
              "3650", "-subj", "/CN=" + name, "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
              "keyUsage=critical,keyCertSign,cRLSign"}))
        return false;
    return restrictToOwner(set.caKeyFile);
}

bool CLocalCertificates::makeServerCertificate(const Files& set)
{
    // The request and extension files are named after the certificate and are removed at the end,
    // whether or not signing worked.
    const QString request = set.certificateFile + QStringLiteral(".csr");
    const QString extensions = set.certificateFile + QStringLiteral(".ext");
    QFile ext(extensions);
    if (!ext.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        m_error = QStringLiteral("cannot write %1").arg(extensions);
        return false;
    }
    ext.write("basicConstraints=CA:FALSE\n"
              "keyUsage=critical,digitalSignature,keyEncipherment\n"
              "extendedKeyUsage=serverAuth\n"
              "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
    ext.close();

    // A fresh serial each time: a client that met an earlier certificate of the same authority must not
    // take the new one for it.
    const QString serial =
        QStringLiteral("0x%1").arg(QRandomGenerator::system()->generate64() >> 1, 16, 16, QLatin1Char('0'));
    // The serial is the 64-bit random value shifted right once, so its top bit is clear, printed
    // as sixteen zero-padded hex digits; 0x1f becomes "0x000000000000001f". The steps
    // short-circuit: the key is restricted before signing, and a failed request skips everything
    // after it.
    const bool made = run({"req", "-newkey", "rsa:2048", "-nodes", "-keyout", set.keyFile, "-out", request, "-subj",
                           "/CN=127.0.0.1"}) &&
                      restrictToOwner(set.keyFile) &&
                      run({"x509", "-req", "-in", request, "-CA", set.caFile, "-CAkey", set.caKeyFile, "-set_serial",
                           serial, "-out", set.certificateFile, "-days", "825", "-extfile", extensions});
    QFile::remove(request);
    QFile::remove(extensions);
    return made;
}

bool CLocalCertificates::run(const QStringList& arguments)
{
    // m_error is overwritten by every call and is empty on success.
    m_error = runOpenssl(arguments);
    return m_error.isEmpty();
}
