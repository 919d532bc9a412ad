// Decodes and verifies firmware bodies of 1, 4, 16 and 64 MB in both served shapes (" |" and " /" line
// ends) as the program does: once, in a fresh process, from the reply's bytes in memory. Each run pairs
// that with md5sum over the same file: a fresh copy of this program decodes the file (timing its one decode
// call), and md5sum hashes the file, minus md5sum's own start on an empty file, the two in turn first. The
// ratio of a run is md5sum's time over the decode's time (1.0: decoding and verifying runs as fast as
// md5sum hashes). Goals, on the median run of every size and shape: ratio >= 0.9, and the 64 MB decode
// takes at most 70 times the 1 MB one.
//
// bench-decode --decode FILE MD5 RECORDS is the child: it reads FILE and prints the seconds of one decode.
#include "CFirmwareDecoder.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

constexpr double MinMd5sumRatio = 0.9;
constexpr double MaxGrowth = 70.0; // 64 MB time over 1 MB time
constexpr int Runs = 15;

struct Spread
{
    double min = 0, median = 0, max = 0;
};

Spread spread(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return {v.front(), v[v.size() / 2], v.back()};
}

QByteArray loadText()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return "?";
    return file.readAll().trimmed();
}

// Runs a program to its end; its wall time in seconds, or a negative time when it failed. Its output goes
// to `output` when given.
double runProgram(const std::vector<QByteArray>& args, QByteArray* output = nullptr)
{
    std::vector<char*> argv;
    for (const QByteArray& a : args)
        argv.push_back(const_cast<char*>(a.constData()));
    argv.push_back(nullptr);
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    QElapsedTimer clock;
    clock.start();
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    QByteArray text;
    char buffer[4096];
    for (ssize_t got; spawned == 0 && (got = read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, got);
    close(pipeFds[0]);
    int status = 0;
    if (spawned != 0 || waitpid(pid, &status, 0) != pid)
        return -1;
    const double seconds = clock.nsecsElapsed() / 1e9;
    if (output)
        *output = text;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

struct Body
{
    QByteArray served;
    QByteArray md5;
    int records = 0;
};

// About `bytes` of records as the server serves them, half the line ends written with '+' for the blank;
// the digest is taken over the text with its line ends restored, built alongside.
Body makeBody(qsizetype bytes, char mark)
{
    Body body;
    body.records = int(bytes / 45);
    const QByteArray restored = mark == '|' ? QByteArray("\r\n") : QByteArray("\n");
    QCryptographicHash md5(QCryptographicHash::Md5);
    body.served.reserve(qsizetype(body.records) * 45);
    QByteArray record(21, '\0');
    for (int r = 0; r < body.records; ++r) {
        for (int i = 0; i < 21; ++i)
            record[i] = char(r * 31 + i * 7);
        const QByteArray line = ':' + record.toHex();
        body.served += line;
        body.served += r % 2 ? '+' : ' ';
        body.served += mark;
        md5.addData(line);
        md5.addData(restored);
    }
    body.md5 = md5.result().toHex();
    return body;
}

// The child: one decode of the file, as the program decodes a download.
int decodeOnce(const QString& path, const QString& md5, int records)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 1;
    const QByteArray body = file.readAll();
    QElapsedTimer clock;
    clock.start();
    const CFirmwareDecoder::Result result = CFirmwareDecoder::decode(body, md5);
    const qint64 ns = clock.nsecsElapsed();
    if (result.error != CFirmwareDecoder::None || result.recordCount != records) {
        std::fprintf(stderr, "decode failed: error %d, %s\n", int(result.error), qPrintable(result.message));
        return 1;
    }
    std::printf("%lld\n", static_cast<long long>(ns));
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 5 && args[1] == QLatin1String("--decode"))
        return decodeOnce(args[2], args[3], args[4].toInt());

    QTemporaryDir dir;
    const QByteArray self = QCoreApplication::applicationFilePath().toLocal8Bit();
    const QByteArray emptyPath = dir.filePath(QStringLiteral("empty")).toLocal8Bit();
    {
        QFile empty(QString::fromLocal8Bit(emptyPath));
        empty.open(QIODevice::WriteOnly);
    }
    struct Form
    {
        const char* name;
        char mark;
    };
    const Form forms[] = {{"' |' lines (CR LF)", '|'}, {"' /' lines (LF)", '/'}};
    const int sizes[] = {1, 4, 16, 64};
    bool met = true;
    QString missed;
    std::printf("load before: %s\n", loadText().constData());
    std::printf("each run: a fresh process decodes once, and md5sum on the same file (minus md5sum on an empty "
                "file), each first in every other run; %d runs, min / median / max\n",
                Runs);
    for (const Form& form : forms) {
        double smallSeconds = 0;
        for (const int megabytes : sizes) {
            const Body body = makeBody(qsizetype(megabytes) * 1000000, form.mark);
            const QByteArray path = dir.filePath(QStringLiteral("body-%1").arg(megabytes)).toLocal8Bit();
            {
                QFile file(QString::fromLocal8Bit(path));
                if (!file.open(QIODevice::WriteOnly) || file.write(body.served) != body.served.size())
                    return 1;
            }
            const QByteArray records = QByteArray::number(body.records);
            std::vector<double> decodeTimes, ratios;
            for (int run = 0; run < Runs; ++run) {
                // Every other run md5sum goes first, so that neither side always follows the other.
                double md5sumSeconds = 0, startSeconds = 0;
                const auto md5sum = [&] {
                    md5sumSeconds = runProgram({"md5sum", path});
                    startSeconds = runProgram({"md5sum", emptyPath});
                };
                if (run % 2)
                    md5sum();
                QByteArray printed;
                if (runProgram({self, "--decode", path, body.md5, records}, &printed) < 0) {
                    std::printf("decode of %s, %d MB failed\n", form.name, megabytes);
                    return 1;
                }
                const double decodeSeconds = printed.trimmed().toLongLong() / 1e9;
                if (run % 2 == 0)
                    md5sum();
                if (decodeSeconds <= 0 || md5sumSeconds < 0 || startSeconds < 0) {
                    std::printf("md5sum failed\n");
                    return 1;
                }
                decodeTimes.push_back(decodeSeconds);
                ratios.push_back((md5sumSeconds - startSeconds) / decodeSeconds);
            }
            const Spread time = spread(decodeTimes);
            const Spread ratio = spread(ratios);
            const double mbps = body.served.size() / 1e6 / time.median;
            QByteArray growthText;
            if (megabytes == sizes[0]) {
                smallSeconds = time.median;
            } else if (megabytes == sizes[std::size(sizes) - 1]) {
                const double growth = time.median / smallSeconds;
                growthText = QByteArray(", ") + QByteArray::number(growth, 'f', 1) + " x the 1 MB time";
                if (growth > MaxGrowth) {
                    met = false;
                    missed += QStringLiteral("; %1 grows %2 x from 1 to 64 MB").arg(form.name).arg(growth, 0, 'f', 1);
                }
            }
            std::printf("decode %s, %2d MB (%7d records): %8.2f ms = %6.1f MB/s (median); ratio to md5sum %.2f / "
                        "%.2f / %.2f%s\n",
                        form.name, megabytes, body.records, time.median * 1000, mbps, ratio.min, ratio.median,
                        ratio.max, growthText.constData());
            std::fflush(stdout);
            if (ratio.median < MinMd5sumRatio) {
                met = false;
                missed += QStringLiteral("; %1 at %2 MB below %3 x md5sum").arg(form.name).arg(megabytes).arg(MinMd5sumRatio);
            }
            QFile::remove(QString::fromLocal8Bit(path));
        }
    }
    std::printf("load after: %s\n", loadText().constData());
    std::printf("verdict: goals (median >= %.1f x md5sum, 64 MB <= %.0f x the 1 MB time) %s\n", MinMd5sumRatio,
                MaxGrowth, met ? "met" : qPrintable(QStringLiteral("missed") + missed));
    return met ? 0 : 1;
}
