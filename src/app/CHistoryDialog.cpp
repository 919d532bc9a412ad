/*
 * Shows the flash journal's jobs in a table that can be filtered by unit serial and by date, and
 * writes one job as a PDF receipt or the jobs shown as CSV through CJobReceipt. reload asks the
 * journal for the dates chosen and keeps the request number in m_asked. entriesRead takes only the
 * answer to that request, keeps the entries whose serial holds the typed text, and fillTable lays
 * out m_entries row by row in the journal's order. Table rows and m_entries share indexes, which
 * the export code relies on. updateButtons enables the export buttons from whether the journal is
 * available, the selection and whether any rows are shown.
 */
#include "CHistoryDialog.h"

#include "CJobReceipt.h"

#include <QAbstractItemView>
#include <QBrush>
#include <QCheckBox>
#include <QColor>
#include <QDate>
#include <QDateEdit>
#include <QDir>
#include <QFileDialog>
#include <QFont>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTableWidgetItem>
#include <QTimer>
#include <QVBoxLayout>

#include <iterator>

namespace {

// The dialog's texts, in one place for their translation.
enum Text
{
    TitleHistory,
    LabelSerial,
    PlaceholderSerial,
    LabelFrom,
    LabelTo,
    ButtonShow,
    ButtonReceipt,
    ButtonCsv,
    ButtonClose,
    ColumnStarted,
    ColumnJob,
    ColumnSerial,
    ColumnDescription,
    ColumnVersions,
    ColumnOutcome,
    ColumnProgress,
    ColumnDigest,
    JobFlash,
    JobConfiguration,
    JobOptions,
    OutcomeOpen,
    OutcomeFinished,
    OutcomeFailed, // %1: the code
    OutcomeAborted,
    OutcomePulledOut,
    OutcomeInterrupted,
    VersionChange,   // %1 from, %2 to
    ProgressValue,   // %1 done, %2 total, %3 percent
    ProgressNoTotal, // %1 done
    TextNone,
    TextUnavailable, // %1: why
    WhyNoJournal,
    WhyNotOpen,
    TextShownOne,
    TextShownMany, // %1: how many
    TitleReceipt,
    TitleCsv,
    FilterPdf,
    FilterCsv,
    TextReceiptWritten, // %1: the file
    TextCsvWritten,     // %1: the file
    TextReceiptFailed,  // %1: why
    TextCsvFailed,      // %1: why
    WhyNoSuchRow,
    TextReading,
    TextCount
};

const char* const kTexts[] = {
    "Job history",
    "Unit serial:",
    "all units",
    "From",
    "To",
    "Show",
    "Receipt (PDF)…",
    "Export CSV…",
    "Close",
    "Started",
    "Job",
    "Unit serial",
    "Description",
    "From → to",
    "Outcome",
    "Progress",
    "Digest",
    "Flash",
    "Configuration",
    "Options",
    "Open",
    "Finished",
    "Failed (code %1)",
    "Aborted",
    "Pulled out",
    "Interrupted",
    "%1 → %2",
    "%1 / %2 (%3 %)",
    "%1",
    "—",
    "The flash journal is unavailable: %1",
    "no journal was given.",
    "it is not open.",
    "1 job shown.",
    "%1 jobs shown.",
    "Save the job receipt",
    "Export the jobs shown",
    "PDF files (*.pdf)",
    "CSV files (*.csv)",
    "The receipt was written to %1.",
    "The jobs shown were written to %1.",
    "The receipt could not be written: %1",
    "The jobs could not be written: %1",
    "no job is selected",
    "Reading…",
};
// Keeps kTexts in step with Text: an enum value added without its text, or a text without its
// value, stops the build.
static_assert(std::size(kTexts) == TextCount, "one text for each of the dialog's texts");

QString text(Text which)
{
    // Read as UTF-8 because some texts hold characters beyond ASCII, such as the arrow, the
    // ellipsis and the dash.
    return QString::fromUtf8(kTexts[which]);
}

QString shownCount(int count)
{
    // A count of 1 gives the singular text; 0 or 3 give "0 jobs shown." or "3 jobs shown.".
    return count == 1 ? text(TextShownOne) : text(TextShownMany).arg(count);
}

// The order here must match the header labels in buildForm and the cells array in fillTable, which
// are both indexed by it.
enum Column
{
    ColStarted,
    ColJob,
    ColSerial,
    ColDescription,
    ColVersions,
    ColOutcome,
    ColProgress,
    ColDigest,
    ColCount
};

const QColor kFailedBackground(0xff, 0xdd, 0xdd);
const QColor kInterruptedBackground(0xff, 0xe2, 0xbf);

// A value from the unit, on one line: control characters and line breaks become spaces.
QString oneLine(const QString& value)
{
    QString line = value;
    for (QChar& c : line) {
        if (!c.isPrint())
            c = QLatin1Char(' ');
    }
    return line.simplified();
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
    // Any value outside the named cases is shown as its number instead of an empty cell.
    return QString::number(static_cast<int>(job));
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
    return QString::number(static_cast<int>(entry.outcome));
}

QString progressText(quint32 done, quint32 total)
{
    // With no total: nothing done shows the dash and 5 done shows "5". Otherwise the product is
    // taken in 64 bits so done × 100 cannot overflow, and the percent is capped at 100: 50 of 200
    // gives 25, while 300 of 200 gives "300 / 200 (100 %)".
    if (total == 0)
        return done == 0 ? text(TextNone) : text(ProgressNoTotal).arg(done);
    const qint64 percent = qMin<qint64>(100, qint64(done) * 100 / total);
    return text(ProgressValue).arg(done).arg(total).arg(percent);
}

// The row's mark: none for open and finished jobs.
QColor markOf(CFlashJournal::Outcome outcome)
{
    switch (outcome) {
    case CFlashJournal::Outcome::Failed:
    case CFlashJournal::Outcome::Aborted:
    case CFlashJournal::Outcome::PulledOut:
        return kFailedBackground;
    case CFlashJournal::Outcome::Interrupted:
        return kInterruptedBackground;
    default:
        return QColor();
    }
}

// A name a file system takes: the serial's letters, digits, dots and dashes, the rest as underscores.
QString fileSafe(const QString& value)
{
    QString safe;
    for (const QChar c : value.trimmed()) {
        const bool keep = (c.unicode() < 128 && c.isLetterOrNumber()) || c == QLatin1Char('-') || c == QLatin1Char('.');
        safe += keep ? c : QLatin1Char('_');
    }
    while (safe.startsWith(QLatin1Char('.')))
        safe.remove(0, 1);
    return safe.isEmpty() ? QStringLiteral("unit") : safe.left(64);
}

} // namespace

