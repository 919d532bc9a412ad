/*
 * Wraps one write in a transaction that is rolled back on destruction unless commit() succeeded.
 * PostgreSQL uses the driver's transaction calls, while SQLite runs BEGIN IMMEDIATE, COMMIT and
 * ROLLBACK as plain statements.
 */
#include "CJournalTransaction.h"

#include "CJournalTables.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

CJournalTransaction::~CJournalTransaction()
{
    // m_open stays true after a failed commit, so the transaction is still rolled back here.
    if (m_open)
        rollback();
}

bool CJournalTransaction::begin(QString* error)
{
    if (m_postgres) {
        m_open = m_db.transaction();
        if (!m_open)
            *error = CJournalTables::sqlError(m_db.lastError());
    } else {
        QSqlQuery q(m_db);
        m_open = CJournalTables::run(q, QStringLiteral("BEGIN IMMEDIATE"), {}, error);
    }
    return m_open;
}

bool CJournalTransaction::commit(QString* error)
{
    bool ok;
    if (m_postgres) {
        ok = m_db.commit();
        if (!ok)
            *error = CJournalTables::sqlError(m_db.lastError());
    } else {
        QSqlQuery q(m_db);
        ok = CJournalTables::run(q, QStringLiteral("COMMIT"), {}, error);
    }
    if (ok)
        m_open = false;
    return ok;
}

void CJournalTransaction::rollback()
{
    if (m_postgres) {
        m_db.rollback();
    } else {
        QSqlQuery q(m_db);
        q.exec(QStringLiteral("ROLLBACK"));
    }
    m_open = false;
}
