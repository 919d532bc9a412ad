#pragma once

#include <QString>
#include <QStringList>

// A local certificate authority and a server certificate for 127.0.0.1 and localhost, made with the openssl
// program, so that the update server of the tests and of the demo speaks real HTTPS without a key or
// certificate ever being kept in the source tree. A second, unrelated authority with its own server
// certificate lets a test check that a client refuses a server that our authority did not certify.
class CLocalCertificates
{
public:
    enum class Authority
    {
        Ours,
        Other
    };

    struct Files
    {
        QString caFile; // what a client trusts
        QString caKeyFile;
        QString certificateFile; // what the server presents
        QString keyFile;
    };

    explicit CLocalCertificates(const QString& folder);

    // Makes the set in the folder, keeping the authority and the certificate already there while they are
    // readable, unexpired and belong together: a client told to trust the authority keeps working across
    // runs. False on failure, with errorText() telling why.
    bool make(Authority authority = Authority::Ours);
    Files files(Authority authority = Authority::Ours) const;
    QString errorText() const { return m_error; }

private:
    bool isUsable(const QString& certificateFile, const QString& keyFile) const;
    bool isIssuedBy(const Files& set) const;
    bool makeAuthority(const Files& set, const QString& name);
    bool makeServerCertificate(const Files& set);
    bool run(const QStringList& arguments);

    QString m_folder;
    QString m_error;
};
