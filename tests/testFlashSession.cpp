// One flash from the page's choice to the unit's memory: the request through the page's bridge, the
// download from the reference server, the digest check, the flash on the virtual programmer, and what the
// page and the window show on the way; then every way the road can go wrong.
#include "CFirmwareDecoder.h"
#include "CFlashingUnit.h"
#include "CInstallerHandOver.h"
#include "CJavaScriptBridge.h"
#include "CLanguage.h"
#include "CMyHttp.h"
#include "CNewVersionInfo.h"
#include "FlashRoad.h"
#include "TarvexMain.h"
#include "TarvexRequests.h"
#include "Timing.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QMessageBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextBrowser>

using namespace Tarvex;

namespace {

// The error codes the page was sent, in order.
QStringList errorCodes(const QList<QJsonObject>& documents)
{
    QStringList codes;
    for (const QJsonObject& doc : documents) {
        const QString code = doc.value("error").toObject().value("code").toString();
        if (!code.isEmpty())
            codes << code;
    }
    return codes;
}

QList<int> withoutZeros(QList<int> values)
{
    values.removeAll(0);
    return values;
}

int firmwarePieces(VirtualProgrammer& vp)
{
    return vp.countPieces(FirmwarePiece.request, FirmwarePiece.requestType);
}

} // namespace

class TestFlashSession : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void wholeRoad();
    void sameDigestAgainFlashesWithoutDownload();
    void notUnpluggedRefusesTheFlash();
    void failedCheckIsReportedAndThenRecalled_data();
    void failedCheckIsReportedAndThenRecalled();
    void digestThatIsNoDigestIsRefused_data();
    void digestThatIsNoDigestIsRefused();
    void failedDownloadStartsNothingLater();
    void failureBeforeTheFirstPieceEndsTheFlash_data();
    void failureBeforeTheFirstPieceEndsTheFlash();
    void unrelatedHttpErrorLeavesTheFlashWriting();
    void unitUnpluggedMidFlash();
    void quitRefusedWhileFlashing();
    void requestsWaitForTheBusyClient();
    void laterChoiceWins();
    void includeFileProgress();
    void configurationFlashFromTheRemoteService_data();
    void configurationFlashFromTheRemoteService();
    void versionCheck_data();
    void versionCheck();
    void selfUpdateRunsOnlyWhatTheCatalogueNames_data();
    void selfUpdateRunsOnlyWhatTheCatalogueNames();
    void softwareUpdateOutlivesAUnitSwap();

private:
    bool start(FlashRoad::Options options = FlashRoad::Options());
    TarvexMain& window() { return m_road->window(); }
    template <typename T> T* child(const char* name)
    {
        T* w = window().findChild<T*>(QLatin1String(name));
        if (!w)
            qFatal("no widget %s", name);
        return w;
    }
    bool waitForStatus(const QString& status, int ms = 20000)
    {
        return FlashRoad::waitFor([&] { return !m_road->statusTrail().isEmpty() && m_road->statusTrail().last() == status; }, ms);
    }
    bool flashAndWait();
    void showLog();
    QString log() { return child<QTextBrowser>("textBrowser_log")->toPlainText(); }

    std::unique_ptr<FlashRoad> m_road;
};

void TestFlashSession::init()
{
    m_road.reset();
}

void TestFlashSession::cleanup()
{
    m_road.reset();
}

bool TestFlashSession::start(FlashRoad::Options options)
{
    m_road = std::make_unique<FlashRoad>(options);
    QString error;
    if (!m_road->start(&error)) {
        qWarning("%s", qPrintable(error));
        return false;
    }
    return true;
}

bool TestFlashSession::flashAndWait()
{
    m_road->askToFlash(m_road->firmware().md5, m_road->firmware().version);
    return waitForStatus(QStringLiteral("3"));
}

void TestFlashSession::showLog()
{
    QTest::keyClick(&window(), Qt::Key_P, Qt::ControlModifier);
    QTest::keyClick(&window(), Qt::Key_F6);
}

