#pragma once

#include "SJsonData.h"

#include <QObject>
#include <QString>

class CMyHttp;
class CServerRequests;
class CUnitConfiguration;
class CUnitPresence;
class CXmlParser;

// The update server's files that are not firmware: the unit's firmware catalogue, the unit's configuration record
// (fetched or posted), the small files the page asks for, and the login's answer. Each request says what is done
// with its answer.
class CServerFiles : public QObject
{
    Q_OBJECT

public:
    CServerFiles(CServerRequests* requests, CMyHttp* http, CUnitPresence* presence, CUnitConfiguration* config,
                 CXmlParser* catalogue, QObject* parent = nullptr);

    // Asks for a file: the request follows the extension (and, for ".xml", the purpose: 0 the unit's catalogue,
    // 3 the login; -1 the purpose of the request under way).
    void requestFile(const QString& name, const QString& ext, int purpose = -1);
    // Logs in with this address and password digest; loginAnswered() follows.
    void login(const QString& email, const QString& digest);

signals:
    // The unit's catalogue came (`unreadable`: it could not be read).
    void catalogueRead(bool unreadable);
    void loginAnswered(const QString& text);
    // A small file the page asked for comes in.
    void includeProgress(int percent);
    // A firmware file came through this road.
    void firmwareArrived();
    void pageJson(const SJsonData& data);

private:
    CServerRequests* m_requests;
    CMyHttp* m_http;
    CUnitPresence* m_presence;
    CUnitConfiguration* m_config;
    CXmlParser* m_catalogue;
    int m_purpose = 0; // of the catalogue request under way: 3 while a login waits for its answer
};
