// Decodes and verifies 1 MB and 16 MB firmware bodies in both served shapes (" |" and " /" line ends) from
// the reply's bytes, and compares the rate with md5sum over the same bytes. The goals: decoding runs at
// least half as fast as md5sum, and 16 times the bytes take at most about 20 times as long.
#include "CFirmwareDecoder.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr double MinMd5sumRatio = 0.5;
constexpr double MaxGrowth = 20.0; // 16 MB time over 1 MB time

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// md5sum's own rate: hash a file of at least 64 MB of the same bytes, minus the cost of starting it on an
// empty file.
double md5sumMBps(const QByteArray& bytes)
{
    QTemporaryDir dir;
    const int copies = std::max(1, int((64000000 + bytes.size() - 1) / bytes.size()));
    QFile big(dir.filePath("big"));
    big.open(QIODevice::WriteOnly);
    for (int i = 0; i < copies; ++i)
        big.write(bytes);
    big.close();
    QFile empty(dir.filePath("empty"));
    empty.open(QIODevice::WriteOnly);
    empty.close();

    auto run = [](const QString& file) {
        QElapsedTimer t;
        t.start();
        QProcess p;
        p.start("md5sum", {file});
        p.waitForFinished(-1);
        return t.nsecsElapsed() / 1e9;
    };
    std::vector<double> bigTimes, emptyTimes;
    for (int i = 0; i < 7; ++i) {
        bigTimes.push_back(run(big.fileName()));
        emptyTimes.push_back(run(empty.fileName()));
    }
    const double seconds = median(bigTimes) - median(emptyTimes);
    return double(copies) * bytes.size() / 1e6 / seconds;
}

struct Body
{
    QByteArray served;
    QString md5;
    int records = 0;
};

// About `bytes` of records as the server serves them, half the line ends written with '+' for the blank;
// the digest is taken over the text with its line ends restored, built alongside.
Body makeBody(qsizetype bytes, char mark)
{
    Body body;
    body.records = int(bytes / 45);
    const QByteArray restored = mark == '|' ? QByteArray("\r\n") : QByteArray("\n");
    QByteArray converted;
    body.served.reserve(qsizetype(body.records) * 45);
    converted.reserve(qsizetype(body.records) * 45);
    for (int r = 0; r < body.records; ++r) {
        QByteArray record(21, '\0');
        for (int i = 0; i < 21; ++i)
            record[i] = char(r * 31 + i * 7);
        const QByteArray line = ':' + record.toHex();
        body.served += line;
        body.served += r % 2 ? '+' : ' ';
        body.served += mark;
        converted += line;
        converted += restored;
    }
    body.md5 = QString::fromLatin1(QCryptographicHash::hash(converted, QCryptographicHash::Md5).toHex());
    return body;
}

struct Figure
{
    double seconds = 0;
    double mbps = 0;
    double md5sum = 0; // MB/s
};

// Median decode time over `runs`, or a negative time when decoding fails.
Figure measure(const Body& body, int runs)
{
    Figure figure;
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        const auto result = CFirmwareDecoder::decode(body.served, body.md5);
        times.push_back(t.nsecsElapsed() / 1e9);
        if (result.error != CFirmwareDecoder::None || result.recordCount != body.records) {
            std::printf("decode failed: error %d, %s\n", int(result.error), qPrintable(result.message));
            figure.seconds = -1;
            return figure;
        }
    }
    figure.seconds = median(times);
    figure.mbps = body.served.size() / 1e6 / figure.seconds;
    figure.md5sum = md5sumMBps(body.served);
    return figure;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    struct Form
    {
        const char* name;
        char mark;
    };
    const Form forms[] = {{"' |' lines", '|'}, {"' /' lines", '/'}};
    bool met = true;
    QString missed;
    for (const Form& form : forms) {
        double smallSeconds = 0;
        for (const int megabytes : {1, 16}) {
            const Body body = makeBody(qsizetype(megabytes) * 1000000, form.mark);
            const Figure figure = measure(body, megabytes == 1 ? 31 : 9);
            if (figure.seconds < 0)
                return 1;
            const double ratio = figure.mbps / figure.md5sum;
            QByteArray growthText;
            if (megabytes == 1) {
                smallSeconds = figure.seconds;
            } else {
                const double growth = figure.seconds / smallSeconds;
                growthText = QByteArray(", ") + QByteArray::number(growth, 'f', 1) + " x the 1 MB time";
                if (growth > MaxGrowth) {
                    met = false;
                    missed += QStringLiteral("; %1 grows %2 x from 1 to 16 MB").arg(form.name).arg(growth, 0, 'f', 1);
                }
            }
            std::printf(
                "decode %s, %2d MB (%6d records): median %7.2f ms = %6.1f MB/s, md5sum %6.1f MB/s, ratio %.2f%s\n",
                form.name, megabytes, body.records, figure.seconds * 1000, figure.mbps, figure.md5sum, ratio,
                growthText.constData());
            std::fflush(stdout);
            if (ratio < MinMd5sumRatio) {
                met = false;
                missed +=
                    QStringLiteral("; %1 at %2 MB below %3 x md5sum").arg(form.name).arg(megabytes).arg(MinMd5sumRatio);
            }
        }
    }
    std::printf("verdict: goals (>= %.1f x md5sum, 16 MB <= %.0f x the 1 MB time) %s\n", MinMd5sumRatio, MaxGrowth,
                met ? "met" : qPrintable(QStringLiteral("missed") + missed));
    return 0;
}