void TestFlashSession::wholeRoad()
{
    QVERIFY(start());
    QSignalSpy pause(&window(), &TarvexMain::emitSetIsFlashing);
    const QString path = m_road->firmware().path;
    const QString before = child<QLabel>("label_bypassFwVer")->text();
    QVERIFY(before != QLatin1String("2.10"));

    QVERIFY(flashAndWait());

    QCOMPARE(m_road->programmer().tarvex().flashedRecords(), m_road->firmwareRecords());
    QCOMPARE(m_road->programmer().tarvex().unitFirmwareVersion(), quint16(0x020A));
    QCOMPARE(m_road->requestsFor(path), 1);
    QCOMPARE(withoutZeros(m_road->progressTrail()), (QList<int>{1, 2, 20, 40, 60, 80, 100}));
    QCOMPARE(m_road->statusTrail().mid(m_road->statusTrail().indexOf("1")), (QStringList{"1", "3"}));
    QCOMPARE(child<QLabel>("label_bypassFwVer")->text(), QStringLiteral("2.10"));
    QCOMPARE(child<QLabel>("label_selectedVersion")->text(), QStringLiteral("2.10"));
    QVERIFY(!window().flashing());
    QCOMPARE(pause.size(), 2);
    QCOMPARE(pause.at(0).at(0).toBool(), true);
    QCOMPARE(pause.at(1).at(0).toBool(), false);
    QVERIFY(child<QPushButton>("pushButton_flash")->isEnabled());
    QVERIFY(errorCodes(m_road->documents()).isEmpty());
}

void TestFlashSession::sameDigestAgainFlashesWithoutDownload()
{
    QVERIFY(start());
    QVERIFY(flashAndWait());

    // The technician takes the unit out and puts the next one in.
    m_road->unplugUnit();
    QVERIFY(FlashRoad::waitFor([&] { return !window().unitPresent(); }));
    m_road->programmer().tarvex().setMemory(CVirtualTarvex::sampleMemory());
    m_road->plugUnit();
    QVERIFY(FlashRoad::waitFor([&] { return window().unitIdentified(); }));
    m_road->clearRequests();
    m_road->clearDocuments();

    QVERIFY(flashAndWait());
    QCOMPARE(m_road->requests().size(), 0);
    QCOMPARE(m_road->programmer().tarvex().flashedRecords(), m_road->firmwareRecords());
    QCOMPARE(withoutZeros(m_road->progressTrail()), (QList<int>{1, 2, 20, 40, 60, 80, 100}));
}

void TestFlashSession::notUnpluggedRefusesTheFlash()
{
    QVERIFY(start());
    QVERIFY(flashAndWait());
    // The page took the controls over after the start-up check; the bottom panel shows again for the button.
    window().setHiddenBottomPannel(false);
    QVERIFY(FlashRoad::waitFor([&] { return child<QPushButton>("pushButton_flash")->isEnabled(); }));
    runEventLoopFor(30 * Timing::ms(Timing::Interval::PollPeriod)); // the unit's "flashed, not unplugged" bit reported
    CFlashingUnit* last = window().flashEngine();
    QVERIFY(last);
    const int pieces = firmwarePieces(m_road->programmer());
    QSignalSpy status(&window(), &TarvexMain::emitIsStatus);

    child<QPushButton>("pushButton_flash")->click();
    runEventLoopFor(50);

    CLanguage english;
    english.setLanguage(1);
    QCOMPARE(child<QLabel>("label_shortMsg")->text().trimmed(), english.msgWarnNotUnplugged());
    QVERIFY(status.isEmpty());
    QVERIFY(!window().flashing());
    QVERIFY(window().flashEngine() == nullptr); // the last session's engine went, and no new one came
    QCOMPARE(firmwarePieces(m_road->programmer()), pieces);
}

void TestFlashSession::failedCheckIsReportedAndThenRecalled_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("namedByItsDigest");
    QTest::addColumn<QString>("code");
    QTest::newRow("digest differs") << QByteArray(":00112233445566778899AABBCCDDEEFF0011223344 |") << false << "32";
    QTest::newRow("no record at all") << QByteArray("the file is gone") << false << "31";
    QTest::newRow("record is not hex") << QByteArray(":0011223344556677889GAABBCCDDEEFF0011223344 |") << true << "33";
}

void TestFlashSession::failedCheckIsReportedAndThenRecalled()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, namedByItsDigest);
    QFETCH(QString, code);
    QVERIFY(start());
    const QString wrong = namedByItsDigest ? CFirmwareDecoder::decode(body, QString()).digest
                                           : QStringLiteral("0123456789abcdef0123456789abcdef");
    QVERIFY(m_road->serveFile(QStringLiteral("firmware/%1/%2.bin").arg(window().unitIdText(), wrong), body));

    m_road->askToFlash(wrong, QStringLiteral("2.10"));
    QVERIFY(FlashRoad::waitFor([&] { return errorCodes(m_road->documents()).contains(code); }));
    QCOMPARE(window().firmwareMd5(), QStringLiteral("loadFirmwareOnRam() ERROR"));
    QVERIFY(!window().firmwareReady());
    runEventLoopFor(5 * Timing::ms(Timing::Interval::FirmwareReadyPoll));
    QVERIFY(!window().flashing());
    QCOMPARE(firmwarePieces(m_road->programmer()), 0);

    // The next start first says that the last file failed, then flashes the right one.
    m_road->clearDocuments();
    QVERIFY(flashAndWait());
    QCOMPARE(errorCodes(m_road->documents()), QStringList{"50"});
    QCOMPARE(m_road->programmer().tarvex().flashedRecords(), m_road->firmwareRecords());
}

