#pragma once

#include "CFlashJournal.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

// The journal's entries as other programs read them: CSV (RFC 4180, a header row; a cell that a spreadsheet would
// take for a formula is written as text) and JSON.
namespace JournalExport {

QString csv(const QList<CFlashJournal::Entry>& entries);
QJsonObject json(const CFlashJournal::Entry& entry);
QJsonArray json(const QList<CFlashJournal::Entry>& entries);

} // namespace JournalExport
