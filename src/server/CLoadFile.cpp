/*
 * Reads and writes the program's settings file as "[Key]: value" lines. load() resets the cipher
 * keys to the built-in ones and passes each non-blank line to readLine, which matches it against
 * kKeys in table order and stores one member. Only after the whole file is read does load decipher
 * the proxy password, because a text key line may follow it, and then it installs the keys with
 * CCipherKeys::setActive. save() builds the full text from the members, enciphering the password
 * with the same text key, and writes it through PrivateFile. The proxy fields pass to and from
 * SInternetConnection unchanged, apart from the port's signedness.
 */
#include "CLoadFile.h"

#include "PrivateFile.h"

#include "CRijndael.h"
#include "WorkingFolder.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>

#include <functional>

// Info level and above are on unless logging rules say otherwise; save failures are logged here as
// warnings.
Q_LOGGING_CATEGORY(lcSettings, "tarvex.settings", QtInfoMsg)

namespace {

enum class Key {
    Settings,
    Ip,
    Port,
    Socks5,
    Authentication,
    ProxyUsername,
    ProxyPassword,
    Email,
    Checksum,
    Language,
    // Added for Linux: their values keep inner blanks.
    Domain,
    Device,
    TrustedCa,
    RemoteService,
    Journal,
    Workshop,
    TextKey,
    AesKey,
    AesIv,
    WordKey,
};

// In the order a line is matched: the first key found anywhere in the line decides what it sets.
constexpr struct
{
    Key key;
    const char* text;
} kKeys[] = {
    {Key::Settings, "[Settings]:"},
    {Key::Ip, "[IP]:"},
    {Key::Port, "[Port]:"},
    {Key::Socks5, "[Socks5]:"},
    {Key::Authentication, "[Authentication]:"},
    {Key::ProxyUsername, "[ProxyUsername]:"},
    {Key::ProxyPassword, "[ProxyPassword]:"},
    {Key::Email, "[Email]:"},
    {Key::Checksum, "[Checksum]:"},
    {Key::Language, "[Language]:"},
    {Key::Domain, "[Domain]:"},
    {Key::Device, "[Device]:"},
    {Key::TrustedCa, "[TrustedCa]:"},
    {Key::RemoteService, "[RemoteService]:"},
    {Key::Journal, "[Journal]:"},
    {Key::Workshop, "[Workshop]:"},
    {Key::TextKey, "[TextKey]:"},
    {Key::AesKey, "[AesKey]:"},
    {Key::AesIv, "[AesIv]:"},
    {Key::WordKey, "[WordKey]:"},
};

// Proxy type names in the file, in the order a "[Settings]:" line is searched; type 4 has none.
constexpr struct
{
    int type;
    const char* name;
} kTypes[] = {
    {SInternetConnection::NoProxy, "NoProxy"},
    {SInternetConnection::AutoDetect, "Auto-Detect"},
    {SInternetConnection::SystemProxy, "SystemProxy"},
    {SInternetConnection::ManualProxy, "ManualProxy"},
    {SInternetConnection::Socks5Proxy, "Socks5Proxy"},
};

// The text save writes for a key; every Key has a row in kKeys, so the empty fallback is never
// reached for them.
const char* keyText(Key key)
{
    for (const auto& row : kKeys) {
        if (row.key == key)
            return row.text;
    }
    return "";
}

// The cipher keys the file may set, each with its setter.
struct KeyLine
{
    Key key;
    // Member pointers, so readLine and save each handle the four keys with one loop.
    QByteArray (CCipherKeys::*get)() const;
    bool (CCipherKeys::*set)(const QByteArray&);
};
const KeyLine kKeyLines[] = {
    {Key::TextKey, &CCipherKeys::textKey, &CCipherKeys::setTextKey},
    {Key::AesKey, &CCipherKeys::aesKey, &CCipherKeys::setAesKey},
    {Key::AesIv, &CCipherKeys::aesIv, &CCipherKeys::setAesIv},
    {Key::WordKey, &CCipherKeys::wordKey, &CCipherKeys::setWordKey},
};

// Accepts only digits and a to f, and an empty text passes; callers lower-case first, so
// upper-case hex is accepted too.
bool isLowerHex(const QString& text)
{
    for (const QChar c : text) {
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')))
            return false;
    }
    return true;
}

} // namespace

CLoadFile::CLoadFile(QObject* parent)
    : QObject(parent)
{
}

void CLoadFile::initialise(const QString& folder)
{
    // An empty folder means workingFolder(); load and save both use the name set here.
    m_fileName = QDir(folder.isEmpty() ? workingFolder() : folder).filePath(QString::fromLatin1(FileName));
}

