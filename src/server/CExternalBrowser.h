#pragma once

#include <QString>

class QObject;
class QProcess;
class QUrl;

// Hands a web address to the desktop's browser. Only http and https go out: the addresses come from the
// update server and from its rich text, and a file: or javascript: link must never reach the opener.
class CExternalBrowser
{
public:
    // The started opener (a child of parent), or nullptr when the address was refused. A program that fails to
    // start is reported through the process's own errorOccurred signal.
    static QProcess* open(const QUrl& url, QObject* parent);

    // The opener program, "xdg-open" unless replaced (tests put a recording script here).
    static void setProgram(const QString& program);
    static QString program();

    CExternalBrowser() = delete;
};
