/*
 * Tests the history dialog against a journal kept in a temporary folder. Each test writes entries
 * straight through CFlashJournal, opens the dialog on a CJournalThread over the same folder, and
 * waits until dialog.reading() turns false before it looks at the table. Form finds the widgets by
 * object name. What the dialog exports is checked from outside: the receipt PDF by pulling its
 * drawn text and page count out of the raw file, its layout by painting it into an image, and the
 * CSV by parsing it back by RFC 4180. A journal that is missing, unopened, unopenable or silent
 * must leave the dialog disabled but closable.
 */
#include "CFlashJournal.h"
#include "CHistoryDialog.h"
#include "CJobReceipt.h"
#include "JournalWaits.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSysInfo>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using Entry = CFlashJournal::Entry;
using Job = CFlashJournal::Job;
using Outcome = CFlashJournal::Outcome;

// Lets Job and Outcome serve as data-table column types and QVariant values for QFETCH.
Q_DECLARE_METATYPE(Job)
Q_DECLARE_METATYPE(Outcome)

namespace {

// A digest of 32 hex characters, long enough to check that the table shows only its first 8 and
// keeps the whole in the tooltip.
const QString kMd5 = QStringLiteral("0123456789abcdef0123456789abcdef");
const QString kWorkshop = QStringLiteral("Garage Keller, Bay 2");

// Noon, local time, on the day given: the journal's date filters work in local dates.
QDateTime noon(const QDate& day)
{
    // Converting to UTC keeps the stored instant on the local day the test names, since the dialog
    // shows and filters by local dates.
    return QDateTime(day, QTime(12, 0)).toUTC();
}

// Every entry shares these fields except serial, day and job, so rows differ only where a test
// sets them; outcome, code and progress come from Journal::add or the test.
Entry entry(const QString& serial, const QDate& day, Job job = Job::Flash)
{
    Entry e;
    e.job = job;
    e.started = noon(day);
    e.programmerSerial = QStringLiteral("PRG-77");
    e.unitSerial = serial;
    e.unitDescription = QStringLiteral("Door module, left");
    e.fromVersion = QStringLiteral("3.1");
    e.toVersion = QStringLiteral("3.2");
    e.digest = kMd5;
    return e;
}

// A journal of its own in a temporary working folder: written here at once, and read by the dialog through the
// window's face of it, on its own thread.
struct Journal
{
    // Both handles open the same folder: journal for writing here, face for the dialog. face opens
    // asynchronously, so its opened signal is awaited for up to ten seconds before isOpen() is
    // checked.
    Journal()
    {
        QVERIFY2(journal.open(folder.path()), qPrintable(journal.lastError()));
        QSignalSpy opened(&face, &CJournalThread::opened);
        face.open(folder.path());
        QVERIFY(opened.wait(10000));
        QVERIFY2(face.isOpen(), qPrintable(face.lastError()));
    }

    qint64 add(const Entry& e, Outcome outcome = Outcome::Finished, int code = 0, quint32 done = 480,
               quint32 total = 480)
    {
        // begin() returns a negative id on failure, and then nothing is ended; an Open outcome
        // leaves the job begun and never ended, as a job under way would be.
        const qint64 id = journal.begin(e);
        if (id >= 0 && outcome != Outcome::Open)
            journal.end(id, outcome, code, done, total);
        return id;
    }

    // What the journal finds when it opens after a run that ended in the middle of a job, written straight into
    // its file.
    void markInterrupted(qint64 id)
    {
        // A connection name of its own keeps this raw handle apart from any connection the
        // journals hold.
        const QString name = QStringLiteral("testCHistoryDialog-raw");
        {
            // The database object lives in an inner scope so it is gone before removeDatabase(),
            // which Qt wants with no QSqlDatabase of that connection still in use.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(CFlashJournal::fileName(folder.path()));
            QVERIFY(db.open());
            QSqlQuery q(db);
            // Interrupted with no end time is written into the file directly, since Journal::add
            // only writes Open or an ended outcome. Exactly one row must change, so an id that
            // does not exist fails the test.
            QVERIFY(q.prepare(QStringLiteral("UPDATE entries SET outcome = ?, ended = NULL WHERE id = ?")));
            q.addBindValue(static_cast<int>(Outcome::Interrupted));
            q.addBindValue(id);
            QVERIFY(q.exec());
            QCOMPARE(q.numRowsAffected(), 1);
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
    }

    // Declared before journal and face, so the folder is made first and removed last, after both
    // have let go of its files.
    QTemporaryDir folder;
    CFlashJournal journal;
    CJournalThread face;
};

// The dialog's widgets, found by their names.
struct Form
{
    // Each pointer is null when no child of that type has that object name; complete() is checked
    // before any of them is used.
    explicit Form(const CHistoryDialog& dialog)
        : serial(dialog.findChild<QLineEdit*>(QStringLiteral("lineEdit_serial"))),
          useFrom(dialog.findChild<QCheckBox*>(QStringLiteral("checkBox_from"))),
          useTo(dialog.findChild<QCheckBox*>(QStringLiteral("checkBox_to"))),
          from(dialog.findChild<QDateEdit*>(QStringLiteral("dateEdit_from"))),
          to(dialog.findChild<QDateEdit*>(QStringLiteral("dateEdit_to"))),
          show(dialog.findChild<QPushButton*>(QStringLiteral("pushButton_show"))),
          table(dialog.findChild<QTableWidget*>(QStringLiteral("table_history"))),
          receipt(dialog.findChild<QPushButton*>(QStringLiteral("pushButton_receipt"))),
          csv(dialog.findChild<QPushButton*>(QStringLiteral("pushButton_csv"))),
          unavailable(dialog.findChild<QLabel*>(QStringLiteral("label_unavailable")))
    {
    }
    bool complete() const
    {
        return serial && useFrom && useTo && from && to && show && table && receipt && csv && unavailable;
    }
    QStringList column(int c) const
    {
        // Reads the column's text top to bottom; every cell in it must hold an item.
        QStringList cells;
        for (int row = 0; row < table->rowCount(); ++row)
            cells << table->item(row, c)->text();
        return cells;
    }

