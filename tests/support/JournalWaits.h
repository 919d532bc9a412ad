#pragma once

#include "CJournalThread.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHostAddress>
#include <QList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <vector>

// Waits for everything asked of the journal before to be done and its results handed out: a read queued behind it
// comes back. False when it does not within `msecs`.
inline bool journalSettled(CJournalThread* journal, int msecs = 10000)
{
    bool back = false;
    const int asked = journal->readLatest(QStringLiteral("\x01settled"));
    QObject waiter;
    QObject::connect(journal, &CJournalThread::latestRead, &waiter,
                     [&](int request, const QString&, bool, const CFlashJournal::Entry&) { back |= request == asked; });
    return QTest::qWaitFor([&] { return back; }, msecs);
}

// The journal's entries (all, newest first), read on its thread.
inline QList<CFlashJournal::Entry> journalEntries(CJournalThread* journal, int msecs = 10000)
{
    QList<CFlashJournal::Entry> found;
    bool back = false;
    const int asked = journal->readEntries();
    QObject waiter;
    QObject::connect(journal, &CJournalThread::entriesRead, &waiter,
                     [&](int request, const QList<CFlashJournal::Entry>& entries, bool) {
                         if (request == asked) {
                             found = entries;
                             back = true;
                         }
                     });
    if (!QTest::qWaitFor([&] { return back; }, msecs))
        qWarning("the journal's entries did not come within %d ms", msecs);
    return found;
}

// A PostgreSQL server that never answers: a listener on 127.0.0.1 that takes every connection and says nothing, so
// that a client waits for its connect timeout. Going, or close(), ends the connections it took: a client waiting
// then fails at once.
class SilentServer
{
public:
    SilentServer()
    {
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket* s = m_server.nextPendingConnection())
                s->setParent(&m_server);
        });
    }
    bool listening() const { return m_server.isListening(); }
    QString database() const
    {
        return QStringLiteral("postgresql://tarvex@127.0.0.1:%1/journal").arg(m_server.serverPort());
    }
    int connections() const { return m_server.findChildren<QTcpSocket*>().size(); }
    void close()
    {
        m_server.close();
        qDeleteAll(m_server.findChildren<QTcpSocket*>());
    }

private:
    QTcpServer m_server;
};

// The longest gap, in ms, between the ticks of a 1 ms timer run for `msecs` while `during` (checked at each tick)
// holds; how long it ran goes to `ran`.
template<typename Condition>
qint64 longestTickGap(int msecs, Condition during, qint64* ran = nullptr)
{
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    qint64 longest = 0;
    QEventLoop loop;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        const qint64 now = clock.elapsed();
        longest = std::max(longest, now - last);
        last = now;
        if (now >= msecs || !during())
            loop.quit();
    });
    tick.start();
    loop.exec();
    tick.stop();
    if (ran)
        *ran = clock.elapsed();
    return std::max(longest, clock.elapsed() - last);
}

// The threads of this process named as the journal's ("journal").
inline int journalThreads()
{
    int count = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "journal")
            ++count;
    }
    return count;
}
