#pragma once

#include "CFlashJournal.h"

#include <QDate>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QThread;

// The window's face of the journal of jobs: the journal itself (a CFlashJournal, with its database connection)
// lives on a thread of its own, and every call here returns at once. A database that does not answer (a server that
// drops packets or never speaks) holds that thread for up to its connect timeout, never the window.
//
// Calls are done on the journal's thread in the order they are made here; their results come back, in that order,
// as signals on this object's thread. begin() hands out a handle at once, and end() with that handle is queued
// behind it: the journal's own id of the entry stays on its thread.
//
// The end (finish(), or the destructor) waits at most for the time given for the writes still queued; a journal that
// has not done them by then loses them (the jobs they began or ended are marked interrupted when this machine opens
// the journal next) and it says so through qWarning. Its thread is then left to end by itself.
class CJournalThread : public QObject
{
    Q_OBJECT

public:
    // How long the end of the program waits for the writes still queued.
    static constexpr int FinishWaitMs = 2000;

    enum class State { Closed, Opening, Open };
    Q_ENUM(State)

    explicit CJournalThread(QObject* parent = nullptr);
    ~CJournalThread() override;

    // Opens the journal on its thread (see CFlashJournal::open()); opened() tells how that went.
    void open(const QString& workingFolder, const QString& database = QString());
    // Closed: never opened, or it could not be (lastError() says why). Known once opened() has come.
    State state() const { return m_state; }
    bool isOpen() const { return m_state == State::Open; }
    QString lastError() const { return m_error; }
    QList<CFlashJournal::Entry> interruptedAtOpen() const { return m_interrupted; }

    // A job's start: a handle (> 0) for its end, or -1 once the journal is finished.
    qint64 begin(const CFlashJournal::Entry& entry);
    // A job's end, written after its start; nothing when its start could not be written.
    void end(qint64 handle, CFlashJournal::Outcome outcome, int code, quint32 done, quint32 total);

    // Reads, answered by entriesRead() and latestRead() with the number returned here.
    int readEntries(const QString& unitSerial = QString(), const QDate& from = QDate(), const QDate& to = QDate());
    int readLatest(const QString& unitSerial);

    // The writes asked for and not done yet.
    int pendingWrites() const;

    // Waits at most `msecs` for the calls already made to be done, then ends the journal's thread; nothing is
    // written after it. False when the journal did not finish in time: what was still queued is lost, and said
    // (qWarning, and in `lost` when given).
    bool finish(int msecs = FinishWaitMs, QString* lost = nullptr);

signals:
    void opened(bool open);
    // `read`: false when the journal is not open or could not be read (problem() said why).
    void entriesRead(int request, const QList<CFlashJournal::Entry>& entries, bool read);
    void latestRead(int request, const QString& unitSerial, bool found, const CFlashJournal::Entry& entry);
    // What CFlashJournal::problem() says: once while the same kind of call keeps failing.
    void problem(const QString& text);

private:
    struct Link;
    // Runs `work` on the journal's thread, after what was asked before.
    void post(std::function<void(CFlashJournal*, Link*)> work, bool write);

    std::shared_ptr<Link> m_link;
    QThread* m_thread = nullptr;      // not owned while the journal has not finished (see finish())
    CFlashJournal* m_journal = nullptr; // on m_thread; deleted there when it ends
    State m_state = State::Closed;
    QString m_error;
    QList<CFlashJournal::Entry> m_interrupted;
    qint64 m_handles = 0;
    int m_requests = 0;
    bool m_finished = false;
};
