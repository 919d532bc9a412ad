// A program that starts a job in the flash journal and is then killed by the test before it ends it: it opens the
// journal (a working folder, and a PostgreSQL address or ""), begins a flash of the unit given, prints the entry's id
// and waits. It also goes when its standard input closes, so that a test that died leaves no writer behind.
//
//   tarvex-journal-writer <working folder> <database or ""> <unit serial>

#include <QCoreApplication>

#include <cstdio>
#include <unistd.h>

#include "CFlashJournal.h"

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4) {
        std::fprintf(stderr, "usage: tarvex-journal-writer <working folder> <database or \"\"> <unit serial>\n");
        return 2;
    }
    CFlashJournal journal;
    QObject::connect(&journal, &CFlashJournal::problem,
                     [](const QString& text) { std::fprintf(stderr, "%s\n", qPrintable(text)); });
    if (!journal.open(args.at(1), args.at(2)))
        return 3;
    CFlashJournal::Entry entry;
    entry.job = CFlashJournal::Job::Flash;
    entry.unitSerial = args.at(3);
    entry.programmerSerial = QStringLiteral("P-WRITER");
    entry.total = 100;
    const qint64 id = journal.begin(entry);
    if (id < 0)
        return 4;
    std::printf("%lld\n", static_cast<long long>(id));
    std::fflush(stdout);
    char c;
    while (::read(STDIN_FILENO, &c, 1) > 0) {
    }
    return 0;
}