void TestFlashSession::digestThatIsNoDigestIsRefused_data()
{
    QTest::addColumn<QString>("md5");
    QTest::newRow("path") << QStringLiteral("../../../../etc/passwd0123456789");
    QTest::newRow("31 digits") << QStringLiteral("0123456789abcdef0123456789abcde");
    QTest::newRow("33 digits") << QStringLiteral("0123456789abcdef0123456789abcdef0");
    QTest::newRow("query") << QStringLiteral("0123456789abcdef0123456789abc?x=");
    QTest::newRow("not hex") << QStringLiteral("0123456789abcdef0123456789abcdeg");
}

void TestFlashSession::digestThatIsNoDigestIsRefused()
{
    QFETCH(QString, md5);
    QVERIFY(start());
    showLog();
    m_road->clearRequests();
    m_road->askToFlash(md5, QStringLiteral("2.10"));
    QVERIFY(FlashRoad::waitFor([&] { return errorCodes(m_road->documents()).contains("32"); }));
    runEventLoopFor(5 * Timing::ms(Timing::Interval::FirmwareReadyPoll));
    QCOMPARE(m_road->requests().size(), 0);
    QVERIFY(!window().downloadRequested());
    QVERIFY(log().contains(QLatin1String("md5 refused")));
    QVERIFY(!window().flashing());
}

void TestFlashSession::failedDownloadStartsNothingLater()
{
    QVERIFY(start());
    const QString missing = QStringLiteral("00000000000000000000000000000000");
    m_road->askToFlash(missing, QStringLiteral("2.10"));
    QVERIFY(FlashRoad::waitFor([&] { return errorCodes(m_road->documents()).contains("500"); }));
    QVERIFY(!window().downloadRequested());

    // A file then chosen without a start is downloaded and held, not flashed.
    m_road->askToFlash(m_road->firmware().md5, m_road->firmware().version, false);
    QVERIFY(FlashRoad::waitFor([&] { return window().firmwareReady(); }));
    runEventLoopFor(5 * Timing::ms(Timing::Interval::FirmwareReadyPoll));
    QVERIFY(!window().flashing());
    QCOMPARE(firmwarePieces(m_road->programmer()), 0);
    QCOMPARE(child<QLabel>("label_selectedVersion")->text(), QStringLiteral("2.10"));

    // The missing file asked for again is fetched again: nothing is held for it.
    m_road->clearRequests();
    m_road->askToFlash(missing, QStringLiteral("2.10"));
    QVERIFY(FlashRoad::waitFor([&] { return m_road->requests().size() == 1; }));
}

// A flash asked for that fails before its first piece (download, check, version) ends at once: the page
// hears the cause, that the unit was not changed (35) and status 0, the poll goes on, the window can close,
// and the page can flash again at once.
void TestFlashSession::failureBeforeTheFirstPieceEndsTheFlash_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("cause");
    QTest::newRow("download fails") << "download" << "2.10" << "500";
    QTest::newRow("digest differs") << "digest" << "2.10" << "32";
    QTest::newRow("three-part version") << "" << "2.10.1" << "34";
    QTest::newRow("empty version") << "" << "" << "34";
    QTest::newRow("minor above 255") << "" << "2.300" << "34";
    QTest::newRow("remote record, minor above 255") << "remote" << "2.300" << "34";
}