QString CLoadFile::encodePassword(const QString& password, const QByteArray& key)
{
    CRijndael cipher;
    // The block size is 32 bytes; a key the cipher refuses gives an empty text, which save then
    // writes as an empty password value.
    if (!cipher.initialise(key, PasswordBytes))
        return {};
    // Characters outside Latin-1 become question marks, and anything past 32 bytes is dropped: a
    // 40-byte password keeps its first 32.
    QByteArray block = password.toLatin1().left(PasswordBytes);
    // Zero-filled to exactly one block: a 10-byte password gets 22 zero bytes.
    block.append(QByteArray(PasswordBytes - block.size(), '\0'));
    // toHex gives lower case: 64 digits for the 32-byte block.
    return QString::fromLatin1(cipher.encryptBlock(block).toHex());
}

QString CLoadFile::decodePassword(const QString& hex, const QByteArray& key)
{
    CRijndael cipher;
    // Only exactly 64 hex digits, in either case, are deciphered.
    if (hex.size() != 2 * PasswordBytes || !isLowerHex(hex.toLower()) || !cipher.initialise(key, PasswordBytes))
        return {};
    const QByteArray block = cipher.decryptBlock(QByteArray::fromHex(hex.toLatin1()));
    // The first zero byte ends the password; a full 32-byte password has none and comes back
    // whole.
    const qsizetype end = block.indexOf('\0');
    return QString::fromLatin1(end < 0 ? block : block.left(end));
}

void CLoadFile::load()
{
    QFile file(m_fileName);
    // A missing or unreadable file leaves every member, keys and password included, as it was.
    if (!file.open(QIODevice::ReadOnly))
        return;
    // Cleared so that a password line from an earlier load is not deciphered again.
    m_passwordHex.clear();
    CCipherKeys keys; // the built-in keys, unless the file sets others
    // Reset before reading so that a key set by an earlier file does not carry over into one that
    // no longer names it.
    m_keys = keys;
    // A line is read 256 characters at a time, as it always was: a longer one goes on as a line of its own.
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine(257));
        if (line.trimmed().isEmpty())
            continue;
        readLine(line);
    }
    // Deciphered only now, with whichever text key the file set, wherever its line stood.
    if (!m_passwordHex.isEmpty()) {
        const QString password = decodePassword(m_passwordHex, m_keys.textKey());
        // An empty result from text of the right length is still taken and clears the password;
        // text of any other length is reported, and the previous password stays.
        if (password.isEmpty() && m_passwordHex.size() != 2 * PasswordBytes)
            emit emitDebug(QStringLiteral("settings: the stored proxy password is not 64 hex digits; ignored"));
        else
            m_password = password;
    }
    // Installed even when the file names no key, which puts the built-in ones back in force.
    CCipherKeys::setActive(m_keys);
}

void CLoadFile::readLine(const QString& line)
{
    // Keys are searched for anywhere in the line, in kKeys order; the first one found decides, and
    // the rest of the line is its value.
    for (const auto& row : kKeys) {
        const QString key = QString::fromLatin1(row.text);
        if (!line.contains(key))
            continue;
        QString raw = line;
        // Every occurrence of the key text and all line breaks are removed: "[Port]: 8080\r\n"
        // leaves " 8080".
        raw.remove(key).remove(QLatin1Char('\n')).remove(QLatin1Char('\r'));
        // The program's own values can hold no blank; ours lose only the blanks around them.
        const QString value = QString(raw).remove(QLatin1Char(' '));
        // Example: "[TrustedCa]:  /my certs/ca.pem " gives "/my certs/ca.pem" here, while value
        // would be "/mycerts/ca.pem".
        const QString kept = raw.trimmed();
        switch (row.key) {
        case Key::Settings:
            for (const auto& t : kTypes) {
                // Searches the whole line; the first name found wins, and an unknown name leaves
                // m_type unchanged.
                if (line.contains(QLatin1String(t.name))) {
                    m_type = t.type;
                    break;
                }
            }
            break;
        case Key::Ip:
            m_host = value;
            break;
        case Key::Port:
            // toUInt gives 0 for text that is not a number.
            m_port = value.toUInt();
            break;
        case Key::Socks5:
            // Any nonzero number is true; text that is not a number reads as 0, so false.
            m_socks5 = value.toUInt() != 0;
            break;
        case Key::Authentication:
            m_authentication = value.toUInt() != 0;
            break;
        case Key::ProxyUsername:
            m_userName = value;
            break;
        case Key::ProxyPassword:
            // Kept enciphered until load has read every line.
            m_passwordHex = value;
            break;
        case Key::Email:
            m_email = value;
            break;
        case Key::Checksum:
            m_checksum = value;
            break;
        case Key::Language:
            // Stored as read; no range is checked here.
            m_language = value.toUInt();
            break;
        case Key::Domain:
            m_domain = kept;
            break;
        case Key::Device:
            m_device = kept;
            break;
        case Key::TrustedCa:
            m_trustedCa = kept;
            break;
        case Key::RemoteService:
            m_remoteService = kept;
            break;
        case Key::Journal:
            m_journal = kept;
            break;
        case Key::Workshop:
            m_workshop = kept;
            break;
        case Key::TextKey:
        case Key::AesKey:
        case Key::AesIv:
        case Key::WordKey:
            for (const KeyLine& k : kKeyLines) {
                // The setter decides whether the length fits; on failure the key stays as it was,
                // which is the built-in one unless an earlier line of this file set it.
                if (k.key == row.key && !(isLowerHex(value.toLower()) && (m_keys.*k.set)(QByteArray::fromHex(value.toLatin1()))))
                    emit emitDebug(QStringLiteral("settings: %1 is not a key of the right length; the built-in key is used")
                                       .arg(key));
            }
            break;
        }
        // Stops after the first matching key.
        return;
    }
}

