// The server's page as the session loads it, without a view: a load that stalls is started again twice and then
// told as not answering; a load asked for while one runs waits for it; an unreachable server is tried again and
// taken back once its page loads.
#include "CPageLoad.h"
#include "PageLoadFailure.h"
#include "TestSupport.h"
#include "Timing.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

class TestCPageLoad : public QObject
{
    Q_OBJECT

private slots:
    void init() { m_time = std::make_unique<ScaledTime>(0.02); }
    void cleanup() { m_time.reset(); }
    void stalledLoadsEndAsTimeout();
    void loadAskedWhileOneRunsWaits();
    void unreachableServerComesBack();

private:
    std::unique_ptr<ScaledTime> m_time;
};

void TestCPageLoad::stalledLoadsEndAsTimeout()
{
    CPageLoad page;
    page.setServer(QStringLiteral("https://127.0.0.1:9/"), QString());
    QSignalSpy links(&page, &CPageLoad::loadLink);
    QSignalSpy unreachable(&page, &CPageLoad::unreachableChanged);
    // A view that starts every load and never gets further.
    connect(&page, &CPageLoad::loadLink, &page, [&page] { page.started(); });
    page.load();
    QTRY_COMPARE_WITH_TIMEOUT(unreachable.count(), 1, 5000);
    QCOMPARE(links.count(), 1 + CPageLoad::MaxStalledReloads);
    QCOMPARE(unreachable.first().at(0).toBool(), true);
    QCOMPARE(unreachable.first().at(1).toInt(), int(PageLoadFailure::Timeout));
    QVERIFY(page.unreachable());
    runEventLoopFor(20 * Timing::ms(Timing::Interval::PageCheck));
    QCOMPARE(links.count(), 1 + CPageLoad::MaxStalledReloads);
}

void TestCPageLoad::loadAskedWhileOneRunsWaits()
{
    CPageLoad page;
    page.setServer(QStringLiteral("https://127.0.0.1:9/"), QString());
    QSignalSpy links(&page, &CPageLoad::loadLink);
    page.load();
    page.started();
    page.load();
    QCOMPARE(links.count(), 1);
    page.progressed(40);
    page.finished(true);
    QTRY_COMPARE(links.count(), 2);
    // A fresh load (the server changed) does not wait.
    page.started();
    page.load(true);
    QCOMPARE(links.count(), 3);
}

void TestCPageLoad::unreachableServerComesBack()
{
    CPageLoad page;
    page.setServer(QStringLiteral("https://127.0.0.1:9/"), QString());
    QSignalSpy links(&page, &CPageLoad::loadLink);
    QSignalSpy unreachable(&page, &CPageLoad::unreachableChanged);
    page.retry();
    QCOMPARE(links.count(), 0); // nothing to try again while the server is not told unreachable
    page.load();
    page.started();
    page.failed(PageLoadFailure::Refused, -102, QStringLiteral("refused"));
    QVERIFY(page.unreachable());
    page.retry();
    QCOMPARE(links.count(), 2);
    page.started();
    page.finished(true);
    QVERIFY(!page.unreachable());
    QCOMPARE(unreachable.count(), 2);
    QCOMPARE(unreachable.last().first().toBool(), false);
}

QTEST_GUILESS_MAIN(TestCPageLoad)
#include "testCPageLoad.moc"
