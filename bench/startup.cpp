// Start-up of the real program beside a bare QWebEngineView showing the same page at the same window size (the
// screen's free area), in the same run, 7 rounds, each start in a process of its own under an X server (Xvfb,
// started here when there is no display). A third start, not judged, is the bare view drawn in software, as
// the program draws itself where there is no graphics processor (then the line says so): it shows what that
// choice is worth and what the program costs beyond it. The reference server serves the page on 127.0.0.1; the program runs
// on the virtual programmer with fresh settings each time.
// Ready: the program's page has its bridge and asks for its status (the program says so on its "tarvex.page"
// log line); the bare view's page has loaded. Measured at ready: the time since the process started, and the
// CPU time of the process and its web engine processes; one second later, their proportional set size (PSS).
// Options: --rounds N (7), --detail (each process's CPU and PSS as well).
// Goals (the median round's ratio, each taken within its round): time <= 1.2 x (bare + the 1.3 s the program
// waits on purpose at start), CPU to ready <= 1.3 x bare, memory <= 1.1 x bare. Exits non-zero when one is missed.
#include "CLocalCertificates.h"
#include "CSampleData.h"
#include "CUpdateServer.h"
#include "GraphicsChoice.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QQuickWindow>
#include <QScreen>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QWebEngineCertificateError>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <algorithm>
#include <cstdio>
#include <unistd.h>
#include <vector>

#ifndef TARVEX_PROGRAM_PATH
#error "TARVEX_PROGRAM_PATH names the program to start"
#endif

namespace {

constexpr int Rounds = 7;
constexpr double DeliberateStartMs = 1300; // the program's own timers before the page is asked for

// What is started: the program, the bare view, and the bare view drawn in software (not judged; it shows what
// the program's own choice of drawing is worth where it draws in software).
enum Kind { Program, Bare, BareInSoftware, Kinds };
bool g_softwareHere = false; // the program draws in software on this machine

QByteArray loadText()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray("?");
}

long pssKb(int pid)
{
    QFile f(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith("Pss:"))
            return line.mid(4).trimmed().split(' ').first().toLong();
    }
    return 0;
}

// Fields after the process name in /proc/PID/stat (field 3 first).
QList<QByteArray> statFields(int pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return {};
    const QByteArray text = stat.readAll();
    return text.mid(text.lastIndexOf(')') + 2).split(' ');
}

// The process and every process below it.
std::vector<int> family(int root)
{
    std::vector<int> all{root};
    for (size_t i = 0; i < all.size(); ++i) {
        for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            bool ok = false;
            const int pid = entry.toInt(&ok);
            if (!ok)
                continue;
            const QList<QByteArray> fields = statFields(pid);
            if (fields.size() > 1 && fields[1].toInt() == all[i])
                all.push_back(pid);
        }
    }
    return all;
}

// CPU time (user and system) of one process, in ms.
double processCpuMs(int pid)
{
    const QList<QByteArray> f = statFields(pid);
    return f.size() > 12 ? (f[11].toLongLong() + f[12].toLongLong()) * 1000.0 / double(sysconf(_SC_CLK_TCK)) : 0;
}

// CPU time (user and system) of the family, children that ended included, in ms.
double cpuMs(int root)
{
    const double tick = 1000.0 / double(sysconf(_SC_CLK_TCK));
    double ms = 0;
    for (int pid : family(root)) {
        const QList<QByteArray> f = statFields(pid);
        if (f.size() > 14)
            ms += (f[11].toLongLong() + f[12].toLongLong() + f[13].toLongLong() + f[14].toLongLong()) * tick;
    }
    return ms;
}

