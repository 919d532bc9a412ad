/*
 * Builds two fixed states for each file the save writer writes, and saves one of them with the
 * program's own writer for that kind. `save` picks the writer by kind: the settings file through
 * CLoadFile, the cookies through the jar's static writer, and the last-saved block through
 * CRemoteStarterOptions. It returns false for an unknown kind, which the writer's main reports as
 * a failed save.
 */
#include "SaveWriter.h"

#include <QDateTime>
#include <QDir>

#include "CLoadFile.h"
#include "CMyNetworkCookieJar.h"
#include "CRemoteStarterOptions.h"

namespace SaveWriterStates {

// The two states differ in every field and in length, so that a file cut short or made of both shows.
Settings settings(int which)
{
    Settings s;
    if (which == 0) {
        s.connection.type = SInternetConnection::ManualProxy;
        s.connection.host = QStringLiteral("proxy.example.org");
        s.connection.port = 3128;
        s.connection.authentication = true;
        s.connection.socks5 = false;
        s.connection.user = QStringLiteral("tech");
        s.connection.password = QStringLiteral("s3cret!");
        s.email = QStringLiteral("tech@garage.example");
        s.checksum = QStringLiteral("0123456789abcdef0123456789abcdef");
        s.language = 1;
        s.domain = QStringLiteral("https://127.0.0.1:8443/");
    } else {
        s.connection.type = SInternetConnection::NoProxy;
        s.connection.host = QStringLiteral("a-much-longer-proxy-host-name.workshop.example.com");
        s.connection.port = 8080;
        s.connection.authentication = false;
        s.connection.socks5 = true;
        s.connection.user = QStringLiteral("second-technician");
        s.connection.password = QStringLiteral("another password, longer");
        s.email = QStringLiteral("someone.else@another-garage.example");
        s.checksum = QStringLiteral("fedcba9876543210fedcba9876543210");
        s.language = 3;
        s.domain = QStringLiteral("https://update.tarvex.test:9443/");
    }
    return s;
}

// State 0 has two cookies with 8-byte values, and state 1 has five with 120-byte values. Cookie i
// is named "c<which>_<i>" and its value repeats the letter 'a' + i; for example, state 1's third
// cookie is "c1_2" with 120 'c's.
QList<QNetworkCookie> cookies(int which)
{
    // The expiry is a fixed date rather than one taken from the clock, so a state is the same on
    // every save.
    const QDateTime expires = QDateTime(QDate(2099, 1, 1), QTime(0, 0), Qt::UTC);
    QList<QNetworkCookie> list;
    const int count = which == 0 ? 2 : 5;
    for (int i = 0; i < count; ++i) {
        QNetworkCookie cookie(QStringLiteral("c%1_%2").arg(which).arg(i).toLatin1(),
                              QByteArray(which == 0 ? 8 : 120, char('a' + i)));
        cookie.setDomain(QStringLiteral("update.tarvex.test"));
        cookie.setPath(QStringLiteral("/"));
        cookie.setExpirationDate(expires);
        list << cookie;
    }
    return list;
}

// Both blocks are 256 bytes long. In state 0 byte i is i (0, 1, …, 255), and in state 1 it is 255
// - i (255, 254, …, 0). A block made of both states therefore shows by where its order turns.
QByteArray lastSavedBlock(int which)
{
    QByteArray block(256, '\0');
    for (int i = 0; i < block.size(); ++i)
        block[i] = char(which == 0 ? i : 255 - i);
    return block;
}

// Any kind other than "settings" or "cookies" gets the name "configStarter", including kinds that
// `save` rejects.
QString fileName(const QString& kind)
{
    if (kind == QLatin1String("settings"))
        return QString::fromLatin1(CLoadFile::FileName);
    if (kind == QLatin1String("cookies"))
        return QString::fromLatin1(CMyNetworkCookieJar::FileName);
    return QStringLiteral("configStarter");
}

// `path` is used only by the cookies and last-saved writers. CLoadFile finds its own file from the
// folder it was initialised with.
bool save(const QString& kind, const QString& folder, int which)
{
    const QString path = QDir(folder).filePath(fileName(kind));
    if (kind == QLatin1String("settings")) {
        const Settings s = settings(which);
        CLoadFile file;
        // `initialise` comes before the setters and the save, so the file is written into
        // `folder`.
        file.initialise(folder);
        file.setInternetConnection(s.connection);
        file.setEmail(s.email);
        file.setChecksum(s.checksum);
        file.setLanguage(s.language);
        file.setDomain(s.domain);
        return file.save();
    }
    if (kind == QLatin1String("cookies"))
        return CMyNetworkCookieJar::write(path, cookies(which));
    if (kind == QLatin1String("lastsaved"))
        return CRemoteStarterOptions::writeLastSaved(path, lastSavedBlock(which));
    // An unknown kind writes nothing.
    return false;
}

} // namespace SaveWriterStates
