#include "CFlashJournal.h"

// Placeholder until the journal is written: it never opens.

CFlashJournal::CFlashJournal(QObject* parent)
    : QObject(parent)
{
}

CFlashJournal::~CFlashJournal() = default;

QString CFlashJournal::fileName(const QString& workingFolder)
{
    return workingFolder + QStringLiteral("/journal.sqlite");
}

bool CFlashJournal::open(const QString&, const QString&)
{
    m_error = QStringLiteral("not available");
    return false;
}

bool CFlashJournal::isOpen() const
{
    return false;
}

QString CFlashJournal::lastError() const
{
    return m_error;
}

qint64 CFlashJournal::begin(const Entry&)
{
    return -1;
}

bool CFlashJournal::end(qint64, Outcome, int, quint32, quint32)
{
    return false;
}

QList<CFlashJournal::Entry> CFlashJournal::entries(const QString&, const QDate&, const QDate&) const
{
    return {};
}

std::optional<CFlashJournal::Entry> CFlashJournal::latest(const QString&) const
{
    return std::nullopt;
}

QString CFlashJournal::outcomeName(Outcome)
{
    return QString();
}

QString CFlashJournal::jobName(Job)
{
    return QString();
}