void TestFlashSession::failureBeforeTheFirstPieceEndsTheFlash()
{
    QFETCH(QString, how);
    QFETCH(QString, version);
    QFETCH(QString, cause);
    QVERIFY(start());
    const CSampleData::Firmware& firmware = m_road->firmware();
    if (how == "download")
        m_road->setFault(firmware.path, CUpdateServer::Fault::Error500);
    if (how == "digest") {
        QByteArray body = firmware.body;
        body[body.indexOf(':') + 1] = body[body.indexOf(':') + 1] == '0' ? '1' : '0';
        QVERIFY(m_road->serveFile(firmware.path, body));
    }
    QSignalSpy pause(&window(), &TarvexMain::emitSetIsFlashing);
    if (how == "remote")
        window().slotSetFlashData(QStringLiteral("[<flashdata>;<%1>;<%2>;<%3>]").arg(version, firmware.md5, QString::fromLatin1(firmware.body)));
    else
        m_road->askToFlash(firmware.md5, version);
    QVERIFY(FlashRoad::waitFor([&] { return errorCodes(m_road->documents()).contains("35"); }));
    QCOMPARE(errorCodes(m_road->documents()).mid(errorCodes(m_road->documents()).indexOf(cause)), (QStringList{cause, "35"}));
    QVERIFY(waitForStatus(QStringLiteral("0")));
    runEventLoopFor(5 * Timing::ms(Timing::Interval::FirmwareReadyPoll));
    QCOMPARE(firmwarePieces(m_road->programmer()), 0);
    QVERIFY(!window().flashing());
    QVERIFY(pause.isEmpty() || pause.last().first().toBool() == false);
    QVERIFY(child<QPushButton>("pushButton_flash")->isEnabled());

    // The poll goes on: the unit out and in again is seen.
    m_road->unplugUnit();
    QVERIFY(FlashRoad::waitFor([&] { return !window().unitPresent(); }));
    m_road->plugUnit();
    QVERIFY(FlashRoad::waitFor([&] { return window().unitIdentified(); }));

    // Asked again with what is right, the flash runs whole.
    m_road->clearFaults();
    QVERIFY(m_road->serveFile(firmware.path, firmware.body));
    m_road->clearDocuments();
    QVERIFY(flashAndWait());
    QCOMPARE(m_road->programmer().tarvex().flashedRecords(), m_road->firmwareRecords());
    QCOMPARE(m_road->programmer().tarvex().unitFirmwareVersion(), quint16(0x020A));
    QVERIFY(window().close());
}

// Nothing in a flash under way depends on HTTP. A firmware downloaded and held, the network down, Help >
// Software update fails; the held firmware flashed; more requests fail meanwhile, and the watchdog has
// nothing of its own to send again: the flash runs whole.
void TestFlashSession::unrelatedHttpErrorLeavesTheFlashWriting()
{
    QVERIFY(start());
    m_road->askToFlash(m_road->firmware().md5, m_road->firmware().version, false);
    QVERIFY(FlashRoad::waitFor([&] { return window().firmwareReady(); }));
    const QString catalogue = QString::fromLatin1(CSampleData::ProgramCataloguePath);
    m_road->setFault(catalogue, CUpdateServer::Fault::Error500WithoutBody);
    m_road->clearRequests();
    window().slotCheckNewSoftwareVersion();
    QVERIFY(FlashRoad::waitFor([&] { return errorCodes(m_road->documents()).contains("500"); }));

    // A slow unit: the flash outlasts the watchdog's 45 and 60 seconds.
    m_road->programmer().tarvex().setFlashBusy(40);
    m_road->clearDocuments();
    m_road->askToFlash(m_road->firmware().md5, m_road->firmware().version);
    QVERIFY(FlashRoad::waitFor([&] { return firmwarePieces(m_road->programmer()) >= 12; }));
    QVERIFY(window().flashing());
    window().slotCheckNewSoftwareVersion();
    QVERIFY(FlashRoad::waitFor([&] { return errorCodes(m_road->documents()).contains("500"); }));
    runEventLoopFor((CMyHttp::ResendAlways + 5) * Timing::ms(Timing::Interval::HttpWatchdogPeriod));

    QVERIFY(waitForStatus(QStringLiteral("3"), 60000));
    QVERIFY(!m_road->statusTrail().contains("0"));
    QCOMPARE(m_road->programmer().tarvex().flashedRecords(), m_road->firmwareRecords());
    QCOMPARE(m_road->programmer().tarvex().unitFirmwareVersion(), quint16(0x020A));
    QCOMPARE(m_road->requestsFor(catalogue), 2);
    QVERIFY(!window().flashing());
}

