// The whole program's road in a real window: the reference server's page in the real web engine, the
// window, the virtual programmer. The page's own Flash button flashes the unit; the unit's memory and
// what the window and the page show at the end are checked.
#include "CFirmwareDecoder.h"
#include "CMyWebView.h"
#include "FlashRoad.h"
#include "TarvexMain.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QWebEnginePage>

class TestEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void pageFlashesTheUnit();

private:
    // Runs a script in the page and waits for its result.
    static QVariant evaluate(CMyWebView* view, const QString& script)
    {
        QVariant result;
        bool done = false;
        view->page()->runJavaScript(script, [&](const QVariant& value) {
            result = value;
            done = true;
        });
        FlashRoad::waitFor([&] { return done; }, 10000);
        return result;
    }
};

void TestEndToEnd::pageFlashesTheUnit()
{
    FlashRoad::Options options;
    options.webView = true;
    FlashRoad road(options);
    QString error;
    QVERIFY2(road.start(&error), qPrintable(error));
    CMyWebView* view = road.webView();
    QVERIFY(view);
    const CSampleData::Firmware newest = CSampleData::firmware().first();

    // The page lists the unit's firmware once the program has told it which unit is there.
    const QString button = QStringLiteral("document.querySelector('#fw-rows tr:first-child button')");
    QVERIFY2(FlashRoad::waitFor([&] {
                 return evaluate(view, QStringLiteral("(function(){var b=%1;return !!b && !b.disabled;})()").arg(button)).toBool();
             }, 30000),
             "the page never offered a Flash button");
    QCOMPARE(evaluate(view, QStringLiteral("document.querySelector('#fw-rows tr:first-child td').textContent")).toString().left(4),
             newest.version);

    QSignalSpy status(&road.window(), &TarvexMain::emitIsStatus);
    evaluate(view, button + QStringLiteral(".click(); true"));
    QVERIFY2(FlashRoad::waitFor([&] { return !status.isEmpty() && status.last().first().toInt() == 3; }, 30000),
             "the flash did not finish");

    // The unit holds the file, and the window and the page say so.
    QCOMPARE(road.programmer().tarvex().flashedRecords(), CFirmwareDecoder::decode(newest.body, newest.md5).records);
    QCOMPARE(road.programmer().tarvex().unitFirmwareVersion(), quint16(0x0108));
    QCOMPARE(road.window().findChild<QLabel*>(QStringLiteral("label_bypassFwVer"))->text(), newest.version);
    QVERIFY(!road.window().flashing());
    QVERIFY(FlashRoad::waitFor([&] {
        return evaluate(view, QStringLiteral("document.getElementById('progress-text').textContent")).toString().contains(
            QLatin1String("Unplug the unit"));
    }));
}

QTEST_MAIN(TestEndToEnd)
#include "testEndToEnd.moc"
