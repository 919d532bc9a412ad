#pragma once

#include <QMetaType>
#include <QString>

// How to reach the Internet: the proxy settings as the dialog, the settings file and the HTTP client pass
// them to one another, by value.
struct SInternetConnection
{
    // Proxy types. The dialog produces 0 to 3 (SOCKS5 is ManualProxy with the socks5 flag); 4 writes no
    // type to the settings file; 5 is handled like 3 by the HTTP client.
    enum Type { NoProxy = 0, AutoDetect = 1, SystemProxy = 2, ManualProxy = 3, NoHandling = 4, Socks5Proxy = 5 };

    QString host;
    QString user;
    QString password; // in clear, in memory only
    int port = 80;
    int type = AutoDetect;
    bool authentication = false;
    bool socks5 = false;

    bool operator==(const SInternetConnection& o) const
    {
        return host == o.host && user == o.user && password == o.password && port == o.port && type == o.type &&
               authentication == o.authentication && socks5 == o.socks5;
    }
    bool operator!=(const SInternetConnection& o) const { return !(*this == o); }
};

Q_DECLARE_METATYPE(SInternetConnection)