void TestFlashSession::unitUnpluggedMidFlash()
{
    QVERIFY(start());
    showLog();
    m_road->programmer().tarvex().setFlashBusy(20);
    m_road->askToFlash(m_road->firmware().md5, m_road->firmware().version);
    QVERIFY(FlashRoad::waitFor([&] { return withoutZeros(m_road->progressTrail()).contains(20); }));
    m_road->unplugUnit();
    QVERIFY(waitForStatus(QStringLiteral("0")));
    QVERIFY(log().contains(QLatin1String("error 2")));
    QVERIFY(FlashRoad::waitFor([&] { return !window().unitPresent() && !window().flashing(); }));
    runEventLoopFor(20 * Timing::ms(Timing::Interval::PollPeriod));
    // What the page was shown never runs ahead of what the unit took and read back equal.
    const int total = int(m_road->firmwareRecords().size() / CFlashingUnit::RecordSize);
    const int taken = int(m_road->programmer().tarvex().flashedRecords().size() / CFlashingUnit::RecordSize);
    for (int shown : m_road->progressTrail())
        QVERIFY2(shown <= taken * 100 / total, qPrintable(QStringLiteral("%1 %% shown, %2 of %3 records taken").arg(shown).arg(taken).arg(total)));
    QVERIFY(!m_road->statusTrail().contains("3"));

    // The failure stays on screen, whatever the detection shows meanwhile, and says what and how far.
    auto* banner = child<QFrame>("frame_flashFailure");
    const std::optional<SFlashFailure> failed = window().failureShown();
    QVERIFY(failed && !banner->isHidden());
    QCOMPARE(failed->toVersion, m_road->firmware().version);
    QVERIFY(!failed->serial.isEmpty());
    QCOMPARE(failed->total, quint32(total));
    QVERIFY(failed->done >= quint32(total) / 5 && failed->done <= quint32(taken));
    QCOMPARE(failed->cause, int(CFlashingUnit::UnitLost));
    const QString text = child<QLabel>("label_flashFailure")->text();
    for (const QString& part : {failed->toVersion, failed->serial, QStringLiteral("%1 %").arg(failed->percent()),
                                QStringLiteral("disconnected"), QStringLiteral("flash it again")})
        QVERIFY2(text.contains(part), qPrintable(text));
    QCOMPARE(window().flashFailures().find(failed->serial), failed);
    child<QPushButton>("pushButton_flashFailure")->click();
    QVERIFY(banner->isHidden());

    // The unit back: it is named again as the one whose flash did not finish; then the flash runs whole.
    m_road->programmer().tarvex().setFlashBusy(0);
    m_road->plugUnit();
    QVERIFY(FlashRoad::waitFor([&] { return window().unitIdentified(); }));
    QVERIFY(!banner->isHidden());
    QCOMPARE(window().failureShown(), failed);
    QVERIFY(child<QLabel>("label_flashFailure")->text().contains(QLatin1String("The last flash of unit")));
    QVERIFY(flashAndWait());
    QCOMPARE(m_road->programmer().tarvex().flashedRecords(), m_road->firmwareRecords());
    QVERIFY(banner->isHidden());
    QCOMPARE(window().flashFailures().find(failed->serial), std::nullopt);
    m_road->unplugUnit();
    m_road->plugUnit();
    QVERIFY(FlashRoad::waitFor([&] { return window().unitIdentified(); }));
    QVERIFY(banner->isHidden());
}

void TestFlashSession::quitRefusedWhileFlashing()
{
    QVERIFY(start());
    showLog();
    m_road->programmer().tarvex().setFlashBusy(20);
    m_road->askToFlash(m_road->firmware().md5, m_road->firmware().version);
    QVERIFY(FlashRoad::waitFor([&] { return withoutZeros(m_road->progressTrail()).contains(20); }));

    // Quit mid-flash: refused, said so in the window's language, and the flash goes on to the end.
    window().slotSetLang(3);
    QVERIFY(!window().close());
    QVERIFY(!window().close());
    const QList<QMessageBox*> boxes = window().findChildren<QMessageBox*>(QStringLiteral("messageBox_quitDuringFlash"));
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes.first()->windowTitle(), QStringLiteral("Идёт прошивка"));
    QVERIFY(boxes.first()->text().contains(QStringLiteral("Дождитесь окончания прошивки")));
    QVERIFY(log().contains(QLatin1String("quit refused: a flash is under way")));
    QVERIFY(waitForStatus(QStringLiteral("3")));
    QCOMPARE(m_road->programmer().tarvex().flashedRecords(), m_road->firmwareRecords());

    // Once it has ended, the window closes.
    QVERIFY(window().close());
}

