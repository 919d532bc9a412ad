// What one flash leaves behind, kept as a reference: every document the page receives from its request to
// the end, and every transfer the programmer sees from the first firmware piece to the closing request.
// Any change to how the program is put together must leave both exactly as they are. Run with
// TARVEX_WRITE_TRAIL=1 to write the reference anew (only when the wire or the page protocol is meant to change).
#include "CJavaScriptBridge.h"
#include "FlashRoad.h"
#include "TarvexMain.h"
#include "TarvexRequests.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

namespace {

const char* const kReference = TARVEX_TESTS_DIR "/data/flashTrail.txt";

// The programmer's transfers of the flash itself: from the first firmware piece to the closing request.
QStringList flashTransfers(const QStringList& log)
{
    const QString firstPiece = QStringLiteral("20 %1 ").arg(Tarvex::FirmwarePiece.request);
    const QString close = QStringLiteral("40 %1 ").arg(Tarvex::CloseFlash.request);
    QStringList slice;
    bool in = false;
    for (const QString& line : log) {
        in = in || line.startsWith(firstPiece);
        if (in)
            slice << line;
        if (in && line.startsWith(close))
            break;
    }
    return slice;
}

} // namespace

class TestFlashTrail : public QObject
{
    Q_OBJECT

private slots:
    void flashLeavesTheReferenceTrail();
};

void TestFlashTrail::flashLeavesTheReferenceTrail()
{
    FlashRoad::Options options;
    options.records = 96;
    FlashRoad road(options);
    QString error;
    QVERIFY2(road.start(&error), qPrintable(error));
    road.programmer().tarvex().clearTransferLog();
    road.clearDocuments();

    QSignalSpy status(&road.window(), &TarvexMain::emitIsStatus);
    road.askToFlash(road.firmware().md5, road.firmware().version);
    QVERIFY(FlashRoad::waitFor([&] { return !status.isEmpty() && status.last().first().toInt() == 3; }));
    QCOMPARE(road.programmer().tarvex().flashedRecords(), road.firmwareRecords());

    QStringList trail{QStringLiteral("# page documents")};
    for (const QJsonObject& doc : road.documents())
        trail << QString::fromUtf8(QJsonDocument(doc).toJson(QJsonDocument::Compact));
    const QStringList transfers = flashTransfers(road.programmer().log());
    QVERIFY(!transfers.isEmpty());
    trail << QStringLiteral("# transfers of the flash: %1, first %2, last %3, sha256 %4")
                 .arg(transfers.size())
                 .arg(transfers.first(), transfers.last(),
                      QString::fromLatin1(QCryptographicHash::hash(transfers.join('\n').toUtf8(), QCryptographicHash::Sha256).toHex()));
    const QByteArray text = trail.join('\n').toUtf8() + '\n';

    QFile reference(QString::fromLatin1(kReference));
    if (qEnvironmentVariableIsSet("TARVEX_WRITE_TRAIL")) {
        QVERIFY(reference.open(QIODevice::WriteOnly | QIODevice::Truncate));
        reference.write(text);
        return;
    }
    QVERIFY2(reference.open(QIODevice::ReadOnly), kReference);
    const QStringList expected = QString::fromUtf8(reference.readAll()).split('\n');
    const QStringList seen = QString::fromUtf8(text).split('\n');
    for (int i = 0; i < qMin(expected.size(), seen.size()); ++i)
        QCOMPARE(seen.at(i), expected.at(i));
    QCOMPARE(seen.size(), expected.size());
}

QTEST_MAIN(TestFlashTrail)
#include "testFlashTrail.moc"
