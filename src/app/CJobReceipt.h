#pragma once

#include "CFlashJournal.h"

#include <QDateTime>
#include <QList>
#include <QRectF>
#include <QString>

class QPainter;

// What a workshop hands over with a unit: a one-page receipt of one journal entry (what was written into the unit,
// when, and how it ended), and the journal's entries as a CSV file for a spreadsheet.
class CJobReceipt
{
public:
    // The receipt as an A4 PDF, for its owner only (0600), put in place whole or not at all. False, with `error`
    // (when given) saying why, when it could not be written.
    static bool writePdf(const CFlashJournal::Entry& entry, const QString& workshop, const QString& path,
                         QString* error = nullptr);

    // Paints the receipt into `page` (A4's proportions), printed at `printed`: the PDF's page, or an image of it.
    static void paint(QPainter& painter, const QRectF& page, const CFlashJournal::Entry& entry, const QString& workshop,
                      const QDateTime& printed);

    // A header row, then one row per entry (CRLF line ends, RFC 4180 quoting). A cell that a spreadsheet would run
    // as a formula (it begins with =, +, -, @, a tab or a carriage return) is written with a leading '.
    static QString csv(const QList<CFlashJournal::Entry>& entries);
    // csv() as UTF-8 with a byte order mark (so that a spreadsheet reads the units' descriptions right), for its
    // owner only, put in place whole or not at all.
    static bool writeCsv(const QList<CFlashJournal::Entry>& entries, const QString& path, QString* error = nullptr);
};