// The bare view in this process: prints "ready" once the page has loaded, then waits to be measured.
int runBareView(const QString& url, bool software)
{
    if (software)
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    int argc = 1;
    char name[] = "bench-startup";
    char* argv[] = {name, nullptr};
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    auto* view = new QWebEngineView;
    // The certificate the program trusts, accepted without looking: the bare view only has to show the page.
    QObject::connect(view->page(), &QWebEnginePage::certificateError,
                     [](const QWebEngineCertificateError& e) { QWebEngineCertificateError(e).acceptCertificate(); });
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        view->setGeometry(screen->availableGeometry());
    view->showMaximized();
    bool once = false;
    QObject::connect(view, &QWebEngineView::loadFinished, [&](bool) {
        if (!once)
            std::printf("ready\n");
        once = true;
        std::fflush(stdout);
    });
    view->load(QUrl(url));
    return app.exec();
}

struct Figures
{
    double ms = 0;
    double cpu = 0;
    double mb = 0;
    QByteArray detail; // each process: its name, CPU to ready and PSS
};

bool g_detail = false; // --detail: every process's share as well

QByteArray processName(int pid)
{
    QFile f(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return "?";
    const QList<QByteArray> args = f.readAll().split('\0');
    QByteArray name = args.value(0).mid(args.value(0).lastIndexOf('/') + 1);
    for (const QByteArray& a : args) {
        if (a.startsWith("--type="))
            name += ' ' + a.mid(7);
    }
    return name;
}

// One start until ready, and its memory a second later.
Figures measure(Kind kind, const QString& url, const QString& ca)
{
    const bool program = kind == Program;
    QTemporaryDir home;
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
    QString executable = QCoreApplication::applicationFilePath();
    QStringList arguments{QStringLiteral("--bare"), url};
    if (kind == BareInSoftware)
        arguments << QStringLiteral("--software");
    if (program) {
        // Fresh settings and web profile: the virtual programmer and this server.
        const QString folder = home.filePath(QStringLiteral("data/Ovelia/tarvex-manager"));
        QDir().mkpath(folder);
        QFile settings(QDir(folder).filePath(QStringLiteral("configTarvex")));
        settings.open(QIODevice::WriteOnly);
        settings.write(QStringLiteral("[Language]: 1\n[Device]: virtual\n[Domain]: %1\n[TrustedCa]: %2\n").arg(url, ca).toUtf8());
        settings.close();
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("tarvex.page.info=true"));
        executable = QStringLiteral(TARVEX_PROGRAM_PATH);
        arguments.clear();
    }
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer clock;
    clock.start();
    child.start(executable, arguments);
    Figures f;
    const QByteArray ready = program ? QByteArray("the page asked for its status: ready") : QByteArray("ready");
    QByteArray seen;
    while (child.state() != QProcess::NotRunning && clock.elapsed() < 60000) {
        child.waitForReadyRead(20);
        seen += child.readAll();
        if (seen.contains(ready)) {
            f.ms = double(clock.elapsed());
            f.cpu = cpuMs(int(child.processId()));
            if (g_detail) {
                for (int pid : family(int(child.processId())))
                    f.detail += "    " + processName(pid) + ": " + QByteArray::number(processCpuMs(pid), 'f', 0) + " ms";
            }
            break;
        }
    }
    if (f.ms > 0) {
        QThread::msleep(1000);
        long kb = 0;
        QByteArray pss;
        for (int pid : family(int(child.processId()))) {
            kb += pssKb(pid);
            pss += "    " + processName(pid) + ": " + QByteArray::number(pssKb(pid) / 1024.0, 'f', 1) + " MB";
        }
        f.mb = kb / 1024.0;
        if (g_detail)
            f.detail += "\n  PSS" + pss;
    }
    child.kill();
    child.waitForFinished(5000);
    return f;
}

struct Spread
{
    double min, median, max;
};

Spread spread(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return {v.front(), v[v.size() / 2], v.back()};
}

