#pragma once

// What every fuzzer shares: the application object made once, a quiet log, a fixed scratch folder per process,
// and the check that turns a broken promise into a crash libFuzzer records.

#include <QCoreApplication>
#include <QDir>
#include <QString>

#include <cstdio>
#include <cstdlib>

namespace fuzz {

// Qt's log would flood the run and slow it down; only a fatal message is let through (and aborts as usual).
inline void quietMessages()
{
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type == QtFatalMsg) {
            std::fprintf(stderr, "%s\n", qPrintable(text));
            std::abort();
        }
    });
}

// Our own argv: libFuzzer's flags are not Qt's.
inline int& appArgc()
{
    static int argc = 1;
    return argc;
}
inline char** appArgv()
{
    static char name[] = "tarvex-fuzz";
    static char* argv[] = {name, nullptr};
    return argv;
}

// A QCoreApplication for the life of the process. It is never destroyed: torn down among the static
// destructors at exit, Qt would free its caches in the wrong order and the leak check would report them.
inline void makeCoreApplication()
{
    quietMessages();
    static QCoreApplication* app = new QCoreApplication(appArgc(), appArgv());
    Q_UNUSED(app);
}

// One folder per process for the parsers that read a file: <temp>/tarvex-fuzz-<pid>/, removed at exit.
inline QString scratchFolder()
{
    struct Folder
    {
        Folder()
            : path(QDir(QDir::tempPath())
                       .filePath(QStringLiteral("tarvex-fuzz-%1").arg(QCoreApplication::applicationPid())))
        {
            QDir().mkpath(path);
        }
        ~Folder() { QDir(path).removeRecursively(); }
        QString path;
    };
    static const Folder folder;
    return folder.path;
}

// A promise of the code under test that did not hold: print it and crash, so that libFuzzer keeps the input.
[[noreturn]] inline void fail(const char* file, int line, const char* what, const QString& detail)
{
    std::fprintf(stderr, "\n%s:%d: check failed: %s\n%s\n", file, line, what, qPrintable(detail.left(4000)));
    std::abort();
}

} // namespace fuzz

#define FUZZ_CHECK(condition, detail)                                                                                  \
    do {                                                                                                               \
        if (!(condition))                                                                                              \
            ::fuzz::fail(__FILE__, __LINE__, #condition, (detail));                                                    \
    } while (false)
