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
#include <QDeadlineTimer>
#include <QWebEnginePage>

#include <memory>

class TestEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void pageFlashesTheUnit();
    void failedDownloadSaysTheUnitWasNotChanged();
    void unitPulledMidFlashShowsNoMoreThanWritten_data();
    void unitPulledMidFlashShowsNoMoreThanWritten();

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
    // Starts the whole road and waits until the page offers its first Flash button; false with `why` otherwise.
    static bool startUntilFlashOffered(FlashRoad& road, QString* why)
    {
        if (!road.start(why))
            return false;
        const bool offered = FlashRoad::waitFor(
            [&] {
                return evaluate(road.webView(), QStringLiteral("(function(){var b=%1;return !!b && !b.disabled;})()")
                                                    .arg(kFlashButton))
                    .toBool();
            },
            30000);
        if (!offered)
            *why = QStringLiteral("the page never offered a Flash button");
        return offered;
    }
    static constexpr const char* kFlashButton = "document.querySelector('#fw-rows tr:first-child button')";
    // The whole road with the real page in the real engine, started until the page offers Flash; null (and
    // `why`) otherwise.
    static std::unique_ptr<FlashRoad> roadWithPage(QString* why)
    {
        FlashRoad::Options options;
        options.webView = true;
        auto road = std::make_unique<FlashRoad>(options);
        return startUntilFlashOffered(*road, why) ? std::move(road) : nullptr;
    }
};

void TestEndToEnd::pageFlashesTheUnit()
{
    QString error;
    // The page lists the unit's firmware once the program has told it which unit is there.
    const std::unique_ptr<FlashRoad> page = roadWithPage(&error);
    QVERIFY2(page, qPrintable(error));
    FlashRoad& road = *page;
    CMyWebView* view = road.webView();
    const CSampleData::Firmware newest = CSampleData::firmware().first();
    const QString button = QLatin1String(kFlashButton);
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

// The unit pulled out mid-flash: from then on the page's counter never shows more than the unit took and read
// back equal, and the page never says the flash finished.
// The file asked for cannot be downloaded: the page says the flash did not start and the unit was not changed,
// with the cause, and offers Flash again at once; nothing went to the unit.
void TestEndToEnd::failedDownloadSaysTheUnitWasNotChanged()
{
    QString error;
    const std::unique_ptr<FlashRoad> page = roadWithPage(&error);
    QVERIFY2(page, qPrintable(error));
    FlashRoad& road = *page;
    CMyWebView* view = road.webView();
    const CSampleData::Firmware newest = CSampleData::firmware().first();
    road.setFault(newest.path, CUpdateServer::Fault::Error500WithoutBody);
    const QString button = QLatin1String(kFlashButton);
    evaluate(view, button + QStringLiteral(".click(); true"));
    auto textOf = [&](const char* id) {
        return evaluate(view, QStringLiteral("document.getElementById('%1').textContent").arg(QLatin1String(id))).toString();
    };
    QVERIFY2(FlashRoad::waitFor([&] { return textOf("progress-text").contains(QLatin1String("did not start")); }, 30000),
             qPrintable(textOf("progress-text")));
    QVERIFY2(textOf("error-text").contains(QLatin1String("the unit was not changed")), qPrintable(textOf("error-text")));
    QVERIFY(textOf("error-code").contains(QLatin1String("500")));
    QVERIFY(FlashRoad::waitFor([&] {
        return evaluate(view, QStringLiteral("(function(){var b=%1;return !!b && !b.disabled;})()").arg(button)).toBool();
    }));
    QVERIFY(road.programmer().tarvex().flashedRecords().isEmpty());
    QVERIFY(!road.window().flashing());
}

void TestEndToEnd::unitPulledMidFlashShowsNoMoreThanWritten_data()
{
    QTest::addColumn<int>("pulledAt"); // the page's percentage when the unit is pulled out
    QTest::newRow("at 20 %") << 20;
    QTest::newRow("at 80 %") << 80;
}

void TestEndToEnd::unitPulledMidFlashShowsNoMoreThanWritten()
{
    QFETCH(int, pulledAt);
    QString error;
    const std::unique_ptr<FlashRoad> page = roadWithPage(&error);
    QVERIFY2(page, qPrintable(error));
    FlashRoad& road = *page;
    CMyWebView* view = road.webView();
    const QString button = QLatin1String(kFlashButton);
    const CSampleData::Firmware newest = CSampleData::firmware().first();
    const int total = int(CFirmwareDecoder::decode(newest.body, newest.md5).records.size() / 21);
    road.programmer().tarvex().setFlashBusy(20);
    const QString shown = QStringLiteral("(function(){var p=document.getElementById('progress-percent');"
                                         "var t=document.getElementById('progress-text');"
                                         "return (p?p.textContent:'')+'|'+(t?t.textContent:'');})()");
    auto percentOf = [](const QString& text) { return text.section('|', 0, 0).remove('%').toInt(); };
    evaluate(view, button + QStringLiteral(".click(); true"));
    QVERIFY2(FlashRoad::waitFor([&] { return percentOf(evaluate(view, shown).toString()) >= pulledAt; }, 30000),
             "the page never showed the percentage");
    road.unplugUnit();
    QStringList seen;
    QDeadlineTimer watch(1500);
    while (!watch.hasExpired())
        seen << evaluate(view, shown).toString();
    const int taken = int(road.programmer().tarvex().flashedRecords().size() / 21);
    for (const QString& text : seen) {
        QVERIFY2(percentOf(text) <= taken * 100 / total,
                 qPrintable(QStringLiteral("shown \"%1\", %2 of %3 records taken").arg(text).arg(taken).arg(total)));
        QVERIFY2(!text.contains(QLatin1String("Unplug the unit")), qPrintable(text));
    }
}

QTEST_MAIN(TestEndToEnd)
#include "testEndToEnd.moc"