void TestFlashSession::requestsWaitForTheBusyClient()
{
    QVERIFY(start());
    const QString catalogue = QString::fromLatin1(CSampleData::ProgramCataloguePath);
    m_road->setFault(catalogue, CUpdateServer::Fault::StallWithoutData);
    m_road->clearRequests();
    window().slotCheckNewSoftwareVersion();
    QVERIFY(FlashRoad::waitFor([&] { return m_road->requestsFor(catalogue) == 1; }));

    // The firmware, a login and another version check all wait for the client, and go once each when it
    // is free, each as what it is.
    m_road->askToFlash(m_road->firmware().md5, m_road->firmware().version);
    window().slotLoginRequest(QString::fromLatin1(CUpdateServer::AccountEmail), QStringLiteral("0123456789abcdef0123456789abcdef"));
    window().slotCheckNewSoftwareVersion();
    runEventLoopFor(5 * Timing::ms(Timing::Interval::RequestRetry));
    QCOMPARE(m_road->requests().size(), 1);
    QVERIFY(!window().flashing());

    const QString login = QStringLiteral("xml/1.0/httppost.xml/");
    m_road->clearFaults();
    QVERIFY(waitForStatus(QStringLiteral("3")));
    QVERIFY(FlashRoad::waitFor([&] { return m_road->requestsFor(login) == 1 && m_road->requestsFor(catalogue) == 2; }));
    runEventLoopFor(3 * Timing::ms(Timing::Interval::RequestRetry));
    QCOMPARE(m_road->requestsFor(m_road->firmware().path), 1);
    QCOMPARE(m_road->requestsFor(login), 1);
    QCOMPARE(m_road->requestsFor(catalogue), 2);
    for (const CUpdateServer::Seen& seen : m_road->requests()) {
        if (seen.path == login)
            QCOMPARE(seen.method, QByteArray("POST"));
        if (seen.path == catalogue)
            QCOMPARE(seen.method, QByteArray("GET"));
    }
}

// A second file chosen while the first is still downloading is the one that is checked and flashed.
void TestFlashSession::laterChoiceWins()
{
    QVERIFY(start());
    const CSampleData::Firmware first = CSampleData::firmware().first();
    m_road->setFault(first.path, CUpdateServer::Fault::StallWithoutData);
    m_road->askToFlash(first.md5, first.version);
    QVERIFY(FlashRoad::waitFor([&] { return m_road->requestsFor(first.path) == 1; }));
    m_road->askToFlash(m_road->firmware().md5, m_road->firmware().version);
    runEventLoopFor(3 * Timing::ms(Timing::Interval::RequestRetry));
    m_road->clearFaults();

    QVERIFY(waitForStatus(QStringLiteral("3")));
    QVERIFY(errorCodes(m_road->documents()).isEmpty());
    QCOMPARE(m_road->programmer().tarvex().flashedRecords(), m_road->firmwareRecords());
    QCOMPARE(m_road->programmer().tarvex().unitFirmwareVersion(), quint16(0x020A));
    QCOMPARE(m_road->requestsFor(m_road->firmware().path), 1);
}

// An include file's download shows on the bar and goes to the page as event 5, up to 100 %; the name keeps
// the unit's serial as the window knows it.
void TestFlashSession::includeFileProgress()
{
    QVERIFY(start());
    window().setHiddenBottomPannel(false);
    QSignalSpy events(&window(), &TarvexMain::emitIsJsonOut);
    const QString unit = window().unitIdText();
    QString name = CSampleData::includePath();
    name.remove(0, QStringLiteral("firmware/").size()).chop(QStringLiteral(".inc").size());
    window().requestFile(name, QStringLiteral(".inc"));
    QVERIFY(FlashRoad::waitFor([&] { return window().http()->getHttpGetVar() == CMyHttp::None; }));
    QList<int> progress;
    for (const auto& args : events) {
        const SJsonData data = args.first().value<SJsonData>();
        if (data.event == 5)
            progress << data.progress;
    }
    QVERIFY(!progress.isEmpty());
    QCOMPARE(progress.last(), 100);
    QCOMPARE(child<QProgressBar>("progressBar")->value(), 100);
    QCOMPARE(m_road->requestsFor(CSampleData::includePath()), 1);
    QCOMPARE(window().unitIdText(), unit);
}

void TestFlashSession::configurationFlashFromTheRemoteService_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("rightDigest");
    QTest::addColumn<bool>("flashes");
    QTest::newRow("whole") << QStringLiteral("[ping;<FlashData>;<2.10>;<%1>;<%2>]") << true << true;
    QTest::newRow("no flashdata part") << QStringLiteral("[ping;<data>;<2.10>;<%1>;<%2>]") << true << false;
    QTest::newRow("empty version") << QStringLiteral("[<flashdata>; <> ;<%1>;<%2>]") << true << false;
    QTest::newRow("version no unit takes") << QStringLiteral("[<flashdata>;<2.10.1>;<%1>;<%2>]") << true << false;
    QTest::newRow("wrong digest") << QStringLiteral("[<flashdata>;<2.10>;<%1>;<%2>]") << false << false;
}

