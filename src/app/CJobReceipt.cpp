/*
 * Turns one flash-journal entry into a one-page A4 receipt, and a list of entries into a CSV file.
 * writePdf paints into a QPdfWriter that writes to an in-memory buffer, and hands the bytes to
 * PrivateFile::write only once painting has ended well. paint draws the heading, a table built by
 * rows() and a footer, measuring every text with layOut before drawing it. Every visible word
 * comes from kTexts through the Text enum, and every value taken from the entry first passes
 * through plain(). The CSV side delegates to JournalExport and adds a UTF-8 byte order mark.
 */
#include "CJobReceipt.h"

#include "JournalExport.h"
#include "PrivateFile.h"

#include <QBuffer>
#include <QColor>
#include <QFont>
#include <QMarginsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QPen>
#include <QTextLayout>
#include <QTextOption>

#include <iterator>

namespace {

// The receipt's texts, in one place for their translation.
enum Text
{
    TextTitle,
    LabelStarted,
    LabelEnded,
    LabelJob,
    LabelUnitSerial,
    LabelUnitDescription,
    LabelVersion,
    LabelFirmwareMd5,
    LabelConfigurationDigest,
    LabelOutcome,
    LabelProgress,
    LabelProgrammer,
    LabelBench,
    JobFlash,
    JobConfiguration,
    JobOptions,
    OutcomeOpen,
    OutcomeFinished,
    OutcomeFailed, // %1: the code
    OutcomeAborted,
    OutcomePulledOut,
    OutcomeInterrupted,
    NoteUnfinished,
    EndedOpen,
    EndedInterrupted,
    VersionChange,   // %1 from, %2 to
    ProgressValue,   // %1 done, %2 total, %3 percent
    ProgressNoTotal, // %1 done
    TextNone,
    FooterProgram,
    FooterPrinted, // %1: when
    // TextCount is not a text. It counts the enumerators above, so the static_assert below can
    // check kTexts against it.
    TextCount
};

// Indexed by Text, so the order here must follow the enum exactly. The %1, %2 and %3 placeholders
// are filled by QString::arg.
const char* const kTexts[] = {
    "Job receipt",
    "Started",
    "Ended",
    "Job",
    "Unit serial",
    "Unit description",
    "Version",
    "Firmware MD5",
    "Configuration digest",
    "Outcome",
    "Progress",
    "Programmer serial",
    "Bench",
    "Flash",
    "Configuration",
    "Options",
    "Open (not ended)",
    "Finished",
    "Failed (code %1)",
    "Aborted (stopped)",
    "Pulled out (the unit or the programmer went away)",
    "INTERRUPTED: the program ended before the job did",
    "The unit may not hold all of what was being written into it.",
    "not ended",
    "not recorded: the job was interrupted",
    "%1 → %2",
    "%1 of %2 (%3 %)",
    "%1 (of an unknown total)",
    "—",
    "Tarvex Manager",
    "Printed %1",
};
// Adding an enumerator without its text, or a text without its enumerator, fails to compile.
static_assert(std::size(kTexts) == TextCount, "one text for each of the receipt's texts");

QString text(Text which)
{
    // The texts hold non-ASCII characters (arrow, dash, ellipsis), so they are read as UTF-8.
    return QString::fromUtf8(kTexts[which]);
}

// A4 in points, and the receipt's layout in points on it.
constexpr qreal kPageWidth = 595.276;
constexpr qreal kMargin = 56.0;       // about 20 mm
constexpr qreal kFooterMargin = 40.0; // the footer's line above the page's bottom edge
// The label column's width; values begin this far right of the left margin.
constexpr qreal kLabelWidth = 140.0;
constexpr qreal kCellPadding = 5.0;

// A value from the unit or the journal, fit for one page: control characters and runs of white space become one
// space, and a value longer than `maxLength` is cut with an ellipsis.
QString plain(const QString& value, int maxLength)
{
    QString cleaned = value;
    // Tabs, newlines and other non-printing characters become spaces first, so simplified() then
    // folds them with real spaces. For example, "AB\t\nC" becomes "AB C".
    for (QChar& c : cleaned) {
        if (!c.isPrint())
            c = QLatin1Char(' ');
    }
    cleaned = cleaned.simplified();
    // The result never exceeds maxLength: "abcdefgh" with maxLength 5 becomes "abcd…", four
    // characters plus the ellipsis.
    if (cleaned.size() > maxLength)
        cleaned = cleaned.left(maxLength - 1) + QChar(0x2026);
    return cleaned;
}

QString localTime(const QDateTime& when)
{
    // The trailing t appends the time zone's abbreviation, so the reader knows which zone the time
    // is in.
    return when.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss t"));
}

QString jobText(CFlashJournal::Job job)
{
    switch (job) {
    case CFlashJournal::Job::Flash:
        return text(JobFlash);
    case CFlashJournal::Job::Configuration:
        return text(JobConfiguration);
    case CFlashJournal::Job::Options:
        return text(JobOptions);
    }
    // Reached only by a value that none of the cases names; it prints a dash.
    return text(TextNone);
}

QString outcomeText(const CFlashJournal::Entry& entry)
{
    switch (entry.outcome) {
    case CFlashJournal::Outcome::Open:
        return text(OutcomeOpen);
    case CFlashJournal::Outcome::Finished:
        return text(OutcomeFinished);
    case CFlashJournal::Outcome::Failed:
        return text(OutcomeFailed).arg(entry.code);
    case CFlashJournal::Outcome::Aborted:
        return text(OutcomeAborted);
    case CFlashJournal::Outcome::PulledOut:
        return text(OutcomePulledOut);
    case CFlashJournal::Outcome::Interrupted:
        return text(OutcomeInterrupted);
    }
    return text(TextNone);
}

QString endedText(const CFlashJournal::Entry& entry)
{
    // A recorded end time wins even for an interrupted job. Otherwise an interrupted job gets its
    // explanation, an open one "not ended", and any other outcome a dash.
    if (entry.ended.isValid())
        return localTime(entry.ended);
    if (entry.outcome == CFlashJournal::Outcome::Interrupted)
        return text(EndedInterrupted);
    return entry.outcome == CFlashJournal::Outcome::Open ? text(EndedOpen) : text(TextNone);
}

QString progressText(quint32 done, quint32 total)
{
    // With no total, 0 done shows a dash and 7 done shows "7 (of an unknown total)".
    if (total == 0)
        return done == 0 ? text(TextNone) : text(ProgressNoTotal).arg(done);
    // Widened to 64 bits because done × 100 can pass 32 bits. A done larger than total is capped:
    // 300 of 200 shows 100 %. For example, 50 of 200 gives "50 of 200 (25 %)".
    const qint64 percent = qMin<qint64>(100, qint64(done) * 100 / total);
    return text(ProgressValue).arg(done).arg(total).arg(percent);
}

QString orNone(const QString& value)
{
    return value.isEmpty() ? text(TextNone) : value;
}

// One line of the receipt's table. colour is the value's pen, and note is drawn under the value in
// smaller type.
struct Row
{
    Row(const QString& label, const QString& value) : label(label), value(value) {}

