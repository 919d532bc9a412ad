#pragma once

#include "CCipherKeys.h"
#include "SInternetConnection.h"

#include <QObject>
#include <QString>

// The settings file "configTarvex" in the working folder: how to reach the Internet, the signed-in account
// and the language, one "[Key]: value" line each. The whole file is rewritten on every save, atomically and
// readable by the owner only; a reader that does not know a line ignores it.
//
// Besides the program's own lines it keeps those the Linux program adds: the update server address, the
// device backend, extra trusted CA certificates, the remote data-exchange service and any cipher key the
// user set. Their values keep inner blanks (a path may hold one); the program's own values lose every blank.
class CLoadFile : public QObject
{
    Q_OBJECT

public:
    static constexpr const char* FileName = "configTarvex";
    static constexpr int PasswordBytes = 32; // the proxy password is one 32-byte cipher block

    explicit CLoadFile(QObject* parent = nullptr);

    // Chooses the file: "configTarvex" in `folder`, or in the working folder when none is given.
    void initialise(const QString& folder = QString());
    QString fileName() const { return m_fileName; }

    // Reads the file; a missing or unreadable file keeps every value. Installs the cipher keys it names.
    void load();
    // Writes the whole file; false, and a log line, when it could not be written (the old file stays whole).
    bool save();

    void setInternetConnection(const SInternetConnection& connection);
    SInternetConnection internetConnection() const;

    int type() const { return m_type; }
    uint port() const { return m_port; }
    QString host() const { return m_host; }
    bool socks5() const { return m_socks5; }
    bool authentication() const { return m_authentication; }
    QString userName() const { return m_userName; }
    QString password() const { return m_password; }
    QString email() const { return m_email; }
    QString checksum() const { return m_checksum; }
    uint language() const { return m_language; }
    void setEmail(const QString& email) { m_email = email; }
    void setChecksum(const QString& checksum) { m_checksum = checksum; }
    void setLanguage(uint language) { m_language = language; }

    // Added for Linux; empty means "not set" and writes no line.
    QString domain() const { return m_domain; }
    void setDomain(const QString& domain) { m_domain = domain; }
    QString device() const { return m_device; }
    void setDevice(const QString& device) { m_device = device; }
    bool virtualDevice() const { return m_device.compare(QLatin1String("virtual"), Qt::CaseInsensitive) == 0; }
    QString trustedCa() const { return m_trustedCa; }
    void setTrustedCa(const QString& path) { m_trustedCa = path; }
    QString remoteService() const { return m_remoteService; }
    void setRemoteService(const QString& address) { m_remoteService = address; }
    // The PostgreSQL database a workshop's benches share their journal in ("postgresql://user@host:port/name"; the
    // password in libpq's own password file), or empty for the journal in the working folder.
    QString journal() const { return m_journal; }
    void setJournal(const QString& database) { m_journal = database; }
    // The workshop's name, on job receipts.
    QString workshop() const { return m_workshop; }
    void setWorkshop(const QString& name) { m_workshop = name; }
    // Keys that differ from the built-in ones are written; the built-in ones never are.
    CCipherKeys cipherKeys() const { return m_keys; }
    void setCipherKeys(const CCipherKeys& keys) { m_keys = keys; }

    // The proxy password as the file holds it: its Latin-1 bytes (at most 32), zero-filled to one block,
    // enciphered with the text cipher's key and a 32-byte block, as 64 lower-case hex digits; and back, up
    // to the first zero byte. Empty on a malformed text.
    static QString encodePassword(const QString& password, const QByteArray& key);
    static QString decodePassword(const QString& hex, const QByteArray& key);

signals:
    void emitDebug(const QString& text);

private:
    void readLine(const QString& line);

    QString m_fileName;
    uint m_port = 80;
    QString m_host;
    int m_type = SInternetConnection::AutoDetect;
    bool m_socks5 = false;
    bool m_authentication = false;
    QString m_userName;
    QString m_password;
    QString m_passwordHex; // as read; deciphered once the whole file (and any key it sets) is in
    QString m_email;
    QString m_checksum;
    uint m_language = 4;

    QString m_domain;
    QString m_device;
    QString m_trustedCa;
    QString m_remoteService;
    QString m_journal;
    QString m_workshop;
    CCipherKeys m_keys;
};
