#pragma once

#include "CLocalCertificates.h"
#include "CMyHttp.h"
#include "CSampleData.h"
#include "CUpdateServer.h"
#include "SInternetConnection.h"

#include <QDir>
#include <QString>

#include <memory>

// The reference update server on 127.0.0.1 with the sample data below `folder`/data, and an HTTP client that
// trusts it, goes to it without a proxy and keeps its downloads in `folder`/work.
namespace SampleServer {

inline bool start(CUpdateServer& server, const QString& folder, const CLocalCertificates::Files& certificates,
                  QString* error)
{
    const QString data = QDir(folder).filePath(QStringLiteral("data"));
    if (!server.start({data, certificates.certificateFile, certificates.keyFile, 0})) {
        *error = server.errorText();
        return false;
    }
    return CSampleData::write(data, server.baseUrl(), CSampleData::DefaultProgramVersion, error);
}

inline std::unique_ptr<CMyHttp> client(const CUpdateServer& server, const QString& folder, const QString& caFile)
{
    auto http = std::make_unique<CMyHttp>();
    http->slotSetDomain(server.baseUrl().toString());
    http->setTrustedCa(caFile);
    const QString work = QDir(folder).filePath(QStringLiteral("work"));
    QDir().mkpath(work);
    http->setWorkingFolder(work);
    SInternetConnection direct;
    direct.type = SInternetConnection::NoProxy;
    http->slotChangingInternetConnectionType(direct);
    return http;
}

} // namespace SampleServer