void TestFlashSession::configurationFlashFromTheRemoteService()
{
    QFETCH(QString, text);
    QFETCH(bool, rightDigest);
    QFETCH(bool, flashes);
    QVERIFY(start());
    const QString md5 = rightDigest ? m_road->firmware().md5 : QStringLiteral("0123456789abcdef0123456789abcdef");
    // The page last chose a file without flashing it, which is held, ready, with its own version: the
    // configuration brings its own image and version, and a configuration that fails its check leaves
    // nothing to flash.
    m_road->askToFlash(m_road->firmware().md5, QStringLiteral("1.01"), false);
    QVERIFY(FlashRoad::waitFor([&] { return window().firmwareReady(); }));
    QSignalSpy config(&window(), &TarvexMain::emitIsDataConfigStatus);
    QSignalSpy events(&window(), &TarvexMain::emitIsJsonOut);

    window().slotSetFlashData(text.arg(md5, QString::fromLatin1(m_road->firmware().body)));
    if (!flashes) {
        runEventLoopFor(10 * Timing::ms(Timing::Interval::FirmwareReadyPoll));
        QVERIFY(!window().flashing());
        QCOMPARE(firmwarePieces(m_road->programmer()), 0);
        if (!rightDigest)
            QVERIFY(!window().firmwareReady());
        return;
    }
    QVERIFY(waitForStatus(QStringLiteral("3")));
    QCOMPARE(m_road->programmer().tarvex().flashedRecords(), m_road->firmwareRecords());
    QCOMPARE(m_road->programmer().tarvex().unitFirmwareVersion(), quint16(0x020A));
    QCOMPARE(config.size(), 1);
    QCOMPARE(config.first().first().toInt(), 4);
    QList<int> progress;
    for (const auto& args : events) {
        const SJsonData data = args.first().value<SJsonData>();
        QVERIFY(data.event != 6);
        if (data.event == 10)
            progress << data.progress;
    }
    QCOMPARE(progress, (QList<int>{1, 2, 20, 40, 60, 80, 100}));
}

void TestFlashSession::versionCheck_data()
{
    QTest::addColumn<QString>("served");
    QTest::addColumn<bool>("shownAtStart");
    QTest::newRow("same version") << QStringLiteral("4.51") << false;
    QTest::newRow("newer version") << QStringLiteral("4.60") << true;
}

void TestFlashSession::versionCheck()
{
    QFETCH(QString, served);
    QFETCH(bool, shownAtStart);
    FlashRoad::Options options;
    options.programVersion = served;
    QVERIFY(start(options));
    auto notice = [] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<CNewVersionInfo*>(w))
                return dialog;
        }
        return static_cast<CNewVersionInfo*>(nullptr);
    };
    // The program catalogue read, the page takes the controls over.
    QVERIFY(FlashRoad::waitFor([&] { return window().bottomPanelHidden(); }));
    runEventLoopFor(50);
    QVERIFY(notice());
    QCOMPARE(notice()->isVisible(), shownAtStart);

    // Asked from the menu, it always shows, where the window puts it.
    notice()->hide();
    window().slotCheckNewSoftwareVersion();
    QVERIFY(FlashRoad::waitFor([&] { return notice()->isVisible(); }));
    const QRect g = window().geometry();
    QCOMPARE(notice()->pos(), QPoint(g.x() + g.width() / 4, g.y() + g.height() / 3));
}

// The program the catalogue offers is downloaded into the working folder's "temp" and never run: only when its
// SHA-256 digest is the one the catalogue gives is a copy kept (owner-only) and handed to the system's package
// installer; otherwise, or when there is no opener, the user is told why and what to do.
void TestFlashSession::selfUpdateRunsOnlyWhatTheCatalogueNames_data()
{
    QTest::addColumn<QString>("served");
    QTest::addColumn<bool>("handed");
    QTest::addColumn<QString>("says");
    QTest::newRow("digest matches") << "as listed" << true << "handed to the system's package installer";
    QTest::newRow("file differs") << "other bytes" << false << "not the one";
    QTest::newRow("no digest listed") << "no digest" << false << "no SHA-256";
    QTest::newRow("no opener") << "no opener" << false << "sudo apt install";
    QTest::newRow("plain http address") << "http" << false << QString();
}

