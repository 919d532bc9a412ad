// Start-up time and memory of the page in the program's web view, beside a bare QWebEngineView showing the
// same page, in the same run. The reference server serves the page on 127.0.0.1. Each view runs in a process
// of its own (this program again, with --view ours|bare), so that their memory is their own.
// Time: from starting the process to the page ready (ours: the page has handled qtobjready and asked for the
// status document; bare: the page has loaded). Memory: the proportional set size (PSS) of the process and
// its web engine processes, one second after the page is ready. Goal: ours <= 1.2 x bare on both.
#include "CJavaScriptBridge.h"
#include "CLocalCertificates.h"
#include "CMyWebView.h"
#include "CSampleData.h"
#include "CUpdateServer.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QEventLoop>
#include <QProcess>
#include <QThread>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebEngineCertificateError>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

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
            QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
            if (!stat.open(QIODevice::ReadOnly))
                continue;
            const QByteArray text = stat.readAll();
            const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
            if (fields.size() > 1 && fields[1].toInt() == all[i])
                all.push_back(pid);
        }
    }
    return all;
}

// One view in this process: prints "ready <ms>" once the page is ready, then waits to be measured.
int runView(const QString& kind, const QString& url, const QString& ca)
{
    QElapsedTimer clock;
    clock.start();
    int argc = 1;
    char name[] = "bench-startup";
    char* argv[] = {name, nullptr};
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    auto ready = [&] {
        std::printf("ready %lld\n", static_cast<long long>(clock.elapsed()));
        std::fflush(stdout);
    };
    QTemporaryDir work;
    if (kind == QLatin1String("ours")) {
        auto* view = new CMyWebView(work.path());
        view->setTrustedCa(ca);
        view->setBaseUrl(url); // the bridge serves the server's own pages only
        view->resize(1024, 700);
        view->show();
        bool once = false;
        QObject::connect(view->bridge(), &CJavaScriptBridge::isStatus, [&] {
            if (!once)
                ready();
            once = true;
        });
        view->slotLoadLink(url);
    } else {
        auto* view = new QWebEngineView;
        // The same certificate as ours trusts, accepted without looking: the bare view only has to show the page.
        QObject::connect(view->page(), &QWebEnginePage::certificateError,
                         [](const QWebEngineCertificateError& e) { QWebEngineCertificateError(e).acceptCertificate(); });
        view->resize(1024, 700);
        view->show();
        QObject::connect(view, &QWebEngineView::loadFinished, [&](bool) { ready(); });
        view->load(QUrl(url));
    }
    return app.exec();
}

struct Figures
{
    double ms = 0;
    double mb = 0;
};

Figures measure(const QString& self, const QString& kind, const QString& url, const QString& ca)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    QElapsedTimer clock;
    clock.start();
    child.start(self, {QStringLiteral("--view"), kind, url, ca});
    Figures f;
    while (child.state() != QProcess::NotRunning && clock.elapsed() < 60000) {
        child.waitForReadyRead(100);
        const QByteArray line = child.readLine();
        if (line.startsWith("ready")) {
            f.ms = double(clock.elapsed());
            break;
        }
    }
    QThread::msleep(1000);
    long kb = 0;
    for (int pid : family(int(child.processId())))
        kb += pssKb(pid);
    f.mb = kb / 1024.0;
    child.kill();
    child.waitForFinished(5000);
    return f;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char* argv[])
{
    // Offscreen unless told otherwise; the engine runs without its sandbox (needed as root). The views
    // started below inherit both.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    if (argc >= 5 && QByteArray(argv[1]) == "--view")
        return runView(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]), QString::fromLocal8Bit(argv[4]));

    QCoreApplication app(argc, argv);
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
    std::vector<double> oursMs, oursMb, bareMs, bareMb;
    QTimer::singleShot(0, [&] {
        for (int round = 0; round < 7; ++round) {
            for (const QString& kind : {QStringLiteral("bare"), QStringLiteral("ours")}) {
                Figures f;
                QEventLoop loop;
                QThread* worker = QThread::create([&] { f = measure(QCoreApplication::applicationFilePath(), kind, url, files.caFile); });
                QObject::connect(worker, &QThread::finished, &loop, &QEventLoop::quit);
                worker->start();
                loop.exec();
                worker->wait();
                delete worker;
                (kind == QLatin1String("ours") ? oursMs : bareMs).push_back(f.ms);
                (kind == QLatin1String("ours") ? oursMb : bareMb).push_back(f.mb);
            }
        }
        app.quit();
    });
    app.exec();
    const double ms = median(oursMs), msBare = median(bareMs), mb = median(oursMb), mbBare = median(bareMb);
    std::printf("start to page ready: ours %.0f ms, bare view %.0f ms, ratio %.2f\n", ms, msBare, ms / msBare);
    std::printf("memory (PSS, all processes): ours %.1f MB, bare view %.1f MB, ratio %.2f\n", mb, mbBare, mb / mbBare);
    std::printf("goal <= 1.2 x on both: %s (medians of 7 runs)\n", ms <= 1.2 * msBare && mb <= 1.2 * mbBare ? "met" : "NOT MET");
    return 0;
}
