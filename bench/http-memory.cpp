// Peak memory of `tarvexctl flash` when the server's answer for the firmware file is far longer than the file:
// 600 MB of filler, its length announced or not, with the catalogue giving the file's true size or claiming
// 600 MB itself (then only the client's own cap stands). The reference server runs here and writes the filler
// only as fast as the tool takes it; the tool is a child process whose peak resident size is read from the
// kernel when it ends. The goal: at most 256 MB for every refused answer. For scale, the tool's peak for a
// plain flash of the sample file, and for a 60 MB answer the catalogue announces (taken, then failing its MD5).
#include "CLocalCertificates.h"
#include "CSampleData.h"
#include "CUpdateServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

namespace {

constexpr qint64 MB = 1000 * 1000;
constexpr qint64 GoalKb = 256 * 1024;

struct Run
{
    int exitCode = -1;
    long peakKb = 0;
    double seconds = 0;
};

// Runs the tool with these arguments while this thread's event loop (the server's) keeps turning.
Run runTool(const QStringList& arguments)
{
    std::vector<QByteArray> bytes;
    bytes.push_back(QByteArrayLiteral(TARVEXCTL_PATH));
    for (const QString& a : arguments)
        bytes.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& b : bytes)
        argv.push_back(b.data());
    argv.push_back(nullptr);
    QElapsedTimer clock;
    clock.start();
    std::fflush(stdout); // or the child would write this process's pending lines too
    const pid_t pid = fork();
    if (pid == 0) {
        // Its output is not wanted here.
        freopen("/dev/null", "w", stdout);
        freopen("/dev/null", "w", stderr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    Run run;
    for (;;) {
        int status = 0;
        rusage usage{};
        const pid_t done = wait4(pid, &status, WNOHANG, &usage);
        if (done == pid) {
            run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            run.peakKb = usage.ru_maxrss;
            break;
        }
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    run.seconds = clock.elapsed() / 1000.0;
    return run;
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir folder;
    CLocalCertificates certificates(folder.filePath("certs"));
    if (!certificates.make()) {
        std::fprintf(stderr, "certificates: %s\n", qPrintable(certificates.errorText()));
        return 1;
    }
    const CLocalCertificates::Files files = certificates.files();
    CUpdateServer server;
    if (!server.start({folder.filePath("data"), files.certificateFile, files.keyFile, 0})) {
        std::fprintf(stderr, "server: %s\n", qPrintable(server.errorText()));
        return 1;
    }
    QString error;
    if (!CSampleData::write(folder.filePath("data"), server.baseUrl(), CSampleData::DefaultProgramVersion, &error)) {
        std::fprintf(stderr, "sample data: %s\n", qPrintable(error));
        return 1;
    }
    writeFile(folder.filePath("settings/configTarvex"), "[Settings]: NoProxy\n");
    const QStringList common{"--virtual", "--settings", folder.filePath("settings"), "--server", server.baseUrl().toString(),
                             "--trusted-ca", files.caFile};
    const CSampleData::Firmware f = CSampleData::firmware().first();
    const QString cataloguePath = folder.filePath("data/" + CSampleData::unitCataloguePath());
    const QByteArray trueCatalogue = CSampleData::unitCatalogue(server.baseUrl());
    // The same catalogue, the file's size claimed to be `size`.
    auto claim = [&](qint64 size) {
        QByteArray catalogue = trueCatalogue;
        catalogue.replace("<size bytes=\"" + QByteArray::number(f.body.size()) + "\"/>",
                          "<size bytes=\"" + QByteArray::number(size) + "\"/>");
        writeFile(cataloguePath, catalogue);
    };

    struct Case
    {
        const char* name;
        CUpdateServer::Fault fault;
        qint64 bodySize;
        qint64 claimed; // the catalogue's size of the file
        bool refused;
    };
    const qint64 trueSize = f.body.size();
    const std::vector<Case> cases{
        {"plain flash of the sample file", CUpdateServer::Fault::None, 0, trueSize, false},
        {"600 MB announced, catalogue true", CUpdateServer::Fault::HugeBody, 600 * MB, trueSize, true},
        {"600 MB not announced, catalogue true", CUpdateServer::Fault::HugeBodyUnannounced, 600 * MB, trueSize, true},
        {"600 MB announced, catalogue claims 600 MB", CUpdateServer::Fault::HugeBody, 600 * MB, 600 * MB, true},
        {"600 MB not announced, catalogue claims 600 MB", CUpdateServer::Fault::HugeBodyUnannounced, 600 * MB, 600 * MB, true},
        {"60 MB announced, catalogue claims 60 MB (taken)", CUpdateServer::Fault::HugeBody, 60 * MB, 60 * MB, false},
    };
    std::printf("%-50s %5s %10s %8s\n", "case", "exit", "peak MB", "seconds");
    bool met = true;
    for (const Case& c : cases) {
        claim(c.claimed);
        server.clearFaults();
        if (c.fault != CUpdateServer::Fault::None)
            server.setFault(f.path, c.fault, 0, QString(), 1, c.bodySize);
        const Run run = runTool(common + QStringList{"flash", "--md5", f.md5});
        const bool ok = !c.refused || (run.exitCode == 7 && run.peakKb <= GoalKb);
        met = met && ok;
        std::printf("%-50s %5d %10.1f %8.2f%s\n", c.name, run.exitCode, run.peakKb / 1024.0, run.seconds,
                    c.refused ? (ok ? "  ok" : "  GOAL MISSED") : "");
    }
    std::printf("goal: every refused answer exits 7 with a peak of at most %lld MB: %s\n", GoalKb / 1024,
                met ? "met" : "MISSED");
    return met ? 0 : 1;
}