    QString label;
    QString value;
    QString note; // smaller, under the value
    bool strong = false;
    QColor colour = Qt::black;
    QColor background; // invalid: the table's own
};

QList<Row> rows(const CFlashJournal::Entry& entry)
{
    using Outcome = CFlashJournal::Outcome;
    // Interrupted entries get dark orange text on light orange. Failed, aborted and pulled-out
    // entries get dark red on light red. Both kinds carry the note that the unit may be
    // incomplete; Open and Finished keep black on the table's own shading.
    const bool interrupted = entry.outcome == Outcome::Interrupted;
    const bool failed =
        entry.outcome == Outcome::Failed || entry.outcome == Outcome::Aborted || entry.outcome == Outcome::PulledOut;
    Row outcome(text(LabelOutcome), outcomeText(entry));
    outcome.strong = true;
    if (interrupted || failed) {
        outcome.note = text(NoteUnfinished);
        outcome.colour = interrupted ? QColor(0x8a, 0x3c, 0x00) : QColor(0x9b, 0x1c, 0x1c);
        outcome.background = interrupted ? QColor(0xff, 0xe2, 0xbf) : QColor(0xff, 0xdd, 0xdd);
    }
    // Each version is cut to 40 characters so that "from → to" stays short. A missing side shows a
    // dash.
    const QString from = orNone(plain(entry.fromVersion, 40));
    const QString to = orNone(plain(entry.toVersion, 40));
    // The list's order is the printed order. The digest row's label depends on the job: a Flash
    // job gets the firmware MD5 label, any other job the configuration digest label.
    return {
        {text(LabelStarted), entry.started.isValid() ? localTime(entry.started) : text(TextNone)},
        {text(LabelEnded), endedText(entry)},
        {text(LabelJob), jobText(entry.job)},
        {text(LabelUnitSerial), orNone(plain(entry.unitSerial, 64))},
        {text(LabelUnitDescription), orNone(plain(entry.unitDescription, 200))},
        {text(LabelVersion), text(VersionChange).arg(from, to)},
        {text(entry.job == CFlashJournal::Job::Flash ? LabelFirmwareMd5 : LabelConfigurationDigest),
         orNone(plain(entry.digest, 128))},
        outcome,
        {text(LabelProgress), progressText(entry.done, entry.total)},
        {text(LabelProgrammer), orNone(plain(entry.programmerSerial, 64))},
        {text(LabelBench), orNone(plain(entry.bench, 64))},
    };
}

// Lays `value` out in lines of `width` (breaking a word that does not fit on a line of its own): its height.
qreal layOut(QTextLayout& layout, qreal width)
{
    QTextOption option;
    // Allows breaking inside a word, so a long serial or digest without spaces wraps instead of
    // running past the column.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.setCacheEnabled(true);
    qreal height = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        // Lines are stacked from the layout's own origin. draw() later offsets the whole layout to
        // the cell, and the returned height is the sum of the line heights.
        line.setPosition(QPointF(0, height));
        height += line.height();
    }
    layout.endLayout();
    return height;
}