CHistoryDialog::CHistoryDialog(CJournalThread* journal, const QString& workshop, QWidget* parent)
    : QDialog(parent), m_journal(journal), m_workshop(workshop)
{
    buildForm();
    // The journal's signals are connected before the first reload, so the answer to that read has
    // a slot to reach.
    if (m_journal) {
        // What the journal finds wrong while the dialog reads it (it reads nothing then) shows in the status line.
        connect(m_journal, &CJournalThread::problem, this, [this](const QString& problem) {
            // Setting m_problem keeps entriesRead from overwriting this message with the count of
            // jobs shown.
            m_problem = true;
            tell(problem, true);
        });
        connect(m_journal, &CJournalThread::entriesRead, this, &CHistoryDialog::entriesRead);
    }
    if (available())
        reload();
    else
        showUnavailable();
}

void CHistoryDialog::showUnavailable()
{
    // The reason comes from the journal's last error when it gave one. Otherwise the text says
    // there is no journal or that it is not open.
    const QString why = !m_journal ? text(WhyNoJournal)
                                   : (m_journal->lastError().isEmpty() ? text(WhyNotOpen) : m_journal->lastError());
    m_unavailable->setText(text(TextUnavailable).arg(why));
    m_unavailable->show();
    // The filters and the table are disabled, but the Close button stays usable.
    for (QWidget* w : {static_cast<QWidget*>(m_serial), static_cast<QWidget*>(m_useFrom),
                       static_cast<QWidget*>(m_useTo), static_cast<QWidget*>(m_from), static_cast<QWidget*>(m_to),
                       static_cast<QWidget*>(m_show), static_cast<QWidget*>(m_table)})
        w->setEnabled(false);
    // Both export buttons follow available() and what is shown, so this clears them whenever the
    // journal is closed.
    updateButtons();
}

