// The reference update server as a program of its own, for the demo and for trying the client by hand.
#include "CLocalCertificates.h"
#include "CSampleData.h"
#include "CUpdateServer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <cstdio>

namespace {

int fail(const QString& text)
{
    std::fprintf(stderr, "update-server: %s\n", qPrintable(text));
    return 1;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("update-server"));

    // The defaults sit next to the program, in the build tree: keys never land in the source tree.
    const QDir here(QCoreApplication::applicationDirPath());
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Reference Tarvex update server, HTTPS on 127.0.0.1 only."));
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port to listen on (0: any free one)."),
                                        QStringLiteral("N"), QStringLiteral("8443"));
    const QCommandLineOption dataOption(QStringLiteral("data"), QStringLiteral("Folder of the files served."),
                                        QStringLiteral("DIR"), here.filePath(QStringLiteral("data")));
    const QCommandLineOption certsOption(QStringLiteral("certs"),
                                         QStringLiteral("Folder of the local CA and server certificate, made there "
                                                        "when missing."),
                                         QStringLiteral("DIR"), here.filePath(QStringLiteral("certs")));
    const QCommandLineOption sampleOption(QStringLiteral("make-sample-data"),
                                          QStringLiteral("(Re)write the sample data into the data folder."));
    parser.addOptions({portOption, dataOption, certsOption, sampleOption});
    parser.process(app);

    bool portOk = false;
    const uint port = parser.value(portOption).toUInt(&portOk);
    if (!portOk || port > 65535)
        return fail(QStringLiteral("not a port: %1").arg(parser.value(portOption)));
    const QString dataFolder = QFileInfo(parser.value(dataOption)).absoluteFilePath();
    const QString certsFolder = QFileInfo(parser.value(certsOption)).absoluteFilePath();

    CLocalCertificates certificates(certsFolder);
    if (!certificates.make())
        return fail(certificates.errorText());
    const CLocalCertificates::Files files = certificates.files();

    // An empty data folder gets the sample data even unasked: the server is of no use without files.
    const bool empty = QDir(dataFolder).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    CUpdateServer server;
    if (!server.start({dataFolder, files.certificateFile, files.keyFile, quint16(port)}))
        return fail(server.errorText());
    // Written once the port is known, because the catalogues hold download addresses on this server.
    QString error;
    if ((empty || parser.isSet(sampleOption)) &&
        !CSampleData::write(dataFolder, server.baseUrl(), QLatin1String(CSampleData::DefaultProgramVersion), &error))
        return fail(error);

    std::printf("update-server: listening on %s (CA: %s)\n", qPrintable(server.baseUrl().toString()),
                qPrintable(files.caFile));
    std::fflush(stdout);
    return app.exec();
}
