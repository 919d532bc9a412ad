#include "CJournalThread.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QHash>
#include <QMutex>
#include <QThread>

#include <atomic>

// What the two threads share. The journal's thread hands its results to the face only while the face wants them:
// `face` is cleared, under `mutex`, when it finishes, so that no result is ever posted to a face that is gone.
struct CJournalThread::Link
{
    QMutex mutex;
    CJournalThread* face = nullptr;
    std::atomic<int> writes{0};
    std::atomic<bool> abandoned{false}; // the face gave up waiting: what is still queued is dropped
    QHash<qint64, qint64> ids;          // handle -> the journal's id; the journal's thread only

    // Runs `result` on the face's thread, after the results posted before it.
    void deliver(std::function<void(CJournalThread*)> result)
    {
        QMutexLocker lock(&mutex);
        if (face)
            QMetaObject::invokeMethod(face, [face = face, result] { result(face); }, Qt::QueuedConnection);
    }
};

CJournalThread::CJournalThread(QObject* parent) : QObject(parent), m_link(std::make_shared<Link>())
{
    m_link->face = this;
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("journal"));
    m_journal = new CFlashJournal;
    m_journal->moveToThread(m_thread);
    // The journal, and its connection with it, ends on its own thread.
    connect(m_thread, &QThread::finished, m_journal, &QObject::deleteLater);
    connect(m_journal, &CFlashJournal::problem, this, &CJournalThread::problem);
    m_thread->start();
}

CJournalThread::~CJournalThread()
{
    finish();
}

void CJournalThread::post(std::function<void(CFlashJournal*, Link*)> work, bool write)
{
    if (write)
        ++m_link->writes;
    QMetaObject::invokeMethod(
        m_journal,
        [link = m_link, journal = m_journal, work = std::move(work), write] {
            if (!link->abandoned)
                work(journal, link.get());
            if (write)
                --link->writes;
        },
        Qt::QueuedConnection);
}

void CJournalThread::open(const QString& workingFolder, const QString& database)
{
    if (m_finished)
        return;
    m_state = State::Opening;
    m_error.clear();
    m_interrupted.clear();
    post(
        [workingFolder, database](CFlashJournal* journal, Link* link) {
            const bool open = journal->open(workingFolder, database);
            link->ids.clear();
            link->deliver([open, error = journal->lastError(), interrupted = journal->interruptedAtOpen()](
                              CJournalThread* face) {
                face->m_state = open ? State::Open : State::Closed;
                face->m_error = error;
                face->m_interrupted = interrupted;
                emit face->opened(open);
            });
        },
        false);
}

qint64 CJournalThread::begin(const CFlashJournal::Entry& entry)
{
    if (m_finished)
        return -1;
    const qint64 handle = ++m_handles;
    post(
        [handle, entry](CFlashJournal* journal, Link* link) {
            const qint64 id = journal->begin(entry);
            if (id >= 0)
                link->ids.insert(handle, id);
        },
        true);
    return handle;
}

void CJournalThread::end(qint64 handle, CFlashJournal::Outcome outcome, int code, quint32 done, quint32 total)
{
    if (m_finished || handle <= 0)
        return;
    post(
        [=](CFlashJournal* journal, Link* link) {
            const auto it = link->ids.constFind(handle);
            if (it == link->ids.constEnd()) // its start was not written, and said so
                return;
            journal->end(it.value(), outcome, code, done, total);
            link->ids.erase(it);
        },
        true);
}

int CJournalThread::readEntries(const QString& unitSerial, const QDate& from, const QDate& to)
{
    const int request = ++m_requests;
    if (m_finished)
        return request;
    post(
        [=](CFlashJournal* journal, Link* link) {
            const bool open = journal->isOpen();
            link->deliver([request, entries = journal->entries(unitSerial, from, to), open](CJournalThread* face) {
                emit face->entriesRead(request, entries, open);
            });
        },
        false);
    return request;
}

int CJournalThread::readLatest(const QString& unitSerial)
{
    const int request = ++m_requests;
    if (m_finished)
        return request;
    post(
        [=](CFlashJournal* journal, Link* link) {
            const std::optional<CFlashJournal::Entry> latest = journal->latest(unitSerial);
            link->deliver([request, unitSerial, found = latest.has_value(),
                           entry = latest.value_or(CFlashJournal::Entry())](CJournalThread* face) {
                emit face->latestRead(request, unitSerial, found, entry);
            });
        },
        false);
    return request;
}

int CJournalThread::pendingWrites() const
{
    return m_link->writes.load();
}

bool CJournalThread::finish(int msecs, QString* lost)
{
    if (m_finished)
        return true;
    m_finished = true;
    {
        QMutexLocker lock(&m_link->mutex);
        m_link->face = nullptr; // no result is wanted any more
    }
    // The thread ends after the calls made before.
    QMetaObject::invokeMethod(m_journal, [] { QThread::currentThread()->quit(); }, Qt::QueuedConnection);
    QThread* thread = m_thread;
    m_thread = nullptr;
    m_journal = nullptr;
    if (thread->wait(QDeadlineTimer(msecs))) {
        delete thread;
        return true;
    }
    // The journal is stuck in a call (a server that does not answer holds it up to its connect timeout). What is
    // queued behind that call is dropped; the thread ends, and goes, once the call returns, or with the program.
    m_link->abandoned = true;
    const QString text =
        tr("The flash journal did not answer within %1 ms at the end: %2 write(s) not done, and not "
           "recorded (a job whose end is missing is marked interrupted when this machine opens the journal again).")
            .arg(msecs)
            .arg(m_link->writes.load());
    qWarning().noquote() << "journal:" << text;
    if (lost)
        *lost = text;
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    if (thread->isFinished())
        thread->deleteLater();
    return false;
}