CHistoryDialog::~CHistoryDialog() = default;

bool CHistoryDialog::available() const
{
    // One still opening is read: the read waits behind the opening, and says whether it opened.
    return m_journal && m_journal->state() != CJournalThread::State::Closed;
}

void CHistoryDialog::buildForm()
{
    setObjectName(QStringLiteral("CHistoryDialog"));
    setWindowTitle(text(TitleHistory));
    resize(1040, 560);

    m_unavailable = new QLabel(this);
    m_unavailable->setObjectName(QStringLiteral("label_unavailable"));
    m_unavailable->setWordWrap(true);
    m_unavailable->setStyleSheet(QStringLiteral("QLabel { color: #9b1c1c; font-weight: bold; }"));
    m_unavailable->hide();

    auto* serialLabel = new QLabel(text(LabelSerial), this);
    m_serial = new QLineEdit(this);
    m_serial->setObjectName(QStringLiteral("lineEdit_serial"));
    m_serial->setPlaceholderText(text(PlaceholderSerial));
    m_serial->setClearButtonEnabled(true);
    serialLabel->setBuddy(m_serial);

    const QDate today = QDate::currentDate();
    const auto dateEdit = [this](const QString& name, const QDate& date) {
        auto* edit = new QDateEdit(date, this);
        edit->setObjectName(name);
        edit->setCalendarPopup(true);
        edit->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
        // Each date starts disabled; toggling its check box enables it, so an unchecked bound
        // cannot be edited.
        edit->setEnabled(false);
        return edit;
    };
    m_useFrom = new QCheckBox(text(LabelFrom), this);
    m_useFrom->setObjectName(QStringLiteral("checkBox_from"));
    // The default range runs from a month back to today, but it applies only once its check boxes
    // are ticked.
    m_from = dateEdit(QStringLiteral("dateEdit_from"), today.addMonths(-1));
    m_useTo = new QCheckBox(text(LabelTo), this);
    m_useTo->setObjectName(QStringLiteral("checkBox_to"));
    m_to = dateEdit(QStringLiteral("dateEdit_to"), today);
    m_show = new QPushButton(text(ButtonShow), this);
    m_show->setObjectName(QStringLiteral("pushButton_show"));
    // Auto-default is turned off on every push button, so Enter in the serial field reloads
    // instead of pressing one of the dialog's buttons.
    m_show->setAutoDefault(false);

    auto* filters = new QHBoxLayout;
    filters->addWidget(serialLabel);
    filters->addWidget(m_serial, 1);
    filters->addSpacing(12);
    filters->addWidget(m_useFrom);
    filters->addWidget(m_from);
    filters->addSpacing(6);
    filters->addWidget(m_useTo);
    filters->addWidget(m_to);
    filters->addSpacing(12);
    filters->addWidget(m_show);

    m_table = new QTableWidget(0, ColCount, this);
    m_table->setObjectName(QStringLiteral("table_history"));
    m_table->setHorizontalHeaderLabels({text(ColumnStarted), text(ColumnJob), text(ColumnSerial),
                                        text(ColumnDescription), text(ColumnVersions), text(ColumnOutcome),
                                        text(ColumnProgress), text(ColumnDigest)});
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSortingEnabled(false); // the rows stay in the journal's order: newest first
    m_table->setWordWrap(false);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setHighlightSections(false);
    m_table->horizontalHeader()->setStretchLastSection(true);

    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("label_status"));
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);

    m_receipt = new QPushButton(text(ButtonReceipt), this);
    m_receipt->setObjectName(QStringLiteral("pushButton_receipt"));
    m_receipt->setAutoDefault(false);
    m_csv = new QPushButton(text(ButtonCsv), this);
    m_csv->setObjectName(QStringLiteral("pushButton_csv"));
    m_csv->setAutoDefault(false);
    m_close = new QPushButton(text(ButtonClose), this);
    m_close->setObjectName(QStringLiteral("pushButton_close"));
    m_close->setAutoDefault(false);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_status, 1);
    buttons->addWidget(m_receipt);
    buttons->addWidget(m_csv);
    buttons->addWidget(m_close);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_unavailable);
    layout->addLayout(filters);
    layout->addWidget(m_table, 1);
    layout->addLayout(buttons);

    // Typing filters once the typing pauses; Enter, Show and the dates filter at once.
    m_typing = new QTimer(this);
    m_typing->setSingleShot(true);
    // Each edit restarts the single-shot timer, so the reload runs 300 ms after the last
    // keystroke. textEdited does not fire for text set from code.
    m_typing->setInterval(300);
    connect(m_typing, &QTimer::timeout, this, &CHistoryDialog::reload);
    connect(m_serial, &QLineEdit::textEdited, m_typing, qOverload<>(&QTimer::start));
    connect(m_serial, &QLineEdit::returnPressed, this, &CHistoryDialog::reload);
    connect(m_show, &QPushButton::clicked, this, &CHistoryDialog::reload);
    connect(m_useFrom, &QCheckBox::toggled, this, [this](bool on) {
        m_from->setEnabled(on);
        reload();
    });
    connect(m_useTo, &QCheckBox::toggled, this, [this](bool on) {
        m_to->setEnabled(on);
        reload();
    });
    connect(m_from, &QDateEdit::dateChanged, this, [this] {
        if (m_useFrom->isChecked())
            reload();
    });
    connect(m_to, &QDateEdit::dateChanged, this, [this] {
        if (m_useTo->isChecked())
            reload();
    });
    connect(m_table, &QTableWidget::itemSelectionChanged, this, &CHistoryDialog::updateButtons);
    connect(m_receipt, &QPushButton::clicked, this, &CHistoryDialog::askReceipt);
    connect(m_csv, &QPushButton::clicked, this, &CHistoryDialog::askCsv);
    connect(m_close, &QPushButton::clicked, this, &QDialog::reject);
}