void CLoadFile::setInternetConnection(const SInternetConnection& c)
{
    m_host = c.host;
    m_port = uint(c.port);
    m_type = c.type;
    m_authentication = c.authentication;
    m_socks5 = c.socks5;
    m_userName = c.user;
    m_password = c.password;
}

SInternetConnection CLoadFile::internetConnection() const
{
    SInternetConnection c;
    c.host = m_host;
    c.user = m_userName;
    c.password = m_password;
    c.port = int(m_port);
    c.type = m_type;
    c.authentication = m_authentication;
    c.socks5 = m_socks5;
    return c;
}

bool CLoadFile::save()
{
    QByteArray text;
    auto line = [&text](Key key, const QString& value) {
        // One blank follows the colon; load removes it again.
        text += QByteArray(keyText(key)) + ' ' + value.toUtf8() + '\n';
    };
    // Type 4 has no name, so no Settings line is written for it and a later load keeps the type it
    // already had.
    for (const auto& t : kTypes) {
        if (t.type == m_type)
            line(Key::Settings, QString::fromLatin1(t.name));
    }
    if (!m_host.isEmpty())
        line(Key::Ip, m_host);
    // The port, SOCKS5, authentication and language lines are always written; the others only when
    // their value is non-empty.
    line(Key::Port, QString::number(m_port));
    line(Key::Socks5, QString::number(m_socks5 ? 1 : 0));
    line(Key::Authentication, QString::number(m_authentication ? 1 : 0));
    if (!m_userName.isEmpty())
        line(Key::ProxyUsername, m_userName);
    if (!m_password.isEmpty()) // no blank after the colon on this line
        text += QByteArray(keyText(Key::ProxyPassword)) + encodePassword(m_password, m_keys.textKey()).toLatin1() + '\n';
    if (!m_email.isEmpty())
        line(Key::Email, m_email);
    if (!m_checksum.isEmpty())
        line(Key::Checksum, m_checksum);
    line(Key::Language, QString::number(m_language));

    // These values are written as held, inner blanks included; load trims only their ends.
    const std::pair<Key, QString> added[] = {
        {Key::Domain, m_domain}, {Key::Device, m_device}, {Key::TrustedCa, m_trustedCa}, {Key::RemoteService, m_remoteService},
        {Key::Journal, m_journal}, {Key::Workshop, m_workshop}};
    for (const auto& [key, value] : added) {
        if (!value.isEmpty())
            line(key, value);
    }
    const CCipherKeys builtIn;
    for (const KeyLine& k : kKeyLines) {
        // Only keys that differ from the built-in ones get a line, in lower-case hex.
        if ((m_keys.*k.get)() != (builtIn.*k.get)())
            line(k.key, QString::fromLatin1((m_keys.*k.get)().toHex()));
    }

    // Written beside the old file and renamed over it: a crash or a full disk leaves the old one whole.
    QString why;
    const bool ok = PrivateFile::write(m_fileName, text, &why);
    if (!ok) {
        // The failure goes to both the log and emitDebug, and the caller also gets false.
        qCWarning(lcSettings, "settings not saved to %s: %s", qPrintable(m_fileName), qPrintable(why));
        emit emitDebug(QStringLiteral("settings: could not save %1: %2; the file was left as it was").arg(m_fileName, why));
    }
    return ok;
}
