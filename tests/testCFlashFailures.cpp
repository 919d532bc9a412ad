/*
 * Checks that CFlashFailures keeps flash failures in a file inside a given folder, one entry per
 * unit serial, so that a new instance over the same folder finds what an earlier one recorded.
 * record and clear change the list that find and all read, and the tests open second instances to
 * prove the file was written too. Damaged files, the bound of MaxUnits entries and a folder that
 * cannot be written are each covered.
 */
#include "CFlashFailures.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

class TestCFlashFailures : public QObject
{
    Q_OBJECT

private slots:
    void keptAcrossRuns();
    void oneEntryPerUnitUntilItsFlashFinishes();
    void unreadableFileIsLeftAlone_data();
    void unreadableFileIsLeftAlone();
    void oldestGoBeyondTheBound();
    void unwritableFolderStillKnowsTheFailure();
};

namespace {

// Builds an entry with a total of 1250 and a fixed UTC time, so two calls with the same arguments
// compare equal after a round trip through the file.
SFlashFailure failure(const QString& serial, quint32 done = 276, const QString& to = QStringLiteral("2.10"))
{
    return SFlashFailure{serial, QStringLiteral("CAN bypass"), QStringLiteral("2.05"), to, done, 1250, 2,
                         QDateTime(QDate(2026, 12, 13), QTime(14, 30), Qt::UTC)};
}

} // namespace

// What a run records, the next run (a new program) finds whole; the file is the owner's only.
void TestCFlashFailures::keptAcrossRuns()
{
    QTemporaryDir folder;
    {
        CFlashFailures failures(folder.path());
        QVERIFY(failures.record(failure("00123456")));
    }
    CFlashFailures next(folder.path());
    QCOMPARE(next.find("00123456"), std::optional<SFlashFailure>(failure("00123456")));
    // 276 done of 1250 gives 22.08, reported as 22.
    QCOMPARE(next.find("00123456")->percent(), 22);
    QCOMPARE(next.find("99999999"), std::nullopt);
    // Neither group nor others may read or write the file.
    QCOMPARE(QFile(next.filePath()).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
             QFile::Permissions());
}

void TestCFlashFailures::oneEntryPerUnitUntilItsFlashFinishes()
{
    QTemporaryDir folder;
    CFlashFailures failures(folder.path());
    QVERIFY(failures.record(failure("A")));
    QVERIFY(failures.record(failure("B")));
    QVERIFY(failures.record(failure("A", 900, QStringLiteral("2.11")))); // the later failure of A replaces the first
    QCOMPARE(failures.all().size(), 2);
    QCOMPARE(failures.find("A")->done, 900u);
    QVERIFY(failures.clear("A"));
    QVERIFY(failures.clear("nobody"));
    // A fresh instance reads the file, showing the clear was written and not only kept in memory.
    QCOMPARE(CFlashFailures(folder.path()).find("A"), std::nullopt);
    QVERIFY(CFlashFailures(folder.path()).find("B"));
    // After A was cleared only B remains, so the count staying 1 shows the entry without a serial
    // was not kept.
    QVERIFY(failures.record(failure(QString()))); // no serial: nothing to recognise the unit by
    QCOMPARE(failures.all().size(), 1);
}

// A damaged file counts as no failure, but is not overwritten until there is a failure to record; entries
// that make no sense are skipped, the others kept.
void TestCFlashFailures::unreadableFileIsLeftAlone_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("kept");
    QTest::newRow("not JSON") << QByteArray("{{{") << 0;
    QTest::newRow("not a list") << QByteArray("{\"serial\":\"A\"}") << 0;
    // Of the four entries, the empty serial, A with done above its total, and the bare 7 are
    // skipped; only B is kept.
    QTest::newRow("bad entries skipped")
        << QByteArray("[{\"serial\":\"\"},{\"serial\":\"A\",\"done\":9,\"total\":5},{\"serial\":\"B\",\"done\":1,\"total\":5},7]") << 1;
}

void TestCFlashFailures::unreadableFileIsLeftAlone()
{
    QFETCH(QByteArray, text);
    QFETCH(int, kept);
    QTemporaryDir folder;
    QFile file(folder.filePath(QString::fromLatin1(CFlashFailures::FileName)));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
    file.close();
    CFlashFailures failures(folder.path());
    QCOMPARE(failures.all().size(), kept);
    // Clearing an absent serial still succeeds, and the damaged bytes must read back unchanged
    // afterwards.
    QVERIFY(failures.clear("nobody"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), text);
}

void TestCFlashFailures::oldestGoBeyondTheBound()
{
    QTemporaryDir folder;
    CFlashFailures failures(folder.path());
    // Three past the bound: entries 0, 1 and 2 are the oldest and drop out.
    for (int i = 0; i < CFlashFailures::MaxUnits + 3; ++i)
        QVERIFY(failures.record(failure(QString::number(i))));
    CFlashFailures next(folder.path());
    QCOMPARE(next.all().size(), CFlashFailures::MaxUnits);
    QCOMPARE(next.find("2"), std::nullopt);
    QVERIFY(next.find("3"));
    QVERIFY(next.find(QString::number(CFlashFailures::MaxUnits + 2)));
}

void TestCFlashFailures::unwritableFolderStillKnowsTheFailure()
{
    // This folder cannot be created, so record fails and gives a reason, yet find still sees the
    // entry in memory.
    CFlashFailures failures(QStringLiteral("/proc/no-such-folder"));
    QString why;
    QVERIFY(!failures.record(failure("A"), &why));
    QVERIFY(!why.isEmpty());
    QVERIFY(failures.find("A"));
}

QTEST_GUILESS_MAIN(TestCFlashFailures)
#include "testCFlashFailures.moc"