// Stopping the timer keeps a pending typing timeout from asking for the same read a second time.
void CHistoryDialog::reload()
{
    m_typing->stop();
    if (!available()) {
        // With the journal closed, the table and m_entries are emptied and m_asked goes to 0, so a
        // late answer to an earlier request is dropped.
        m_asked = 0;
        m_entries.clear();
        fillTable();
        updateButtons();
        return;
    }
    // An unchecked bound is passed as a null QDate.
    const QDate from = m_useFrom->isChecked() ? m_from->date() : QDate();
    const QDate to = m_useTo->isChecked() ? m_to->date() : QDate();
    // The serial is not sent to the journal. It is kept, trimmed, from the moment of asking and
    // applied when the answer comes, so typing during the read does not change which rows this
    // answer shows.
    m_askedSerial = m_serial->text().trimmed();
    m_problem = false;
    // The rows shown stay until the new ones come; a read asked before this one is not shown.
    m_asked = m_journal->readEntries(QString(), from, to);
    tell(text(TextReading), false);
}

void CHistoryDialog::entriesRead(int request, const QList<CFlashJournal::Entry>& found, bool read)
{
    // Answers to earlier requests, and to requests made by anyone else, are dropped. Resetting
    // m_asked to 0 means a repeat of this request number is dropped too.
    if (request != m_asked)
        return;
    m_asked = 0;
    m_entries.clear();
    if (!read) { // it could not be opened
        fillTable();
        showUnavailable();
        return;
    }
    // A part of a serial finds every unit whose serial holds it, in any case.
    for (const CFlashJournal::Entry& entry : found) {
        // The match is a case-insensitive substring: "ab1" finds the serial "XAB12". An empty text
        // keeps every entry.
        if (m_askedSerial.isEmpty() || entry.unitSerial.contains(m_askedSerial, Qt::CaseInsensitive))
            m_entries << entry;
    }
    if (!m_problem) // else the status line keeps what the journal said
        tell(shownCount(m_entries.size()), false);
    fillTable();
    updateButtons();
}

