#pragma once

#include "CFlashJournal.h"
#include "CJournalThread.h"

#include <QDialog>
#include <QList>
#include <QPointer>
#include <QString>

class QCheckBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QTimer;

// The flash journal's entries, newest first, filtered by unit serial and by the local dates they started on: a
// receipt of one of them as a PDF, or the ones shown as a CSV file. Jobs that did not end well stand out: failed,
// aborted and pulled-out ones in light red, interrupted ones in light orange. The journal is read on its own thread:
// the rows show when they arrive ("Reading…" meanwhile), and the dialog stays usable; each change of the filters
// reads again, and only the latest read is shown.
class CHistoryDialog : public QDialog
{
    Q_OBJECT

public:
    // `journal` is not owned; when it is missing or not open, the dialog says so (and why) and offers nothing.
    CHistoryDialog(CJournalThread* journal, const QString& workshop, QWidget* parent = nullptr);
    ~CHistoryDialog() override;

    // Reads the entries again with the filters as they stand.
    void reload();
    // A read asked for has not come back yet.
    bool reading() const { return m_asked != 0; }

    // The receipt of the table's `row`, and the rows shown as CSV, written to `path` without asking where. False,
    // with `error` (when given) saying why, when nothing was written.
    bool exportReceipt(int row, const QString& path, QString* error = nullptr);
    bool exportCsv(const QString& path, QString* error = nullptr);

    // The file name a receipt of `entry` is offered under (in the home folder).
    static QString receiptFileName(const CFlashJournal::Entry& entry);

private:
    void buildForm();
    void fillTable();
    void entriesRead(int request, const QList<CFlashJournal::Entry>& entries, bool read);
    void showUnavailable();
    void updateButtons();
    void askReceipt();
    void askCsv();
    void tell(const QString& text, bool problem);
    bool available() const;

    QPointer<CJournalThread> m_journal;
    QString m_workshop;
    QList<CFlashJournal::Entry> m_entries; // as the table shows them, row by row
    bool m_problem = false;                // the journal told of a problem while it was read
    int m_asked = 0;                       // the read whose rows are awaited (0: none)
    QString m_askedSerial;                 // the serial filter of that read, as it stood

    QLabel* m_unavailable = nullptr;
    QLineEdit* m_serial = nullptr;
    QCheckBox* m_useFrom = nullptr;
    QCheckBox* m_useTo = nullptr;
    QDateEdit* m_from = nullptr;
    QDateEdit* m_to = nullptr;
    QPushButton* m_show = nullptr;
    QTableWidget* m_table = nullptr;
    QLabel* m_status = nullptr;
    QPushButton* m_receipt = nullptr;
    QPushButton* m_csv = nullptr;
    QPushButton* m_close = nullptr;
    QTimer* m_typing = nullptr;
};