// Sets error only when the caller asked for it, and always returns false, so callers can return
// its result directly.
bool fail(QString* error, const QString& why)
{
    if (error)
        *error = why;
    return false;
}

} // namespace

void CJobReceipt::paint(QPainter& painter, const QRectF& page, const CFlashJournal::Entry& entry,
                        const QString& workshop, const QDateTime& printed)
{
    // Everything is laid out in points of an A4 page and drawn at the device's own resolution.
    const qreal unit = page.width() / kPageWidth;
    const auto pt = [unit](qreal points) { return points * unit; };
    const auto font = [&](qreal points, bool bold) {
        QFont f(QStringLiteral("DejaVu Sans"));
        f.setStyleHint(QFont::SansSerif);
        // Sized in pixels derived from points, so the type scales with the page rather than the
        // device's dpi. It is kept at least 1 because setPixelSize needs a positive size.
        f.setPixelSize(qMax(1, qRound(pt(points))));
        f.setBold(bold);
        return f;
    };
    const qreal left = page.left() + pt(kMargin);
    const qreal right = page.right() - pt(kMargin);
    const qreal width = right - left;

    // The pen, font and hints set here are undone by restore() at the end, so the caller's painter
    // comes back unchanged.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // The whole page is filled white, so an image painted from it is white whatever its initial
    // contents.
    painter.fillRect(page, Qt::white);

    // The heading: the title, and the workshop under it.
    qreal y = page.top() + pt(kMargin);
    {
        // Built on the painter's device so the text is measured with the same metrics it is drawn
        // with.
        QTextLayout title(text(TextTitle), font(22, true), painter.device());
        painter.setPen(Qt::black);
        const qreal height = layOut(title, width);
        title.draw(&painter, QPointF(left, y));
        y += height;
    }
    const QString shop = plain(workshop, 120);
    if (!shop.isEmpty()) {
        QTextLayout name(shop, font(13, false), painter.device());
        painter.setPen(QColor(0x33, 0x33, 0x33));
        y += pt(2);
        const qreal height = layOut(name, width);
        name.draw(&painter, QPointF(left, y));
        y += height;
    }
    y += pt(10);
    painter.setPen(QPen(QColor(0x22, 0x22, 0x22), pt(1.2)));
    painter.drawLine(QPointF(left, y), QPointF(right, y));
    y += pt(8);

    // The table: a label and its value on each row, every other row shaded.
    const qreal valueLeft = left + pt(kLabelWidth);
    const qreal valueWidth = right - valueLeft - pt(kCellPadding);
    const QList<Row> table = rows(entry);
    for (int i = 0; i < table.size(); ++i) {
        const Row& row = table[i];
        QTextLayout label(row.label, font(9.5, true), painter.device());
        QTextLayout value(row.value, font(11, row.strong), painter.device());
        QTextLayout note(row.note, font(8.5, false), painter.device());
        // The label column minus padding on both sides: (140 − 10) × unit.
        const qreal labelHeight = layOut(label, kLabelWidth * unit - pt(2 * kCellPadding));
        qreal valueHeight = layOut(value, valueWidth);
        if (!row.note.isEmpty())
            valueHeight += pt(2) + layOut(note, valueWidth);
        // Each row is as tall as its taller side, plus padding above and below.
        const qreal height = qMax(labelHeight, valueHeight) + pt(2 * kCellPadding);

        const QRectF band(left, y, width, height);
        // An outcome's own colour takes the place of the stripe. Stripes fall on even indices, so
        // the first row (Started) is shaded.
        if (row.background.isValid())
            painter.fillRect(band, row.background);
        else if (i % 2 == 0)
            painter.fillRect(band, QColor(0xf2, 0xf2, 0xf2));
        painter.setPen(QColor(0x55, 0x55, 0x55));
        label.draw(&painter, QPointF(left + pt(kCellPadding), y + pt(kCellPadding) + pt(1)));
        painter.setPen(row.colour);
        value.draw(&painter, QPointF(valueLeft, y + pt(kCellPadding)));
        if (!row.note.isEmpty()) {
            painter.setPen(QColor(0x44, 0x44, 0x44));
            // The note sits 2 points below the value's laid-out height, matching the extra height
            // added to valueHeight.
            note.draw(&painter, QPointF(valueLeft, y + pt(kCellPadding) + value.boundingRect().height() + pt(2)));
        }
        y += height;
    }

    // A thin rule under the table, and the footer at the page's foot.
    y += pt(8);
    painter.setPen(QPen(QColor(0x99, 0x99, 0x99), pt(0.5)));
    painter.drawLine(QPointF(left, y), QPointF(right, y));

    const QFont footerFont = font(8.5, false);
    painter.setFont(footerFont);
    painter.setPen(QColor(0x66, 0x66, 0x66));
    // The footer is a 12-point band ending 40 points above the page's bottom edge, wherever the
    // table ended. Its rule is drawn 4 points above the band.
    const qreal footerTop = page.bottom() - pt(kFooterMargin) - pt(12);
    const QRectF footer(left, footerTop, width, pt(12));
    painter.drawLine(QPointF(left, footerTop - pt(4)), QPointF(right, footerTop - pt(4)));
    // Both texts share one band: the program's name aligned left, the print time aligned right.
    painter.drawText(footer, Qt::AlignLeft | Qt::AlignVCenter, text(FooterProgram));
    painter.drawText(footer, Qt::AlignRight | Qt::AlignVCenter,
                     text(FooterPrinted).arg(printed.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm t"))));
    painter.restore();
}

bool CJobReceipt::writePdf(const CFlashJournal::Entry& entry, const QString& workshop, const QString& path,
                           QString* error)
{
    // The PDF is built in memory, so a failure anywhere before PrivateFile::write leaves nothing
    // written at path.
    QBuffer pdf;
    pdf.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&pdf);
        // No printer margins, so the page rectangle given to paint is the whole sheet, and paint
        // lays out its own margins.
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(0, 0, 0, 0)));
        // At this resolution writer.width() and height() are in 600-dpi device units, which fixes
        // paint's unit at about 8.33.
        writer.setResolution(600);
        writer.setTitle(text(TextTitle));
        writer.setCreator(text(FooterProgram));
        QPainter painter;
        if (!painter.begin(&writer))
            return fail(error, QStringLiteral("the PDF could not be started"));
        // The time is taken in UTC; paint shows it in local time.
        paint(painter, QRectF(0, 0, writer.width(), writer.height()), entry, workshop, QDateTime::currentDateTimeUtc());
        if (!painter.end())
            return fail(error, QStringLiteral("the PDF could not be finished"));
    }
    if (pdf.data().isEmpty())
        return fail(error, QStringLiteral("the PDF came out empty"));
    return PrivateFile::write(path, pdf.data(), error);
}

QString CJobReceipt::csv(const QList<CFlashJournal::Entry>& entries)
{
    // The same file tarvexctl writes: one form of the journal for whatever reads it.
    return JournalExport::csv(entries);
}

bool CJobReceipt::writeCsv(const QList<CFlashJournal::Entry>& entries, const QString& path, QString* error)
{
    // EF BB BF is the UTF-8 byte order mark, placed ahead of the CSV text.
    return PrivateFile::write(path, QByteArray("\xEF\xBB\xBF") + csv(entries).toUtf8(), error);
}