// An X server of our own when there is no display, so that both run as on a desktop.
std::unique_ptr<QProcess> startXvfb()
{
    if (!qEnvironmentVariableIsEmpty("DISPLAY"))
        return nullptr;
    auto x = std::make_unique<QProcess>();
    x->start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                       QStringLiteral("0"), QStringLiteral("1366x768x24"), QStringLiteral("-nolisten"),
                                       QStringLiteral("tcp")});
    if (!x->waitForStarted(5000) || !x->waitForReadyRead(10000))
        return nullptr;
    const QByteArray display = x->readAllStandardOutput().trimmed();
    if (display.isEmpty())
        return nullptr;
    qputenv("DISPLAY", ":" + display);
    return x;
}

} // namespace

int main(int argc, char* argv[])
{
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1"); // the engine will not start as root with its sandbox
    if (argc >= 3 && QByteArray(argv[1]) == "--bare")
        return runBareView(QString::fromLocal8Bit(argv[2]), argc >= 4 && QByteArray(argv[3]) == "--software");

    QCoreApplication app(argc, argv);
    g_detail = app.arguments().contains(QStringLiteral("--detail"));
    g_softwareHere = GraphicsChoice::drawInSoftware(QProcessEnvironment::systemEnvironment());
    const qsizetype roundsAt = app.arguments().indexOf(QStringLiteral("--rounds"));
    const int rounds = roundsAt > 0 ? std::max(1, app.arguments().value(roundsAt + 1).toInt()) : Rounds;
    const std::unique_ptr<QProcess> xvfb = startXvfb();
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::printf("no display, and Xvfb could not be started\n");
        return 1;
    }
    qunsetenv("QT_QPA_PLATFORM");
    QTemporaryDir folder;
    CLocalCertificates certificates(folder.filePath(QStringLiteral("certs")));
    if (!certificates.make()) {
        std::printf("certificates: %s\n", qPrintable(certificates.errorText()));
        return 1;
    }
    const CLocalCertificates::Files files = certificates.files();
    CUpdateServer server;
    if (!server.start({folder.filePath(QStringLiteral("data")), files.certificateFile, files.keyFile, 0}) ||
        !CSampleData::write(folder.filePath(QStringLiteral("data")), server.baseUrl())) {
        std::printf("server: %s\n", qPrintable(server.errorText()));
        return 1;
    }
    // The server answers from this thread's event loop while the children run.
    const QString url = server.baseUrl().toString();
    std::vector<double> ms[Kinds], cpu[Kinds], mb[Kinds];
    bool failed = false;
    std::printf("load before: %s\n", loadText().constData());
    std::printf("round  program: ready ms  cpu ms  PSS MB   bare view: ready ms  cpu ms  PSS MB   bare view in software: "
                "ready ms  cpu ms  PSS MB\n");
    QTimer::singleShot(0, [&] {
        for (int round = 0; round < rounds && !failed; ++round) {
            Figures f[Kinds];
            // Each round's order turned by one from the last.
            for (int i = 0; i < Kinds; ++i) {
                const Kind kind = Kind((i + round) % Kinds);
                QEventLoop loop;
                QThread* worker = QThread::create([&, kind] { f[kind] = measure(kind, url, files.caFile); });
                QObject::connect(worker, &QThread::finished, &loop, &QEventLoop::quit);
                worker->start();
                loop.exec();
                worker->wait();
                delete worker;
            }
            for (int k = 0; k < Kinds; ++k) {
                failed = failed || f[k].ms <= 0;
                ms[k].push_back(f[k].ms);
                cpu[k].push_back(f[k].cpu);
                mb[k].push_back(f[k].mb);
            }
            std::printf("%5d  %17.0f  %6.0f  %6.1f   %19.0f  %6.0f  %6.1f   %31.0f  %6.0f  %6.1f\n", round + 1, f[0].ms,
                        f[0].cpu, f[0].mb, f[1].ms, f[1].cpu, f[1].mb, f[2].ms, f[2].cpu, f[2].mb);
            if (g_detail) {
                std::printf("  program CPU%s\n  bare CPU%s\n  bare in software CPU%s\n", f[0].detail.constData(),
                            f[1].detail.constData(), f[2].detail.constData());
            }
            std::fflush(stdout);
        }
        app.quit();
    });
    app.exec();
    if (xvfb) {
        xvfb->terminate();
        xvfb->waitForFinished(3000);
    }
    if (failed) {
        std::printf("a start did not reach ready within 60 s\n");
        return 1;
    }
    std::printf("load after: %s\n", loadText().constData());
    // Each round's ratios: other programs on the machine that map the same libraries lower every PSS of a round
    // alike, so a ratio is taken within a round, and the goals judge the median round.
    std::vector<double> timeRatio, cpuRatio, memRatio, cpuRatioSoftware, memRatioSoftware;
    for (size_t r = 0; r < ms[0].size(); ++r) {
        timeRatio.push_back(ms[0][r] / (ms[1][r] + DeliberateStartMs));
        cpuRatio.push_back(cpu[0][r] / cpu[1][r]);
        memRatio.push_back(mb[0][r] / mb[1][r]);
        cpuRatioSoftware.push_back(cpu[0][r] / cpu[2][r]);
        memRatioSoftware.push_back(mb[0][r] / mb[2][r]);
    }
    const Spread t0 = spread(ms[0]), t1 = spread(ms[1]), t2 = spread(ms[2]), c0 = spread(cpu[0]), c1 = spread(cpu[1]),
                 c2 = spread(cpu[2]), m0 = spread(mb[0]), m1 = spread(mb[1]), m2 = spread(mb[2]);
    const Spread tr = spread(timeRatio), cr = spread(cpuRatio), mr = spread(memRatio), crs = spread(cpuRatioSoftware),
                 mrs = spread(memRatioSoftware);
    const bool timeMet = tr.median <= 1.2, cpuMet = cr.median <= 1.3, memMet = mr.median <= 1.1;
    std::printf("time to ready: program %.0f / %.0f / %.0f ms, bare %.0f / %.0f / %.0f ms (min / median / max); program "
                "over (bare + %.0f ms) %.2f / %.2f / %.2f, goal <= 1.2: %s\n",
                t0.min, t0.median, t0.max, t1.min, t1.median, t1.max, DeliberateStartMs, tr.min, tr.median, tr.max,
                timeMet ? "met" : "MISSED");
    std::printf("CPU to ready: program %.0f / %.0f / %.0f ms, bare %.0f / %.0f / %.0f ms; ratio %.2f / %.2f / %.2f, goal "
                "<= 1.3: %s\n",
                c0.min, c0.median, c0.max, c1.min, c1.median, c1.max, cr.min, cr.median, cr.max, cpuMet ? "met" : "MISSED");
    std::printf("memory (PSS, all processes): program %.1f / %.1f / %.1f MB, bare %.1f / %.1f / %.1f MB; ratio %.2f / "
                "%.2f / %.2f, goal <= 1.1: %s\n",
                m0.min, m0.median, m0.max, m1.min, m1.median, m1.max, mr.min, mr.median, mr.max, memMet ? "met" : "MISSED");
    // Not judged: the bare view drawn in software as the program draws itself without a graphics processor.
    std::printf("beside the bare view drawn in software (%s): time %.0f / %.0f / %.0f ms, CPU %.0f / %.0f / %.0f ms "
                "(program over it %.2f / %.2f / %.2f), PSS %.1f / %.1f / %.1f MB (program over it %.2f / %.2f / %.2f)\n",
                g_softwareHere ? "as the program draws here" : "the program draws with OpenGL here", t2.min, t2.median,
                t2.max, c2.min, c2.median, c2.max, crs.min, crs.median, crs.max, m2.min, m2.median, m2.max, mrs.min,
                mrs.median, mrs.max);
    return timeMet && cpuMet && memMet ? 0 : 1;
}