    QLineEdit* serial;
    QCheckBox* useFrom;
    QCheckBox* useTo;
    QDateEdit* from;
    QDateEdit* to;
    QPushButton* show;
    QTableWidget* table;
    QPushButton* receipt;
    QPushButton* csv;
    QLabel* unavailable;
};

// Column indexes from left to right, as the tests read the table; ColDigest is the last one.
enum TableColumn
{
    ColStarted,
    ColJob,
    ColSerial,
    ColDescription,
    ColVersions,
    ColOutcome,
    ColProgress,
    ColDigest
};

QByteArray readAll(const QString& path)
{
    // Returns an empty array when the file cannot be opened, so a missing file fails the later
    // comparisons rather than the read.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

int modeOf(const QString& path)
{
    // The mask 07777 keeps the permission bits together with setuid, setgid and sticky, so a file
    // for its owner alone reads as 0600; -1 when stat fails.
    struct stat st
    {
    };
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// The pages of a PDF file.
int pageCount(const QByteArray& pdf)
{
    // The lookahead keeps /Pages, the page tree, out of the count; the Latin-1 conversion maps
    // each byte to one character, so the regex sees the raw file.
    return int(QString::fromLatin1(pdf).count(QRegularExpression(QStringLiteral("/Type\\s*/Page(?![a-zA-Z])"))));
}

// The text a PDF shows, as Qt's PDF writer puts it down: its pages' content streams (deflated) draw glyph by glyph
// ("/F7 11 Tf", "<0012> Tj") and each font's ToUnicode map gives the glyphs' characters. One line per text run;
// white space is left as the map gives it.
QString pdfText(const QByteArray& pdf)
{
    // An indirect object split at its stream keyword: the dictionary before it, and the stream's
    // bytes after it, inflated when flate-encoded.
    struct Object
    {
        QByteArray dictionary;
        QByteArray stream;
    };
    QHash<int, Object> objects;
    // Only generation-0 objects match; the lazy .*? stops at each object's own endobj, and
    // DotMatchesEverything lets it run over line breaks.
    static const QRegularExpression objectPattern(QStringLiteral("(\\d+) 0 obj(.*?)endobj"),
                                                  QRegularExpression::DotMatchesEverythingOption);
    const QString latin = QString::fromLatin1(pdf);
    for (auto it = objectPattern.globalMatch(latin); it.hasNext();) {
        const auto match = it.next();
        const QByteArray body = match.captured(2).toLatin1();
        Object object;
        const int streamAt = body.indexOf("stream");
        object.dictionary = streamAt < 0 ? body : body.left(streamAt);
        if (streamAt >= 0) {
            // 6 is the length of the stream keyword; the CR and LF after it belong to the syntax,
            // not to the data.
            int start = streamAt + 6;
            while (start < body.size() && (body[start] == '\r' || body[start] == '\n'))
                ++start;
            // The data runs up to the last endstream in the object's body.
            QByteArray data = body.mid(start, body.lastIndexOf("endstream") - start);
            if (object.dictionary.contains("/FlateDecode")) {
                // qUncompress takes zlib's data after its expected size; a size too small only makes it try again.
                data = qUncompress(QByteArray("\x00\x01\x00\x00", 4) + data);
            }
            object.stream = data;
        }
        // Objects are keyed by their number, which the /ToUnicode and /Contents references below
        // point to.
        objects.insert(match.captured(1).toInt(), object);
    }

    static const QRegularExpression hexPattern(QStringLiteral("<([0-9A-Fa-f]+)>"));
    // Every <hex> group on a line as a number, in order; a bfchar line such as <0003> <0041> gives
    // two values.
    const auto hexes = [](const QString& line) {
        QList<uint> values;
        for (auto it = hexPattern.globalMatch(line); it.hasNext();)
            values << it.next().captured(1).toUInt(nullptr, 16);
        return values;
    };
    // Each font's glyphs to characters, from its ToUnicode map's ranges and single codes.
    QHash<int, QHash<uint, QString>> fonts;
    static const QRegularExpression toUnicode(QStringLiteral("/ToUnicode\\s+(\\d+) 0 R"));
    for (auto it = objects.cbegin(); it != objects.cend(); ++it) {
        const auto match = toUnicode.match(QString::fromLatin1(it->dictionary));
        if (!match.hasMatch())
            continue;
        // fonts is keyed by the font object's own number; the drawing loop below looks it up with
        // the number after /F in a Tf operator, as Qt's writer names its fonts.
        QHash<uint, QString>& glyphs = fonts[it.key()];
        const QStringList lines = QString::fromLatin1(objects.value(match.captured(1).toInt()).stream).split('\n');
        enum
        {
            None,
            Ranges,
            Chars
        } section = None;
        for (const QString& line : lines) {
            // A line ending in beginbfrange or beginbfchar opens a section, and any line starting
            // with end closes it, so lines outside both are ignored.
            if (line.endsWith(QLatin1String("beginbfrange")))
                section = Ranges;
            else if (line.endsWith(QLatin1String("beginbfchar")))
                section = Chars;
            else if (line.startsWith(QLatin1String("end")))
                section = None;
            else if (section == Chars && hexes(line).size() == 2)
                glyphs.insert(hexes(line)[0], QString(QChar(hexes(line)[1])));
            else if (section == Ranges) {
                const QList<uint> v = hexes(line);
                // A range line needs at least its first glyph, its last glyph and one code.
                if (v.size() < 3)
                    continue;
                // With brackets the line lists one code per glyph, and glyphs past the list get 0.
                // Without brackets the codes count up from the third value: glyphs 3 to 5 starting
                // at code 65 map to 65, 66 and 67.
                const bool listed = line.contains(QLatin1Char('['));
                for (uint glyph = v[0]; glyph <= v[1]; ++glyph) {
                    const uint index = glyph - v[0];
                    const uint code = listed ? (2 + index < uint(v.size()) ? v[2 + index] : 0) : v[2] + index;
                    glyphs.insert(glyph, QString(QChar(code)));
                }
            }
        }
    }

    QString text;
    // Only objects that name a /Contents stream count as pages; their text runs are read from that
    // stream.
    static const QRegularExpression contents(QStringLiteral("/Contents\\s+(\\d+) 0 R"));
    // Three alternatives: a font switch (group 1), a hex string shown with Tj (group 2), or ET,
    // the end of a text object, which becomes a line break.
    static const QRegularExpression drawing(
        QStringLiteral("/F(\\d+)\\s+[-\\d.]+\\s+Tf|<([0-9A-Fa-f]+)>\\s*Tj|\\bET\\b"));
    for (const Object& page : std::as_const(objects)) {
        const auto match = contents.match(QString::fromLatin1(page.dictionary));
        if (!match.hasMatch())
            continue;
        const QString stream = QString::fromLatin1(objects.value(match.captured(1).toInt()).stream);
        // No font chosen yet: glyphs drawn before any Tf come out as question marks.
        int font = -1;
        for (auto it = drawing.globalMatch(stream); it.hasNext();) {
            const auto step = it.next();
            if (!step.captured(1).isEmpty()) {
                font = step.captured(1).toInt();
            } else if (!step.captured(2).isEmpty()) {
                const QString hex = step.captured(2);
                // Four hex digits per glyph; a trailing part shorter than four is dropped, and a
                // glyph missing from the font's map becomes a question mark.
                for (int i = 0; i + 4 <= hex.size(); i += 4)
                    text += fonts.value(font).value(hex.mid(i, 4).toUInt(nullptr, 16), QStringLiteral("?"));
            } else {
                text += QLatin1Char('\n');
            }
        }
    }
    return text;
}

// Without any white space (the PDF's words come out glyph by glyph, their spaces as its map gives them), and
// ligatures (the font's "fi") as their letters.
QString squeezed(const QString& text)
{
    // NFKC turns compatibility characters such as the fi ligature into plain letters before white
    // space goes; both the PDF text and the expected strings are squeezed, so spacing never
    // decides a match.
    return text.normalized(QString::NormalizationForm_KC).remove(QRegularExpression(QStringLiteral("\\s")));
}

// The receipt at 72 dots an inch times `scale`, as its PDF page would show.
QImage receiptImage(const Entry& e, qreal scale = 1.5)
{
    // 595.276 by 841.89 points is the A4 page; at scale 1.5 that is 893 by 1263 pixels after
    // rounding.
    QImage image(qRound(595.276 * scale), qRound(841.89 * scale), QImage::Format_RGB32);
    image.fill(Qt::magenta); // what the receipt does not paint stays magenta
    QPainter painter(&image);
    // A fixed print time keeps the painted footer the same from run to run.
    CJobReceipt::paint(painter, QRectF(0, 0, image.width(), image.height()), e, kWorkshop,
                       QDateTime(QDate(2024, 3, 20), QTime(9, 30)));
    painter.end();
    return image;
}

bool isInk(QRgb pixel)
{
    // Gray below 160 of 255 counts as text or lines; light fills and the white page do not.
    return qGray(pixel) < 160;
}

// A CSV text's records, cells unquoted as RFC 4180 has them.
QList<QStringList> parseCsv(const QString& csv)
{
    QList<QStringList> records;
    QStringList record;
    QString cell;
    bool quoted = false;
    // Inside quotes a doubled quote is one quote character, and everything else, line breaks
    // included, belongs to the cell. Outside quotes a comma ends the cell and only a CR LF pair
    // ends the record, so a lone CR or LF stays in the cell.
    for (int i = 0; i < csv.size(); ++i) {
        const QChar c = csv[i];
        if (quoted) {
            if (c == QLatin1Char('"') && i + 1 < csv.size() && csv[i + 1] == QLatin1Char('"')) {
                cell += c;
                ++i;
            } else if (c == QLatin1Char('"')) {
                quoted = false;
            } else {
                cell += c;
            }
        } else if (c == QLatin1Char('"')) {
            quoted = true;
        } else if (c == QLatin1Char(',')) {
            record << cell;
            cell.clear();
        } else if (c == QLatin1Char('\r') && i + 1 < csv.size() && csv[i + 1] == QLatin1Char('\n')) {
            record << cell;
            records << record;
            record.clear();
            cell.clear();
            ++i;
        } else {
            cell += c;
        }
    }
    // Text ending in CR LF leaves nothing pending here; otherwise the last record is closed with
    // its last cell.
    if (!cell.isEmpty() || !record.isEmpty())
        records << (record << cell);
    return records;
}

// The fifteen CSV columns in order; a record's sixth cell, index 5, is the unit description.
const QStringList kCsvHeader = {QStringLiteral("id"),           QStringLiteral("job"),
                                QStringLiteral("started"),      QStringLiteral("ended"),
                                QStringLiteral("unit serial"),  QStringLiteral("unit description"),
                                QStringLiteral("from version"), QStringLiteral("to version"),
                                QStringLiteral("digest"),       QStringLiteral("outcome"),
                                QStringLiteral("code"),         QStringLiteral("done"),
                                QStringLiteral("total"),        QStringLiteral("programmer serial"),
                                QStringLiteral("bench")};

// Three days two apart, so the date filters can take one, two or all three of them, and the day
// between two of them has no jobs.
const QDate kDay1(2024, 3, 8);
const QDate kDay2(2024, 3, 10);
const QDate kDay3(2024, 3, 12);

} // namespace

class TestCHistoryDialog : public QObject
{
    Q_OBJECT

private slots:
    void rowsNewestFirst();
    void filters_data();
    void filters();
    void marking_data();
    void marking();
    void receiptButtonFollowsSelection();
    void receiptPdf_data();
    void receiptPdf();
    void receiptStaysOnItsPage_data();
    void receiptStaysOnItsPage();
    void receiptNotWritten();
    void csvCells_data();
    void csvCells();
    void csvExportsTheRowsShown();
    void unavailable_data();
    void unavailable();
    void readsWhileTheJournalDoesNotAnswer();
};

void TestCHistoryDialog::rowsNewestFirst()
{
    Journal j;
    // A configuration job whose digest is not an MD5 shows that the tooltip holds whatever text
    // the job stored.
    Entry middle = entry(QStringLiteral("TX-2002"), kDay2, Job::Configuration);
    middle.digest = QStringLiteral("c0nf16d16e57");
    // Written out of order: the table follows the start times, not the order of writing.
    j.add(middle, Outcome::Failed, 17, 120, 480);
    // An Open job has no end; it is the newest of the three and sorts on top.
    j.add(entry(QStringLiteral("TX-3003"), kDay3), Outcome::Open, 0, 0, 0);
    j.add(entry(QStringLiteral("TX-1001"), kDay1));

    CHistoryDialog dialog(&j.face, kWorkshop);
    QTRY_VERIFY(!dialog.reading());
    Form form(dialog);
    QVERIFY(form.complete());
    QVERIFY(form.unavailable->isHidden());
    QCOMPARE(form.column(ColSerial), (QStringList{"TX-3003", "TX-2002", "TX-1001"}));
    // The started column shows the local time of the stored UTC instant, so noon on the second day
    // reads back as noon.
    QCOMPARE(form.column(ColStarted).at(1), QDateTime(kDay2, QTime(12, 0)).toString("yyyy-MM-dd HH:mm:ss"));
    QCOMPARE(form.column(ColJob), (QStringList{"Flash", "Configuration", "Flash"}));
    QCOMPARE(form.table->item(1, ColVersions)->text(), QString::fromUtf8("3.1 → 3.2"));
    // Progress is shown as done / total with the share in percent: 120 of 480 gives 25 %.
    QCOMPARE(form.table->item(1, ColProgress)->text(), QStringLiteral("120 / 480 (25 %)"));
    QCOMPARE(form.table->item(1, ColOutcome)->text(), QStringLiteral("Failed (code 17)"));
    // The digest column shows the first 8 characters and keeps the whole digest in its tooltip.
    QCOMPARE(form.table->item(2, ColDigest)->text(), kMd5.left(8));
    QCOMPARE(form.table->item(2, ColDigest)->toolTip(), kMd5);
    QCOMPARE(form.table->item(1, ColDigest)->toolTip(), QStringLiteral("c0nf16d16e57"));

    // A job written while the dialog is open shows after Show, on top.
    j.add(entry(QStringLiteral("TX-4004"), kDay3.addDays(1)));
    // The dialog does not read the journal again by itself; the new job stays out until Show is
    // clicked.
    QCOMPARE(form.table->rowCount(), 3);
    form.show->click();
    QTRY_VERIFY(!dialog.reading());
    QCOMPARE(form.column(ColSerial), (QStringList{"TX-4004", "TX-3003", "TX-2002", "TX-1001"}));
}

void TestCHistoryDialog::filters_data()
{
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QDate>("from"); // invalid: left unchecked
    QTest::addColumn<QDate>("to");
    QTest::addColumn<QStringList>("shown"); // the rows' serials and days, newest first

    const QDate none;
    // The jobs fall on days 8, 10 and 12, so each row is written as its serial and day of the
    // month. The serial filter matches part of a serial and ignores case and surrounding spaces;
    // both dates are inclusive.
    QTest::newRow("no filter") << "" << none << none << QStringList{"TX-1001 12", "TX-2002 10", "TX-1001 8"};
    QTest::newRow("one serial") << "TX-1001" << none << none << QStringList{"TX-1001 12", "TX-1001 8"};
    QTest::newRow("part of a serial") << "2002" << none << none << QStringList{"TX-2002 10"};
    QTest::newRow("serial in lower case") << "tx-1001" << none << none << QStringList{"TX-1001 12", "TX-1001 8"};
    QTest::newRow("serial with spaces around") << "  TX-2002 " << none << none << QStringList{"TX-2002 10"};
    QTest::newRow("unknown serial") << "TX-9" << none << none << QStringList{};
    QTest::newRow("from a day, inclusive") << "" << kDay2 << none << QStringList{"TX-1001 12", "TX-2002 10"};
    QTest::newRow("to a day, inclusive") << "" << none << kDay2 << QStringList{"TX-2002 10", "TX-1001 8"};
    QTest::newRow("one day") << "" << kDay2 << kDay2 << QStringList{"TX-2002 10"};
    QTest::newRow("a day without jobs") << "" << kDay2.addDays(1) << kDay2.addDays(1) << QStringList{};
    // A from date after the to date matches nothing; the two are not swapped.
    QTest::newRow("from after to") << "" << kDay3 << kDay1 << QStringList{};
    QTest::newRow("serial and dates") << "TX-1001" << kDay2 << kDay3 << QStringList{"TX-1001 12"};
}

void TestCHistoryDialog::filters()
{
    QFETCH(QString, serial);
    QFETCH(QDate, from);
    QFETCH(QDate, to);
    QFETCH(QStringList, shown);

    Journal j;
    j.add(entry(QStringLiteral("TX-1001"), kDay1));
    j.add(entry(QStringLiteral("TX-2002"), kDay2));
    j.add(entry(QStringLiteral("TX-1001"), kDay3));
    CHistoryDialog dialog(&j.face, kWorkshop);
    QTRY_VERIFY(!dialog.reading());
    Form form(dialog);
    QVERIFY(form.complete());

    // As a user sets them: a date, then its check box (which filters at once); the serial typed, then Enter.
    if (from.isValid()) {
        form.from->setDate(from);
        form.useFrom->click();
    }
    if (to.isValid()) {
        form.to->setDate(to);
        form.useTo->click();
    }
    if (!serial.isEmpty()) {
        QTest::keyClicks(form.serial, serial);
        QTest::keyClick(form.serial, Qt::Key_Return);
    }
    QTRY_VERIFY(!dialog.reading());

    // Rows are read back as serial and day of the month, taken from the started column's local
    // text.
    QStringList rows;
    for (int row = 0; row < form.table->rowCount(); ++row) {
        const QDateTime started =
            QDateTime::fromString(form.table->item(row, ColStarted)->text(), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        rows << form.table->item(row, ColSerial)->text() + QLatin1Char(' ') + QString::number(started.date().day());
    }
    QCOMPARE(rows, shown);
    // The CSV button offers the rows shown: none, nothing to export.
    QCOMPARE(form.csv->isEnabled(), !shown.isEmpty());

    // Unchecking the dates brings every job of the serial back.
    if (from.isValid())
        form.useFrom->click();
    if (to.isValid())
        form.useTo->click();
    // The cleared serial only takes effect with Show, which reads again with no filter at all.
    form.serial->clear();
    form.show->click();
    QTRY_VERIFY(!dialog.reading());
    QCOMPARE(form.table->rowCount(), 3);
}

void TestCHistoryDialog::marking_data()
{
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QColor>("background"); // invalid: none

    // The expected backgrounds: failed, aborted and pulled-out jobs share one colour, interrupted
    // has its own, and open and finished have none.
    const QColor red(0xff, 0xdd, 0xdd);
    const QColor orange(0xff, 0xe2, 0xbf);
    QTest::newRow("open") << Outcome::Open << "Open" << QColor();
    QTest::newRow("finished") << Outcome::Finished << "Finished" << QColor();
    QTest::newRow("failed") << Outcome::Failed << "Failed (code 17)" << red;
    QTest::newRow("aborted") << Outcome::Aborted << "Aborted" << red;
    QTest::newRow("pulled out") << Outcome::PulledOut << "Pulled out" << red;
    QTest::newRow("interrupted") << Outcome::Interrupted << "Interrupted" << orange;
}

void TestCHistoryDialog::marking()
{
    QFETCH(Outcome, outcome);
    QFETCH(QString, text);
    QFETCH(QColor, background);

    Journal j;
    j.add(entry(QStringLiteral("TX-0001"), kDay1)); // a finished neighbour stays plain
    // Interrupted is not an outcome Journal::add can end a job with, so the job is begun open and
    // then rewritten in the file.
    if (outcome == Outcome::Interrupted) {
        const qint64 id = j.add(entry(QStringLiteral("TX-0002"), kDay2), Outcome::Open, 0, 0, 0);
        j.markInterrupted(id);
    } else {
        j.add(entry(QStringLiteral("TX-0002"), kDay2), outcome, outcome == Outcome::Failed ? 17 : 0, 90, 480);
    }

    CHistoryDialog dialog(&j.face, kWorkshop);
    QTRY_VERIFY(!dialog.reading());
    Form form(dialog);
    QVERIFY(form.complete());
    QCOMPARE(form.table->rowCount(), 2);
    // The job under test is on the later day, so it is row 0 and the finished neighbour is row 1.
    QCOMPARE(form.table->item(0, ColOutcome)->text(), text);
    // Every cell of the marked row takes the background, but only its outcome cell is bold.
    for (int column = 0; column < form.table->columnCount(); ++column) {
        const QTableWidgetItem* marked = form.table->item(0, column);
        const QTableWidgetItem* plain = form.table->item(1, column);
        if (background.isValid()) {
            QCOMPARE(marked->background().style(), Qt::SolidPattern);
            QCOMPARE(marked->background().color(), background);
        } else {
            QCOMPARE(marked->background().style(), Qt::NoBrush);
        }
        QCOMPARE(plain->background().style(), Qt::NoBrush);
        QVERIFY(!plain->font().bold());
    }
    QCOMPARE(form.table->item(0, ColOutcome)->font().bold(), background.isValid());
    QVERIFY(!form.table->item(0, ColSerial)->font().bold());
}

void TestCHistoryDialog::receiptButtonFollowsSelection()
{
    Journal j;
    j.add(entry(QStringLiteral("TX-1001"), kDay1));
    j.add(entry(QStringLiteral("TX-2002"), kDay2));
    CHistoryDialog dialog(&j.face, kWorkshop);
    QTRY_VERIFY(!dialog.reading());
    Form form(dialog);
    QVERIFY(form.complete());

    // With no row selected there is no receipt to make, while CSV needs only rows in the table.
    QVERIFY(!form.receipt->isEnabled());
    QVERIFY(form.csv->isEnabled());
    form.table->selectRow(0);
    QVERIFY(form.receipt->isEnabled());
    // Filtering anew takes the selection, and the button, with it: the row selected would be another job now.
    form.serial->setText(QStringLiteral("TX-1001"));
    form.show->click();
    QTRY_VERIFY(!dialog.reading());
    QCOMPARE(form.table->rowCount(), 1);
    QVERIFY(form.table->selectionModel()->selectedRows().isEmpty());
    QVERIFY(!form.receipt->isEnabled());
    form.table->selectRow(0);
    QVERIFY(form.receipt->isEnabled());
    form.table->clearSelection();
    QVERIFY(!form.receipt->isEnabled());

    // The file it is offered under: the unit's serial (fit for a file name) and the job's local start.
    Entry odd = entry(QStringLiteral("../TX 7/8"), kDay2);
    odd.started = QDateTime(kDay2, QTime(14, 5)).toUTC();
    // Here ../ becomes a single underscore, as do the space and the slash, and the name ends with
    // the local start date, then 1405 for 14:05.
    QCOMPARE(CHistoryDialog::receiptFileName(odd), QStringLiteral("receipt-_TX_7_8-20240310-1405.pdf"));
}

void TestCHistoryDialog::receiptPdf_data()
{
    QTest::addColumn<Job>("job");
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<QStringList>("shows");    // what the page must say
    QTest::addColumn<QStringList>("showsNot"); // and must not

    const QString started = QDateTime(kDay2, QTime(12, 0)).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // Text every receipt carries whatever its job and outcome; started is the local time, and the
    // host name stands for the bench.
    const QStringList always = {"Job receipt",
                                kWorkshop,
                                "TX-5005",
                                "Door module, left",
                                "PRG-77",
                                QSysInfo::machineHostName(),
                                QString::fromUtf8("3.1 → 3.2"),
                                started,
                                "Tarvex Manager",
                                "Printed"};
    // The digest's label follows the job: a flash shows its firmware MD5, a configuration its
    // configuration digest.
    QTest::newRow("finished flash") << Job::Flash << Outcome::Finished
                                    << always +
                                           QStringList{"Flash", "Firmware MD5", kMd5, "Finished", "480 of 480 (100 %)"}
                                    << QStringList{"Configuration digest", "INTERRUPTED", "Failed"};
    QTest::newRow("failed configuration")
        << Job::Configuration << Outcome::Failed
        << always + QStringList{"Configuration",    "Configuration digest", kMd5,
                                "Failed (code 17)", "120 of 480 (25 %)",    "may not hold"}
        << QStringList{"Firmware MD5", "Finished"};
    // An interrupted job shows a dash for progress, since its done count never reached the
    // journal.
    QTest::newRow("interrupted flash") << Job::Flash << Outcome::Interrupted
                                       << always + QStringList{"INTERRUPTED", "the job was interrupted",
                                                               QString::fromUtf8("Progress —"), "may not hold"}
                                       << QStringList{"Finished"};
}

void TestCHistoryDialog::receiptPdf()
{
    QFETCH(Job, job);
    QFETCH(Outcome, outcome);
    QFETCH(QStringList, shows);
    QFETCH(QStringList, showsNot);

    Journal j;
    // A finished job counts all 480 records as done and any other 120; an interrupted one is begun
    // open and rewritten.
    const qint64 id =
        j.add(entry(QStringLiteral("TX-5005"), kDay2, job), outcome == Outcome::Interrupted ? Outcome::Open : outcome,
              outcome == Outcome::Failed ? 17 : 0, outcome == Outcome::Finished ? 480 : 120, 480);
    if (outcome == Outcome::Interrupted) // its end never came: how far it got is not known
        j.markInterrupted(id);
    CHistoryDialog dialog(&j.face, kWorkshop);
    QTRY_VERIFY(!dialog.reading());
    QTemporaryDir out;
    const QString path = out.filePath(QStringLiteral("receipt.pdf"));
    QString error;
    // Row 0 is the only row; error explains a false return.
    QVERIFY2(dialog.exportReceipt(0, path, &error), qPrintable(error));

    const QByteArray pdf = readAll(path);
    QVERIFY(pdf.startsWith("%PDF-"));
    QCOMPARE(pageCount(pdf), 1);
    // The receipt is readable and writable by its owner only, and no other file, such as a
    // temporary one, is left in the folder.
    QCOMPARE(modeOf(path), 0600);
    QCOMPARE(QDir(out.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"receipt.pdf"});

    // Matching on squeezed text avoids depending on how the PDF spaces its glyphs.
    const QString text = squeezed(pdfText(pdf));
    for (const QString& expected : std::as_const(shows))
        QVERIFY2(text.contains(squeezed(expected)), qPrintable(expected + " is missing in: " + text));
    for (const QString& unexpected : std::as_const(showsNot))
        QVERIFY2(!text.contains(squeezed(unexpected)), qPrintable(unexpected + " is there in: " + text));
}

void TestCHistoryDialog::receiptStaysOnItsPage_data()
{
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("workshop");

    QTest::newRow("usual") << "Door module, left" << kWorkshop;
    // Words hundreds of letters long and a thousand line breaks would overflow a page unless the
    // receipt wraps and cuts them.
    QTest::newRow("long words") << QString(600, QLatin1Char('W')) << QString(300, QLatin1Char('M'));
    QTest::newRow("many lines") << QStringLiteral("line\n").repeated(1000) << kWorkshop;
}

void TestCHistoryDialog::receiptStaysOnItsPage()
{
    QFETCH(QString, description);
    QFETCH(QString, workshop);

    Entry e = entry(QStringLiteral("TX-6006"), kDay2);
    e.unitDescription = description;
    e.outcome = Outcome::Failed;
    e.code = 3;

    // The PDF: one page, whatever the unit calls itself.
    QTemporaryDir out;
    const QString path = out.filePath(QStringLiteral("r.pdf"));
    QString error;
    // Written straight through CJobReceipt, with no dialog or journal, from an entry whose outcome
    // is set by hand.
    QVERIFY2(CJobReceipt::writePdf(e, workshop, path, &error), qPrintable(error));
    QCOMPARE(pageCount(readAll(path)), 1);

    // The same page as an image: the whole page painted, ink in the heading and the table, none in the margins
    // (20 mm at the sides and the top, so 15 mm is clear of it) nor in the last 10 mm under the footer.
    const qreal scale = 1.5;
    const QImage image = receiptImage(e, scale);
    // 42 points is about 15 mm and 28 points about 10 mm; at scale 1.5 they are 63 and 42 pixels.
    const int side = qRound(42 * scale);
    const int foot = qRound(28 * scale);
    int inkInside = 0;
    QString wrong;
    for (int y = 0; y < image.height() && wrong.isEmpty(); ++y) {
        for (int x = 0; x < image.width() && wrong.isEmpty(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            // A pixel lies in the margin if it is within side of the left, right or top edge, or
            // within foot of the bottom.
            const bool margin = x < side || x >= image.width() - side || y < side || y >= image.height() - foot;
            // Magenta means the receipt left that pixel unpainted; the scan stops at the first
            // fault, so the message names one pixel.
            if (pixel == QColor(Qt::magenta).rgb())
                wrong = QStringLiteral("unpainted at %1,%2").arg(x).arg(y);
            else if (margin && isInk(pixel))
                wrong = QStringLiteral("ink in the margin at %1,%2").arg(x).arg(y);
            else if (isInk(pixel))
                ++inkInside;
        }
    }
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    // More than 2000 ink pixels inside the margins shows that the heading and table were drawn,
    // not a blank page.
    QVERIFY(inkInside > 2000);
    // The title's band (its first 30 points) has ink.
    bool titleInk = false;
    // Points 56 to 86 from the top, scaled to rows 84 to 128, searched from the left margin to the
    // middle of the page.
    for (int y = qRound(56 * scale); y < qRound(86 * scale) && !titleInk; ++y)
        for (int x = side; x < image.width() / 2 && !titleInk; ++x)
            titleInk = isInk(image.pixel(x, y));
    QVERIFY(titleInk);
}

void TestCHistoryDialog::receiptNotWritten()
{
    Journal j;
    j.add(entry(QStringLiteral("TX-1001"), kDay1));
    CHistoryDialog dialog(&j.face, kWorkshop);
    QTRY_VERIFY(!dialog.reading());
    QTemporaryDir out;
    QString error;

    // A file in a folder that does not exist: the export fails and says why, does not create the
    // folder, and the status label repeats the reason.
    QVERIFY(!dialog.exportReceipt(0, out.filePath(QStringLiteral("missing/receipt.pdf")), &error));
    QVERIFY(!error.isEmpty());
    QVERIFY(!QFile::exists(out.filePath(QStringLiteral("missing"))));
    const QLabel* status = dialog.findChild<QLabel*>(QStringLiteral("label_status"));
    QVERIFY(status);
    QVERIFY2(status->text().contains(error), qPrintable(status->text()));

    error.clear();
    // Rows 1 and -1 lie outside the one-row table, so nothing is written.
    QVERIFY(!dialog.exportReceipt(1, out.filePath(QStringLiteral("r.pdf")), &error));
    QVERIFY(!dialog.exportReceipt(-1, out.filePath(QStringLiteral("r.pdf")), &error));
    QVERIFY(!error.isEmpty());
    QVERIFY(!QFile::exists(out.filePath(QStringLiteral("r.pdf"))));

    // A receipt over an older file open to all replaces it whole, for its owner only.
    const QString old = out.filePath(QStringLiteral("old.pdf"));
    QFile file(old);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(100000, 'x'));
    file.close();
    // The old file is larger than a receipt and readable by group and others. A receipt that only
    // overwrote its start would leave x bytes after the PDF, and one that kept the mode would stay
    // 0644.
    QVERIFY(::chmod(QFile::encodeName(old).constData(), 0644) == 0);
    QVERIFY2(dialog.exportReceipt(0, old, &error), qPrintable(error));
    const QByteArray pdf = readAll(old);
    QVERIFY(pdf.startsWith("%PDF-"));
    QVERIFY(!pdf.contains("xxxxxxxx"));
    QCOMPARE(modeOf(old), 0600);
}

void TestCHistoryDialog::csvCells_data()
{
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("cell"); // as the file has it

    QTest::newRow("plain") << "Door module"
                           << "Door module";
    QTest::newRow("empty") << ""
                           << "";
    // A cell holding a comma, a quote or a line break is quoted, with its quotes doubled. A cell
    // starting with =, +, -, @, a tab or a CR gets an apostrophe first, and is also quoted if it
    // needs it.
    QTest::newRow("comma") << "Door, left"
                           << "\"Door, left\"";
    QTest::newRow("quotes") << "The \"big\" one"
                            << "\"The \"\"big\"\" one\"";
    QTest::newRow("line break") << "two\nlines"
                                << "\"two\nlines\"";
    QTest::newRow("formula") << "=HYPERLINK(\"http://x.test\",\"y\")"
                             << "\"'=HYPERLINK(\"\"http://x.test\"\",\"\"y\"\")\"";
    QTest::newRow("sum") << "=1+2"
                         << "'=1+2";
    QTest::newRow("plus") << "+31 555"
                          << "'+31 555";
    QTest::newRow("minus") << "-2+3"
                           << "'-2+3";
    QTest::newRow("at") << "@SUM(A1)"
                        << "'@SUM(A1)";
    QTest::newRow("tab") << "\t=1"
                         << "'\t=1";
    QTest::newRow("carriage return") << "\r=1"
                                     << "\"'\r=1\"";
    // An equals sign later in the text, or an apostrophe already in front, leaves the cell as it
    // is.
    QTest::newRow("equals inside") << "a=b"
                                   << "a=b";
    QTest::newRow("quote first") << "'=1"
                                 << "'=1";
}

void TestCHistoryDialog::csvCells()
{
    QFETCH(QString, description);
    QFETCH(QString, cell);

    Entry e = entry(QStringLiteral("TX-1"), kDay1);
    e.id = 9;
    e.unitDescription = description;
    const QString csv = CJobReceipt::csv({e});
    // Fields are joined by commas and every record ends with CR LF.
    const QString header = kCsvHeader.join(QLatin1Char(',')) + QStringLiteral("\r\n");
    QVERIFY(csv.startsWith(header));
    // The description stands between the serial's cell and the versions'.
    const QString row = csv.mid(header.size());
    // The serial's cell before it and the two version cells after it pin the description's cell to
    // its place in the row.
    const QString before = QStringLiteral("TX-1,");
    const QString after = QStringLiteral(",3.1,3.2,");
    QVERIFY2(row.contains(before + cell + after), qPrintable(row));
    QVERIFY(row.endsWith(QStringLiteral("\r\n")));
    // And a reader of RFC 4180 gets fifteen cells back, the description's as written with its guard.
    const QList<QStringList> records = parseCsv(csv);
    QCOMPARE(records.size(), 2);
    QCOMPARE(records[1].size(), kCsvHeader.size());
    // Read back, the sixth cell is the description as given, or with the apostrophe guard in
    // front.
    QVERIFY2(records[1][5] == description || records[1][5] == QLatin1Char('\'') + description,
             qPrintable(records[1][5]));
}

void TestCHistoryDialog::csvExportsTheRowsShown()
{
    Journal j;
    const qint64 failed = j.add(entry(QStringLiteral("TX-1001"), kDay1), Outcome::Failed, 17, 120, 480);
    j.add(entry(QStringLiteral("TX-2002"), kDay2));
    Entry odd = entry(QStringLiteral("TX-1001"), kDay3, Job::Options);
    // A description and a programmer serial that start like formulas, to see both guarded in the
    // file.
    odd.unitDescription = QStringLiteral("=HYPERLINK(\"http://evil.test\",\"Open\")");
    odd.programmerSerial = QStringLiteral("-PRG");
    const qint64 open = j.add(odd, Outcome::Open, 0, 0, 0);

    CHistoryDialog dialog(&j.face, kWorkshop);
    QTRY_VERIFY(!dialog.reading());
    Form form(dialog);
    QVERIFY(form.complete());
    // Only the two TX-1001 jobs are shown, so the export must hold those two and not the TX-2002
    // one.
    form.serial->setText(QStringLiteral("TX-1001"));
    form.show->click();
    QTRY_VERIFY(!dialog.reading());
    QCOMPARE(form.table->rowCount(), 2);

    QTemporaryDir out;
    const QString path = out.filePath(QStringLiteral("history.csv"));
    QString error;
    QVERIFY2(dialog.exportCsv(path, &error), qPrintable(error));
    QCOMPARE(modeOf(path), 0600);
    QByteArray bytes = readAll(path);
    // The file starts with three marker bytes before its UTF-8 text; they are skipped before
    // parsing.
    QVERIFY(bytes.startsWith("\xEF\xBB\xBF"));
    const QList<QStringList> records = parseCsv(QString::fromUtf8(bytes.mid(3)));
    QCOMPARE(records.size(), 3);
    QCOMPARE(records[0], kCsvHeader);
    // Start times are written in UTC ISO form, ending in Z.
    const auto utc = [](const QDate& day) { return noon(day).toString(Qt::ISODate); };
    QVERIFY(utc(kDay1).endsWith(QLatin1Char('Z')));
    // The newest shown row comes first: the open job, with an empty ended cell, zero code and
    // progress, apostrophe guards on its formula-like cells, and the host name last.
    QCOMPARE(records[1], (QStringList{QString::number(open), "options", utc(kDay3), "", "TX-1001",
                                      "'=HYPERLINK(\"http://evil.test\",\"Open\")", "3.1", "3.2", kMd5, "open", "0",
                                      "0", "0", "'-PRG", QSysInfo::machineHostName()}));
    QCOMPARE(records[2].mid(0, 3), (QStringList{QString::number(failed), "flash", utc(kDay1)}));
    // The failed job's end time was set when it ended, so only its form is checked: a valid ISO
    // time in UTC.
    const QDateTime ended = QDateTime::fromString(records[2][3], Qt::ISODate);
    QVERIFY2(ended.isValid() && ended.timeSpec() == Qt::UTC, qPrintable(records[2][3]));
    QCOMPARE(records[2].mid(4), (QStringList{"TX-1001", "Door module, left", "3.1", "3.2", kMd5, "failed", "17", "120",
                                             "480", "PRG-77", QSysInfo::machineHostName()}));

    // A folder that is not there: false, and why.
    error.clear();
    QVERIFY(!dialog.exportCsv(out.filePath(QStringLiteral("none/history.csv")), &error));
    QVERIFY(!error.isEmpty());
}

void TestCHistoryDialog::unavailable_data()
{
    QTest::addColumn<int>("kind"); // 0 no journal, 1 never opened, 2 could not be opened
    QTest::addColumn<QString>("says");

    QTest::newRow("no journal") << 0 << "no journal was given";
    QTest::newRow("never opened") << 1 << "not open";
    // The reason for the third row is the journal's own error, read at run time.
    QTest::newRow("could not be opened") << 2 << "";
}

void TestCHistoryDialog::unavailable()
{
    QFETCH(int, kind);
    QFETCH(QString, says);

    QTemporaryDir folder;
    CJournalThread journal;
    if (kind == 2) {
        // Its working folder is a file: no journal can be made in it.
        const QString notFolder = folder.filePath(QStringLiteral("file"));
        QFile file(notFolder);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QSignalSpy opened(&journal, &CJournalThread::opened);
        journal.open(notFolder);
        QVERIFY(opened.wait(10000));
        QVERIFY(!journal.isOpen());
        says = journal.lastError();
        QVERIFY(!says.isEmpty());
    }
    // A null journal for kind 0; for kind 1 the CJournalThread was never opened.
    CHistoryDialog dialog(kind == 0 ? nullptr : &journal, kWorkshop);
    Form form(dialog);
    QVERIFY(form.complete());
    QVERIFY(!form.unavailable->isHidden());
    QVERIFY2(form.unavailable->text().contains(QStringLiteral("unavailable")), qPrintable(form.unavailable->text()));
    QVERIFY2(form.unavailable->text().contains(says), qPrintable(form.unavailable->text()));
    QCOMPARE(form.table->rowCount(), 0);
    // Every control that reads or exports is disabled; only closing the dialog stays possible.
    for (QWidget* w :
         {static_cast<QWidget*>(form.receipt), static_cast<QWidget*>(form.csv), static_cast<QWidget*>(form.serial),
          static_cast<QWidget*>(form.show), static_cast<QWidget*>(form.useFrom)})
        QVERIFY2(!w->isEnabled(), qPrintable(w->objectName()));
    QVERIFY(dialog.findChild<QPushButton*>(QStringLiteral("pushButton_close"))->isEnabled());

    QString error;
    // Exporting without a journal fails with a reason and writes no file.
    QVERIFY(!dialog.exportCsv(folder.filePath(QStringLiteral("h.csv")), &error));
    QVERIFY(!error.isEmpty());
    QVERIFY(!dialog.exportReceipt(0, folder.filePath(QStringLiteral("r.pdf")), &error));
    QVERIFY(!QFile::exists(folder.filePath(QStringLiteral("h.csv"))));
    QVERIFY(!QFile::exists(folder.filePath(QStringLiteral("r.pdf"))));
    dialog.reload(); // nothing to read, nothing breaks
    QCOMPARE(form.table->rowCount(), 0);
}

// A journal whose server takes the connection and never answers: the dialog says it reads, stays usable and reads
// again when asked; when the server goes, it says why it has nothing.
void TestCHistoryDialog::readsWhileTheJournalDoesNotAnswer()
{
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL")))
        QSKIP("Qt's PostgreSQL driver is not installed");
    SilentServer server;
    QVERIFY(server.listening());
    CJournalThread journal;
    // The journal opens the server's database instead of a folder, so every read waits on a
    // connection that gets no reply.
    journal.open(QString(), server.database());
    CHistoryDialog dialog(&journal, kWorkshop);
    Form form(dialog);
    QVERIFY(form.complete());
    const QLabel* status = dialog.findChild<QLabel*>(QStringLiteral("label_status"));
    QVERIFY(status);
    // Once a connection is made the first read is under way, and it hangs there.
    QTRY_VERIFY(server.connections() > 0);
    QVERIFY(dialog.reading());
    QCOMPARE(status->text(), QString::fromUtf8("Reading…"));
    QVERIFY(form.unavailable->isHidden());
    QVERIFY(form.serial->isEnabled() && form.show->isEnabled() && form.useFrom->isEnabled());
    // Typing, ticking a date and clicking Show while the read hangs must all be accepted, and the
    // dialog stays in its reading state.
    QTest::keyClicks(form.serial, QStringLiteral("TX"));
    form.useFrom->click();
    form.show->click();
    QVERIFY(dialog.reading());
    QCOMPARE(status->text(), QString::fromUtf8("Reading…"));

    // Closing the server ends the hanging read. Within 15 seconds the journal is closed with an
    // error, which the dialog shows in place of the table.
    server.close();
    QTRY_VERIFY_WITH_TIMEOUT(!dialog.reading(), 15000);
    QCOMPARE(journal.state(), CJournalThread::State::Closed);
    QVERIFY(!journal.lastError().isEmpty());
    QVERIFY(!form.unavailable->isHidden());
    QVERIFY2(form.unavailable->text().contains(journal.lastError()), qPrintable(form.unavailable->text()));
    QVERIFY(!form.show->isEnabled());
    QCOMPARE(form.table->rowCount(), 0);
}

// QTEST_MAIN creates a QApplication, which the dialog's widgets and painting need.
QTEST_MAIN(TestCHistoryDialog)
#include "testCHistoryDialog.moc"
