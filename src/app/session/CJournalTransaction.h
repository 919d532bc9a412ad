#pragma once

#include <QString>

class QSqlDatabase;

// A write's transaction on the flash journal: rolled back unless committed. SQLite's takes its write lock at once,
// so that a second writer waits at the start instead of failing halfway.
class CJournalTransaction
{
public:
    CJournalTransaction(QSqlDatabase& db, bool postgres) : m_db(db), m_postgres(postgres) {}
    ~CJournalTransaction();
    CJournalTransaction(const CJournalTransaction&) = delete;
    CJournalTransaction& operator=(const CJournalTransaction&) = delete;

    bool begin(QString* error);
    bool commit(QString* error);
    void rollback();

private:
    QSqlDatabase& m_db;
    bool m_postgres;
    bool m_open = false;
};
