#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkCookie>
#include <QString>

#include "SInternetConnection.h"

// The two states the save writer alternates between, for each of the files it writes. The test that kills the
// writer mid-save loads the file afterwards and expects exactly one of them.
namespace SaveWriterStates {

struct Settings
{
    SInternetConnection connection;
    QString email;
    QString checksum;
    uint language = 0;
    QString domain;
};

Settings settings(int which);
QList<QNetworkCookie> cookies(int which);
QByteArray lastSavedBlock(int which);

// The name of the file a kind ("settings", "cookies", "lastsaved") is saved to, and one save of state `which`
// into folder with the program's own writer for it.
QString fileName(const QString& kind);
bool save(const QString& kind, const QString& folder, int which);

} // namespace SaveWriterStates
