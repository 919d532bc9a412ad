#include "CFlashJournal.h"
#include "CJournalThread.h"
#include "JournalWaits.h"

#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <set>

using Entry = CFlashJournal::Entry;
using Outcome = CFlashJournal::Outcome;

namespace {

Entry job(int number)
{
    Entry e;
    e.unitSerial = QStringLiteral("TX-%1").arg(number, 4, 10, QLatin1Char('0'));
    e.toVersion = QStringLiteral("3.2");
    return e;
}

} // namespace

class TestCJournalThread : public QObject
{
    Q_OBJECT

private slots:
    void init() { QTRY_COMPARE(journalThreads(), 0); }
    void windowServedWhileTheDatabaseDoesNotAnswer();
    void writesOrderedAndPaired();
    void unreachableSaidOnce();
    void deletedWhileResultsAreInFlight_data();
    void deletedWhileResultsAreInFlight();
};

// A server that takes the connection and never speaks holds the journal's thread for its connect timeout: the
// window's thread keeps serving its events all the while, the writes wait, and the end waits for them only so long.
void TestCJournalThread::windowServedWhileTheDatabaseDoesNotAnswer()
{
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL")))
        QSKIP("Qt's PostgreSQL driver is not installed");
    SilentServer server;
    QVERIFY(server.listening());
    CJournalThread journal;
    QTRY_COMPARE(journalThreads(), 1); // named as it starts
    journal.open(QString(), server.database());
    const qint64 first = journal.begin(job(1));
    journal.end(first, Outcome::Finished, 0, 10, 10);
    const qint64 second = journal.begin(job(2));
    QVERIFY(first > 0 && second > first);
    QCOMPARE(journal.state(), CJournalThread::State::Opening);
    QCOMPARE(journal.pendingWrites(), 3);
    QTRY_VERIFY(server.connections() > 0); // the journal's thread waits in its connect

    qint64 ran = 0;
    const qint64 gap =
        longestTickGap(1500, [&] { return journal.state() == CJournalThread::State::Opening; }, &ran);
    QVERIFY2(ran >= 1500, qPrintable(QStringLiteral("the journal answered after %1 ms").arg(ran)));
    QVERIFY2(gap <= 250, qPrintable(QStringLiteral("the window's thread stalled for %1 ms").arg(gap)));
    QCOMPARE(journal.pendingWrites(), 3);
    journal.end(second, Outcome::Failed, 17, 1, 10);
    QCOMPARE(journal.pendingWrites(), 4);

    // The end: the writes are waited for at most the time given, then given up and said.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("journal: .* 4 write\\(s\\) not done")));
    QElapsedTimer clock;
    clock.start();
    QString lost;
    QVERIFY(!journal.finish(300, &lost));
    QVERIFY2(clock.elapsed() < 300 + 1000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY2(lost.contains(QLatin1String("4 write(s) not done")), qPrintable(lost));
    QCOMPARE(journal.begin(job(3)), -1);
    QVERIFY(journal.finish()); // once only

    // Its thread goes by itself once the call it is stuck in returns: here, when the server goes.
    server.close();
    QTRY_COMPARE_WITH_TIMEOUT(journalThreads(), 0, 15000);
}

// Starts and ends, asked one after the other without waiting (and before the journal has opened), are written in
// the order asked, each end on its own start; an end of an unknown handle writes nothing.
void TestCJournalThread::writesOrderedAndPaired()
{
    QTemporaryDir folder;
    const int jobs = 60;
    {
        CJournalThread journal;
        journal.open(folder.path());
        QList<qint64> handles;
        for (int n = 0; n < jobs; ++n) {
            handles << journal.begin(job(n));
            // Each job ends after the next has started, with its number as its code; the last stays open.
            if (n > 0)
                journal.end(handles[n - 1], n % 2 ? Outcome::Failed : Outcome::Finished, n - 1, quint32(n), 1000);
        }
        journal.end(handles.last() + 1000, Outcome::Aborted, 0, 0, 0);
        QCOMPARE(std::set<qint64>(handles.begin(), handles.end()).size(), size_t(jobs));
        QVERIFY(journal.finish());
        QCOMPARE(journal.pendingWrites(), 0);
    }
    QTRY_COMPARE(journalThreads(), 0); // its thread, joined, goes from the process a moment later

    CFlashJournal check;
    QVERIFY2(check.open(folder.path()), qPrintable(check.lastError()));
    QList<Entry> entries = check.entries();
    QCOMPARE(entries.size(), jobs);
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.id < b.id; });
    for (int n = 0; n < jobs; ++n) {
        const Entry& e = entries[n];
        QCOMPARE(e.unitSerial, job(n).unitSerial); // written in the order started
        if (n == jobs - 1) {
            QCOMPARE(e.outcome, Outcome::Open);
            QVERIFY(!e.ended.isValid());
            continue;
        }
        QCOMPARE(e.code, n); // its own end
        QCOMPARE(e.outcome, (n + 1) % 2 ? Outcome::Failed : Outcome::Finished);
        QCOMPARE(e.done, quint32(n + 1));
        QVERIFY(e.ended.isValid() && e.ended >= e.started);
    }
}

