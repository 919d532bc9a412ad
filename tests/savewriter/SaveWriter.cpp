// Saves one of the program's files over and over, alternating between two known states, until it is killed.
// Usage: tarvex-save-writer settings|cookies|lastsaved FOLDER
// It prints "ready" once the first save is on disk.

#include <QCoreApplication>
#include <QDir>

#include <cstdio>

#include "CLoadFile.h"
#include "CMyNetworkCookieJar.h"
#include "CRemoteStarterOptions.h"
#include "SaveWriter.h"

namespace {

bool save(const QString& kind, const QString& folder, int which)
{
    if (kind == QLatin1String("settings")) {
        const SaveWriterStates::Settings s = SaveWriterStates::settings(which);
        CLoadFile file;
        file.initialise(folder);
        file.setInternetConnection(s.connection);
        file.setEmail(s.email);
        file.setChecksum(s.checksum);
        file.setLanguage(s.language);
        file.setDomain(s.domain);
        return file.save();
    }
    if (kind == QLatin1String("cookies"))
        return CMyNetworkCookieJar::write(QDir(folder).filePath(CMyNetworkCookieJar::FileName), SaveWriterStates::cookies(which));
    if (kind == QLatin1String("lastsaved"))
        return CRemoteStarterOptions::writeLastSaved(QDir(folder).filePath(QStringLiteral("configStarter")),
                                                     SaveWriterStates::lastSavedBlock(which));
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: tarvex-save-writer settings|cookies|lastsaved FOLDER\n");
        return 2;
    }
    for (int i = 0;; ++i) {
        if (!save(args[1], args[2], i % 2)) {
            std::fprintf(stderr, "save %d failed\n", i);
            return 1;
        }
        if (i == 0) {
            std::printf("ready\n");
            std::fflush(stdout);
        }
    }
}