void CHistoryDialog::fillTable()
{
    // A selection does not outlive the rows it was made on: the same row may be another job now.
    m_table->clearSelection();
    // clearContents deletes the old items, and setRowCount then sizes the table to m_entries, so
    // row n always shows m_entries[n].
    m_table->clearContents();
    m_table->setRowCount(m_entries.size());
    for (int row = 0; row < m_entries.size(); ++row) {
        const CFlashJournal::Entry& entry = m_entries[row];
        const QString from = entry.fromVersion.isEmpty() ? text(TextNone) : oneLine(entry.fromVersion);
        const QString to = entry.toVersion.isEmpty() ? text(TextNone) : oneLine(entry.toVersion);
        // Cells that need it are made one line, while the tool tips set below keep the full
        // description, the full digest and the start time in UTC. The table shows only the first 8
        // characters of the digest and the start in local time.
        const QString cells[ColCount] = {
            entry.started.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
            jobText(entry.job),
            oneLine(entry.unitSerial),
            oneLine(entry.unitDescription),
            text(VersionChange).arg(from, to),
            outcomeText(entry),
            progressText(entry.done, entry.total),
            entry.digest.left(8),
        };
        const QColor mark = markOf(entry.outcome);
        for (int column = 0; column < ColCount; ++column) {
            auto* item = new QTableWidgetItem(cells[column]);
            if (mark.isValid())
                item->setBackground(mark);
            m_table->setItem(row, column, item);
        }
        // Marked rows also get a bold outcome, so the reason stands out from the other cells.
        if (mark.isValid()) {
            QTableWidgetItem* outcome = m_table->item(row, ColOutcome);
            QFont bold = outcome->font();
            bold.setBold(true);
            outcome->setFont(bold);
        }
        m_table->item(row, ColDescription)->setToolTip(entry.unitDescription);
        m_table->item(row, ColDigest)->setToolTip(entry.digest);
        m_table->item(row, ColStarted)->setToolTip(entry.started.toUTC().toString(Qt::ISODate));
    }
    m_table->resizeColumnsToContents();
    // A long description does not push the columns after it out of sight; its tool tip has all of it.
    if (m_table->columnWidth(ColDescription) > 280)
        m_table->setColumnWidth(ColDescription, 280);
}

void CHistoryDialog::updateButtons()
{
    const bool open = available();
    // The receipt needs exactly one selected row. CSV needs at least one row shown, whatever is
    // selected.
    m_receipt->setEnabled(open && m_table->selectionModel()->selectedRows().size() == 1);
    m_csv->setEnabled(open && !m_entries.isEmpty());
}

void CHistoryDialog::tell(const QString& message, bool problem)
{
    // An empty style sheet returns the status line to its normal colour after a problem was shown.
    m_status->setStyleSheet(problem ? QStringLiteral("QLabel { color: #9b1c1c; }") : QString());
    m_status->setText(message);
}

QString CHistoryDialog::receiptFileName(const CFlashJournal::Entry& entry)
{
    // An entry with no valid start time is named after the current time, giving for serial "AB-12"
    // a name of the form "receipt-AB-12-yyyyMMdd-HHmm.pdf".
    const QDateTime started = entry.started.isValid() ? entry.started : QDateTime::currentDateTimeUtc();
    return QStringLiteral("receipt-%1-%2.pdf")
        .arg(fileSafe(entry.unitSerial), started.toLocalTime().toString(QStringLiteral("yyyyMMdd-HHmm")));
}

