// Saves one of the program's files over and over, alternating between two known states, until it is killed.
// Usage: tarvex-save-writer settings|cookies|lastsaved FOLDER
// It prints "ready" once the first save is on disk.

#include <QCoreApplication>

#include <cstdio>

#include "SaveWriter.h"

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: tarvex-save-writer settings|cookies|lastsaved FOLDER\n");
        return 2;
    }
    for (int i = 0;; ++i) {
        if (!SaveWriterStates::save(args[1], args[2], i % 2)) {
            std::fprintf(stderr, "save %d failed\n", i);
            return 1;
        }
        if (i == 0) {
            std::printf("ready\n");
            std::fflush(stdout);
        }
    }
}