void TestFlashSession::selfUpdateRunsOnlyWhatTheCatalogueNames()
{
    QFETCH(QString, served);
    QFETCH(bool, handed);
    QFETCH(QString, says);
    QVERIFY(start());
    if (served == "other bytes")
        QVERIFY(m_road->serveFile(QString::fromLatin1(CSampleData::ExeOnlyPath), QByteArray("#!/bin/sh\necho not ours\n")));
    if (served == "http") {
        showLog();
        QByteArray catalogue = CSampleData::programCatalogue(QUrl(m_road->baseUrl()));
        catalogue.replace("<current_exe_only_uri>https://", "<current_exe_only_uri>http://");
        QVERIFY(m_road->serveFile(QString::fromLatin1(CSampleData::ProgramCataloguePath), catalogue));
    }
    if (served == "no digest") {
        QByteArray catalogue = CSampleData::programCatalogue(QUrl(m_road->baseUrl()));
        catalogue.replace("<current_exe_only_sha256>" + CSampleData::exeOnlySha256() + "</current_exe_only_sha256>", "");
        QVERIFY(m_road->serveFile(QString::fromLatin1(CSampleData::ProgramCataloguePath), catalogue));
    }
    // The desktop's opener stands in: it notes what it was given.
    const QString opened = QDir(m_road->folder()).filePath(QStringLiteral("opened.txt"));
    const QString opener = QDir(m_road->folder()).filePath(QStringLiteral("opener.sh"));
    QFile script(opener);
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$@\" > '%1'\n").arg(opened).toUtf8());
    script.close();
    QVERIFY(QFile::setPermissions(opener, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    window().installerHandOver()->setOpener(served == "no opener" ? QString() : opener);

    window().slotCheckNewSoftwareVersion();
    QVERIFY(FlashRoad::waitFor([&] { return !window().catalogue().currentExeOnlyUri().isEmpty(); }));
    window().slotDownloadSoftwareOnly();
    auto message = [&] { return window().findChild<QMessageBox*>(QStringLiteral("messageBox_selfUpdate")); };
    if (served == "http") {
        // An update comes over verified TLS only: nothing is fetched, nothing is handed over.
        runEventLoopFor(10 * Timing::ms(Timing::Interval::RequestRetry));
        QVERIFY(!message());
        QCOMPARE(m_road->requestsFor(QString::fromLatin1(CSampleData::ExeOnlyPath)), 0);
        QVERIFY(log().contains(QLatin1String("software download refused")));
        QVERIFY(!log().contains(QLatin1String("software download: http")));
        return;
    }
    QVERIFY(FlashRoad::waitFor([&] { return message() != nullptr; }));
    QVERIFY2(message()->text().contains(says), qPrintable(message()->text()));
    const QString kept = QDir(m_road->folder()).filePath(QStringLiteral("work/updates/tarvex-exe-only.bin.deb"));
    QCOMPARE(QFile::exists(opened), handed);
    if (handed || served == "no opener") {
        // The copy handed over is the checked bytes, the owner's only, and nothing made it executable.
        QFile copy(kept);
        QVERIFY(copy.open(QIODevice::ReadOnly));
        QCOMPARE(copy.readAll(), CSampleData::exeOnly());
        QCOMPARE(QFileInfo(kept).permissions() & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        QVERIFY(message()->text().contains(kept));
    } else {
        QVERIFY(!QFile::exists(kept));
    }
    if (handed) {
        QFile given(opened);
        QVERIFY(given.open(QIODevice::ReadOnly));
        QVERIFY2(QString::fromUtf8(given.readAll()).contains(kept), qPrintable(opened));
    }
}

// Help > Software update, and while the notice is open the technician swaps units: its download button still
// downloads what the program's catalogue named, and the update is handed over.
void TestFlashSession::softwareUpdateOutlivesAUnitSwap()
{
    QVERIFY(start());
    window().installerHandOver()->setOpener(QStringLiteral("true"));
    QSignalSpy handed(window().installerHandOver(), &CInstallerHandOver::emitFinished);
    CNewVersionInfo* notice = nullptr;
    window().slotCheckNewSoftwareVersion();
    QVERIFY(FlashRoad::waitFor([&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<CNewVersionInfo*>(w); dialog && dialog->isVisible())
                notice = dialog;
        }
        return notice != nullptr;
    }));
    m_road->unplugUnit();
    QVERIFY(FlashRoad::waitFor([&] { return !window().unitPresent(); }));
    m_road->plugUnit();
    QVERIFY(FlashRoad::waitFor([&] { return window().unitIdentified(); }));

    notice->findChild<QPushButton*>(QStringLiteral("push_onUpdate"))->click();
    QVERIFY(FlashRoad::waitFor([&] { return !handed.isEmpty(); }));
    QCOMPARE(handed.first().first().value<CInstallerHandOver::Outcome>(), CInstallerHandOver::Outcome::HandedOver);
    QCOMPARE(m_road->requestsFor(QString::fromLatin1(CSampleData::ExeOnlyPath)), 1);
}

QTEST_MAIN(TestFlashSession)
#include "testFlashSession.moc"