// Writes without asking for a file: row indexes m_entries, as the table does. On failure the
// reason goes to the status line and to *error when error is given. The return value says whether
// the file was written.
bool CHistoryDialog::exportReceipt(int row, const QString& path, QString* error)
{
    QString why;
    bool written = false;
    if (!available())
        why = text(TextUnavailable).arg(m_journal ? m_journal->lastError() : text(WhyNoJournal));
    else if (row < 0 || row >= m_entries.size())
        why = text(WhyNoSuchRow);
    else
        written = CJobReceipt::writePdf(m_entries[row], m_workshop, path, &why);
    if (written) {
        tell(text(TextReceiptWritten).arg(QDir::toNativeSeparators(path)), false);
        return true;
    }
    tell(text(TextReceiptFailed).arg(why), true);
    if (error)
        *error = why;
    return false;
}

// Writes every entry in m_entries to path. Unlike askCsv, it does not stop when no rows are shown.
bool CHistoryDialog::exportCsv(const QString& path, QString* error)
{
    QString why;
    bool written = false;
    if (!available())
        why = text(TextUnavailable).arg(m_journal ? m_journal->lastError() : text(WhyNoJournal));
    else
        written = CJobReceipt::writeCsv(m_entries, path, &why);
    if (written) {
        tell(text(TextCsvWritten).arg(QDir::toNativeSeparators(path)), false);
        return true;
    }
    tell(text(TextCsvFailed).arg(why), true);
    if (error)
        *error = why;
    return false;
}

void CHistoryDialog::askReceipt()
{
    const QModelIndexList selected = m_table->selectionModel()->selectedRows();
    if (selected.size() != 1)
        return;
    const int row = selected.first().row();
    if (row < 0 || row >= m_entries.size())
        return;
    // The entry is kept, not its row: the table may be filtered anew while the file dialog is open.
    const CFlashJournal::Entry entry = m_entries[row];
    auto* ask =
        new QFileDialog(this, text(TitleReceipt), QDir::home().filePath(receiptFileName(entry)), text(FilterPdf));
    ask->setObjectName(QStringLiteral("fileDialog_receipt"));
    ask->setAcceptMode(QFileDialog::AcceptSave);
    ask->setDefaultSuffix(QStringLiteral("pdf"));
    // open() does not block, and the dialog deletes itself once it closes, so nothing here has to
    // free it.
    ask->setAttribute(Qt::WA_DeleteOnClose);
    connect(ask, &QFileDialog::fileSelected, this, [this, entry](const QString& path) {
        QString why;
        // The entry captured by value is written even if the table has been filtered again since.
        if (CJobReceipt::writePdf(entry, m_workshop, path, &why))
            tell(text(TextReceiptWritten).arg(QDir::toNativeSeparators(path)), false);
        else
            tell(text(TextReceiptFailed).arg(why), true);
    });
    ask->open();
}

void CHistoryDialog::askCsv()
{
    if (m_entries.isEmpty())
        return;
    // A copy is taken so that a reload while the file dialog is open does not change what gets
    // written.
    const QList<CFlashJournal::Entry> shown = m_entries;
    // The suggested name is built from the local time at the moment of asking, in the form
    // "history-yyyyMMdd-HHmm.csv".
    const QString name =
        QStringLiteral("history-%1.csv").arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmm")));
    auto* ask = new QFileDialog(this, text(TitleCsv), QDir::home().filePath(name), text(FilterCsv));
    ask->setObjectName(QStringLiteral("fileDialog_csv"));
    ask->setAcceptMode(QFileDialog::AcceptSave);
    ask->setDefaultSuffix(QStringLiteral("csv"));
    ask->setAttribute(Qt::WA_DeleteOnClose);
    connect(ask, &QFileDialog::fileSelected, this, [this, shown](const QString& path) {
        QString why;
        if (CJobReceipt::writeCsv(shown, path, &why))
            tell(text(TextCsvWritten).arg(QDir::toNativeSeparators(path)), false);
        else
            tell(text(TextCsvFailed).arg(why), true);
    });
    ask->open();
}