// A journal that cannot be opened takes every call at once and says so once; its reads say it is not open.
void TestCJournalThread::unreachableSaidOnce()
{
    QTemporaryDir folder;
    const QString notFolder = folder.filePath(QStringLiteral("file"));
    QFile file(notFolder);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();

    CJournalThread journal;
    QSignalSpy problems(&journal, &CJournalThread::problem);
    QSignalSpy opened(&journal, &CJournalThread::opened);
    QSignalSpy read(&journal, &CJournalThread::entriesRead);
    journal.open(notFolder);
    for (int n = 0; n < 3; ++n) {
        const qint64 handle = journal.begin(job(n));
        QVERIFY(handle > 0);
        journal.end(handle, Outcome::Finished, 0, 1, 1);
    }
    const int asked = journal.readEntries();
    QVERIFY(read.wait(10000));
    QCOMPARE(read.first().at(0).toInt(), asked);
    QCOMPARE(read.first().at(2).toBool(), false);
    QCOMPARE(opened.size(), 1);
    QCOMPARE(opened.first().first().toBool(), false);
    QCOMPARE(journal.state(), CJournalThread::State::Closed);
    QVERIFY(journalSettled(&journal));
    QCOMPARE(problems.size(), 1);
    QCOMPARE(problems.first().first().toString(), journal.lastError());
    QVERIFY(!journal.lastError().isEmpty());
}

void TestCJournalThread::deletedWhileResultsAreInFlight_data()
{
    QTest::addColumn<int>("when"); // 0 at once, 1 by the receiver of the first result, 2 later
    QTest::newRow("at once") << 0;
    QTest::newRow("by the first result's receiver") << 1;
    QTest::newRow("by the first result's receiver, later") << 2;
}

// A face deleted while its results are on their way (asked, being read, or posted) takes none of them; the writes
// asked before are done all the same.
void TestCJournalThread::deletedWhileResultsAreInFlight()
{
    QFETCH(int, when);
    QTemporaryDir folder;
    const int reads = 40;
    int results = 0;
    int latest = 0;
    {
        auto* journal = new CJournalThread;
        journal->open(folder.path());
        QObject receiver;
        connect(journal, &CJournalThread::latestRead, &receiver, [&] {
            ++results;
            if (++latest == 1 && when == 1)
                delete journal;
            else if (latest == 1 && when == 2)
                journal->deleteLater();
        });
        connect(journal, &CJournalThread::entriesRead, &receiver, [&] { ++results; });
        for (int n = 0; n < reads; ++n) {
            journal->end(journal->begin(job(n)), Outcome::Finished, 0, 1, 1);
            if (n % 2)
                journal->readLatest(job(n).unitSerial);
            else
                journal->readEntries();
        }
        QPointer<CJournalThread> alive(journal);
        if (when == 0)
            delete journal;
        QTRY_VERIFY(!alive);
        QCoreApplication::processEvents(); // a result still posted would come now
        QVERIFY2(results < reads, qPrintable(QString::number(results)));
    }
    QTRY_COMPARE(journalThreads(), 0); // its thread, joined, goes from the process a moment later
    CFlashJournal check;
    QVERIFY(check.open(folder.path()));
    const QList<Entry> entries = check.entries();
    QCOMPARE(entries.size(), reads);
    QVERIFY(std::all_of(entries.begin(), entries.end(), [](const Entry& e) { return e.outcome == Outcome::Finished; }));
}

QTEST_GUILESS_MAIN(TestCJournalThread)
#include "testCJournalThread.moc"
