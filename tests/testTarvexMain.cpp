// The main window on the virtual programmer: what it shows in each state, when it talks to the programmer,
// the mode switch, the page checks, the log panel, the languages and the menus.
#include "CDeviceThread.h"
#include "CLanguage.h"
#include "CLoadFile.h"
#include "CLocalCertificates.h"
#include "CEepromEncryption.h"
#include "CMyHttp.h"
#include "COptions.h"
#include "CRemoteStarterOptions.h"
#include "CInternetConnection.h"
#include "CServerUnreachable.h"
#include "CUpdateServer.h"
#include "PageLoadFailure.h"
#include "SUnitIdentity.h"
#include "CFlashJournal.h"
#include "CHistoryDialog.h"
#include "JournalWaits.h"
#include "TarvexMain.h"
#include "WindowText.h"
#include "TarvexRequests.h"
#include "TestSupport.h"
#include "Timing.h"
#include "UsbTypes.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFrame>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSysInfo>
#include <QTableWidget>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>

using namespace Tarvex;

namespace {

// A report as the detection thread sends it.
STarvexUpdaterInfo report(bool programmer, bool unit, int level = 4, bool remoteStarter = false)
{
    STarvexUpdaterInfo info;
    info.infoByte = level;
    info.firmwareText = QStringLiteral("3.05");
    info.serialText = QStringLiteral("0a1b045ce107d28d");
    info.remoteStarterMode = remoteStarter;
    info.unitStatusBit0 = unit;
    info.unitConnected = unit;
    info.infoResult = programmer ? 8 : -1;
    return info;
}

QStringList relayValues(VirtualProgrammer& vp)
{
    QStringList values;
    for (const auto& t : vp.tarvex().transferLog()) {
        if (t.setup.request == SetRelays.request && t.setup.requestType == VendorOut)
            values << QStringLiteral("%1").arg(t.setup.value, 4, 16, QChar('0'));
    }
    return values;
}

QImage iconImage(const QPushButton* button)
{
    return button->icon().pixmap(button->iconSize()).toImage().convertToFormat(QImage::Format_ARGB32);
}

QImage fileImage(const QString& path)
{
    return QPixmap(path).toImage().convertToFormat(QImage::Format_ARGB32);
}

} // namespace

// Counts the events of one kind a widget goes through (a style change, or a paint).
class EventCount : public QObject
{
public:
    explicit EventCount(QEvent::Type type = QEvent::StyleChange) : m_type(type) {}
    int count = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == m_type)
            ++count;
        return false;
    }

private:
    QEvent::Type m_type;
};

class TestTarvexMain : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void displayStates_data();
    void displayStates();
    void identityReadUntilIdentified();
    void identifiedWhenTheClientIsFreeWithoutAnotherReport();
    void identityOnlyFromTheUnitInFront_data();
    void identityOnlyFromTheUnitInFront();
    void usbErrorReportedOnce();
    void programmerThatCannotBeOpened_data();
    void programmerThatCannotBeOpened();
    void switchModeDuringThePowerCycle_data();
    void switchModeDuringThePowerCycle();
    void relayRefusedWhileFlashing();
    void modeSwitchReportsWhatTheProgrammerDid_data();
    void modeSwitchReportsWhatTheProgrammerDid();
    void powerComesBackAfterAFlashThatStartedInTheCycle();
    void serverAddressHttpsOnly_data();
    void serverAddressHttpsOnly();
    void pageChecks_data();
    void pageChecks();
    void serverUnreachableSaysWhyAndHowOn_data();
    void serverUnreachableSaysWhyAndHowOn();
    void pageStaysPutWhilePanelAndMessagesComeAndGo();
    void pageComesBackWhenTheServerAnswers();
    void logPanelStampsExplainsAndSaves();
    void languageImages_data();
    void languageImages();
    void languageAtStart_data();
    void languageAtStart();
    void firstRunSpeaksTheLocale_data();
    void firstRunSpeaksTheLocale();
    void menus();
    void optionsOnlyForARemoteStarterUnit_data();
    void optionsOnlyForARemoteStarterUnit();
    void modeSwitchNeedsAProgrammer();
    void programmerUpdater_data();
    void programmerUpdater();
    void programmerUpdateAsksFirst();
    void unplugWarningAfterTheLastRecord_data();
    void unplugWarningAfterTheLastRecord();
    void progressReportedOncePerStep();
    void pageOptionRequestGoesToTheUnitsDialog_data();
    void pageOptionRequestGoesToTheUnitsDialog();
    void pageRequestsIgnoredWhileFlashing();
    void pageWritesBackWhatItReadUnchanged_data();
    void pageWritesBackWhatItReadUnchanged();
    void smallPageRequests();
    void historyShowsTheJournal();
    void unfinishedFlashOfAUnitIsTold_data();
    void unfinishedFlashOfAUnitIsTold();

private:
    TarvexMain* window(const QByteArray& settings = "[Language]: 1\n");
    template <typename T> T* child(const char* name) const
    {
        T* w = m_window->findChild<T*>(QLatin1String(name));
        if (!w)
            qFatal("no widget %s", name);
        return w;
    }
    QString text(const char* label) const { return child<QLabel>(label)->text(); }
    // The window's action with this text, or null.
    QAction* action(const QString& text) const
    {
        for (QAction* a : m_window->findChildren<QAction*>()) {
            if (a->text() == text)
                return a;
        }
        return nullptr;
    }
    // The window, its start-up work done, with the unit the virtual programmer holds connected and identified.
    TarvexMain* windowWithUnit(bool remoteStarter);

    std::unique_ptr<ScaledTime> m_time;
    std::unique_ptr<VirtualProgrammer> m_vp;
    std::unique_ptr<QTemporaryDir> m_folder;
    std::unique_ptr<CDeviceThread> m_device;
    std::unique_ptr<TarvexMain> m_window;
};

void TestTarvexMain::init()
{
    m_time = std::make_unique<ScaledTime>(0.01);
    m_vp = std::make_unique<VirtualProgrammer>();
    m_folder = std::make_unique<QTemporaryDir>();
    m_device = std::make_unique<CDeviceThread>();
}

void TestTarvexMain::cleanup()
{
    m_window.reset();
    m_device.reset();
    m_vp.reset();
    m_folder.reset();
    m_time.reset();
}

TarvexMain* TestTarvexMain::window(const QByteArray& settings)
{
    // A window that is not told its server would look up the maker's: these tests stay on this machine,
    // so they name a local port where nothing answers unless they name a server of their own.
    QByteArray text = settings;
    if (!text.contains("[Domain]:"))
        text += "[Domain]: https://127.0.0.1:9/\n";
    QFile file(m_folder->filePath("configTarvex"));
    file.open(QIODevice::WriteOnly);
    file.write(text);
    file.close();
    m_window = std::make_unique<TarvexMain>(m_device.get(), true, m_folder->path());
    return m_window.get();
}

TarvexMain* TestTarvexMain::windowWithUnit(bool remoteStarter)
{
    TarvexMain* w = window();
    runEventLoopFor(2 * Timing::ms(Timing::Interval::StartupWork));
    w->slotFluInfo(report(true, false, 4, remoteStarter));
    w->slotFluInfo(report(true, true, 4, remoteStarter));
    return w;
}

namespace {
// The sample unit's identity block with this description.
QByteArray describedIdentity(const QByteArray& description)
{
    QByteArray identity = CVirtualTarvex::sampleIdentityBlock();
    identity.replace(0, 30, QByteArray(30, '\0'));
    identity.replace(0, description.size() + 1, description + '\r');
    return identity;
}
} // namespace

void TestTarvexMain::displayStates_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("programmer");
    QTest::addColumn<QString>("unit");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("firmware");

    QTest::newRow("start") << "start" << "N/A" << "N/A" << " " << "N/A";
    QTest::newRow("programmer absent") << "absent" << " Device Not Found" << "Unit Disconnected" << " " << "N/A";
    QTest::newRow("programmer found, no unit") << "no unit" << "Device Found" << "Unit Disconnected"
                                               << " Unit Disconnected" << "N/A";
    QTest::newRow("unit connected and identified") << "unit" << "Device Found" << "Unit Connected" << " " << "1.07";
}

void TestTarvexMain::displayStates()
{
    QFETCH(QString, state);
    QFETCH(QString, programmer);
    QFETCH(QString, unit);
    QFETCH(QString, message);
    QFETCH(QString, firmware);
    TarvexMain* w = window();
    if (state == "absent")
        w->slotUsbError(1);
    if (state == "no unit")
        w->slotFluInfo(report(true, false));
    if (state == "unit") {
        w->slotFluInfo(report(true, false));
        w->slotFluInfo(report(true, true));
        QTRY_VERIFY(w->unitIdentified());
        QCOMPARE(w->unitIdText(), QStringLiteral("011200003fa93a01"));
    }
    QCOMPARE(text("label_usbDevice"), programmer);
    QCOMPARE(text("label_unitConncection"), unit);
    QCOMPARE(text("label_shortMsg"), message);
    QCOMPARE(text("label_bypassFwVer"), firmware);
    const QString style = child<QLabel>("label_unitConncection")->styleSheet();
    if (unit == "Unit Connected")
        QVERIFY(style.contains("rgb(57,221,75)"));
    else if (state != "start")
        QVERIFY(style.contains("red"));
    if (state == "unit" || state == "no unit")
        QCOMPARE(text("label_mode"), QStringLiteral("Connection mode: Bypass"));
}

// The identity is read while the unit is not identified: once when the client is idle, at every report while
// it is busy.
void TestTarvexMain::identityReadUntilIdentified()
{
    TarvexMain* w = window();
    QSignalSpy frontEnd(w, &TarvexMain::emitExeFrontEndInfo);
    w->slotFluInfo(report(true, false));
    w->http()->setHttpGetVar(CMyHttp::Xml);
    m_vp->tarvex().clearTransferLog();
    w->slotFluInfo(report(true, true));
    // One read at a time: a report while it runs starts no second one.
    w->slotFluInfo(report(true, true));
    QTRY_COMPARE(m_vp->count(ReadUnitIdentity.request), 1);
    QTRY_VERIFY(!w->unitLink()->identityReading());
    w->slotFluInfo(report(true, true));
    QTRY_COMPARE(m_vp->count(ReadUnitIdentity.request), 2);
    QTRY_VERIFY(!w->unitLink()->identityReading());
    QVERIFY(!w->unitIdentified());
    w->http()->setHttpGetVar(CMyHttp::None);
    w->slotFluInfo(report(true, true));
    QTRY_VERIFY(w->unitIdentified());
    // A read the last report started may still be on its way (identified from the one before): counted once done.
    QTRY_VERIFY(!w->unitLink()->identityReading());
    // Identified: later reports read nothing.
    const int reads = m_vp->count(ReadUnitIdentity.request);
    QVERIFY(reads >= 2 && reads <= 3);
    for (int i = 0; i < 3; ++i)
        w->slotFluInfo(report(true, true));
    runEventLoopFor(50);
    QCOMPARE(m_vp->count(ReadUnitIdentity.request), reads);
    QCOMPARE(w->unitFirmwareVersion(), QStringLiteral("1.07"));
}

// The poll reports changes only: a unit reported while the client was busy is identified once the client is
// free, with no further report, and the page hears of it once.
void TestTarvexMain::identifiedWhenTheClientIsFreeWithoutAnotherReport()
{
    TarvexMain* w = window();
    QSignalSpy frontEnd(w, &TarvexMain::emitExeFrontEndInfo);
    w->slotFluInfo(report(true, false));
    w->http()->setHttpGetVar(CMyHttp::Xml);
    w->slotFluInfo(report(true, true));
    runEventLoopFor(3 * Timing::ms(Timing::Interval::RequestRetry));
    QVERIFY(!w->unitIdentified());
    const int before = frontEnd.count();
    w->http()->setHttpGetVar(CMyHttp::None);
    QTRY_VERIFY(w->unitIdentified());
    QCOMPARE(w->unitIdText(), QStringLiteral("011200003fa93a01"));
    runEventLoopFor(3 * Timing::ms(Timing::Interval::RequestRetry));
    QCOMPARE(frontEnd.count(), before + 1);

    // A unit gone before the client is free is not identified afterwards.
    w->slotFluInfo(report(true, false));
    w->http()->setHttpGetVar(CMyHttp::Xml);
    w->slotFluInfo(report(true, true));
    w->slotFluInfo(report(true, false));
    w->http()->setHttpGetVar(CMyHttp::None);
    runEventLoopFor(3 * Timing::ms(Timing::Interval::RequestRetry));
    QVERIFY(!w->unitIdentified());
}

// Unit A identified and gone; unit B in its place whose identity cannot be read yet (its block carries no
// identity, or the read is refused): B is not identified with what was read from A, the page hears of no
// identity meanwhile, and B is identified as B once its read succeeds, without another report.
void TestTarvexMain::identityOnlyFromTheUnitInFront_data()
{
    QTest::addColumn<bool>("noIdentity");
    QTest::addColumn<int>("refusedReads");
    QTest::newRow("bytes 0 and 1 zero") << true << 0;
    QTest::newRow("read refused") << false << 3;
}

void TestTarvexMain::identityOnlyFromTheUnitInFront()
{
    QFETCH(bool, noIdentity);
    QFETCH(int, refusedReads);
    TarvexMain* w = window();
    QStringList told; // every serial and version the page was given for a unit
    connect(w, &TarvexMain::emitExeFrontEndInfo, this, [&told](const SExeFrontEndInfo* info) {
        if (info->code & SExeFrontEndInfo::VersionValid)
            told << info->serial + QLatin1Char(' ') + info->version;
    });
    w->slotFluInfo(report(true, false));
    w->slotFluInfo(report(true, true));
    QTRY_VERIFY(w->unitIdentified());
    const QString unitA = w->unitIdText();
    QCOMPARE(told, QStringList{unitA + QStringLiteral(" 1.07")});

    w->slotFluInfo(report(true, false));
    QByteArray unitB = m_vp->tarvex().identityBlock();
    unitB[IdentitySerial4] = char(0x42);
    unitB[IdentityFirmwareMajor] = char(3);
    unitB[IdentityFirmwareMinor] = char(1);
    const QString unitBText = SUnitIdentity::fromBlock(unitB).serialText;
    QByteArray plugged = unitB;
    if (noIdentity)
        plugged[0] = plugged[1] = '\0';
    m_vp->tarvex().plugUnit(plugged);
    if (refusedReads > 0)
        m_vp->tarvex().addFault({ReadUnitIdentity.request, -1, CVirtualTarvex::FaultAction::Stall, 0, refusedReads});
    told.clear();
    w->slotFluInfo(report(true, true));
    runEventLoopFor(refusedReads > 0 ? Timing::ms(Timing::Interval::RequestRetry) / 2 : 5 * Timing::ms(Timing::Interval::RequestRetry));
    QVERIFY(!w->unitIdentified());
    QVERIFY(told.isEmpty());
    QVERIFY(w->unitFirmwareVersion().isEmpty());
    QCOMPARE(text("label_bypassFwVer"), QStringLiteral("N/A"));

    if (noIdentity)
        m_vp->tarvex().plugUnit(unitB);
    QTRY_VERIFY(w->unitIdentified());
    QCOMPARE(w->unitIdText(), unitBText);
    QVERIFY(unitBText != unitA);
    QCOMPARE(w->unitFirmwareVersion(), QStringLiteral("3.01"));
    QCOMPARE(told, QStringList{unitBText + QStringLiteral(" 3.01")});
}

void TestTarvexMain::usbErrorReportedOnce()
{
    TarvexMain* w = window();
    QSignalSpy plugged(w, &TarvexMain::emitIsUsbPlugged);
    QSignalSpy status(w, &TarvexMain::emitUpdateStatus);
    for (int i = 0; i < 3; ++i)
        w->slotUsbError(1);
    QCOMPARE(plugged.count(), 1);
    QCOMPARE(plugged.first().first().toInt(), 0);
    QCOMPARE(status.count(), 1);
    w->slotFluInfo(report(true, false));
    QCOMPARE(plugged.last().first().toInt(), 1);
    w->slotUsbError(1);
    QCOMPARE(plugged.count(), 3);

    // With no programmer the poll says so, and reports the same empty picture, at every poll: the window shows
    // it once and then paints nothing more for it.
    auto* bar = w->findChild<QProgressBar*>("progressBar");
    QVERIFY(bar);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    bar->show();
    w->slotUsbError(1);
    w->slotFluInfo(report(false, false));
    QTest::qWait(50); // the first report's paints done
    EventCount paints(QEvent::Paint);
    bar->installEventFilter(&paints);
    for (const QLabel* label : w->findChildren<QLabel*>())
        const_cast<QLabel*>(label)->installEventFilter(&paints);
    for (int poll = 0; poll < 5; ++poll) {
        w->slotUsbError(1);
        w->slotFluInfo(report(false, false));
        QApplication::processEvents();
    }
    QCOMPARE(paints.count, 0);
}

// A programmer on the bus that cannot be opened: the strip says so and a notice says what to do, in the
// window's language, until the programmer answers.
void TestTarvexMain::programmerThatCannotBeOpened_data()
{
    QTest::addColumn<int>("language");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QStringList>("words");
    QTest::newRow("no permission") << 1 << UsbResult::Access << "Tarvex: no permission"
                                   << QStringList{"may not open it", "udev rule", "udevadm control --reload-rules", "plug it back in"};
    QTest::newRow("busy") << 1 << UsbResult::Busy << "Tarvex: in use" << QStringList{"another program is using it"};
    QTest::newRow("other USB error") << 1 << UsbResult::IoError << " Device Not Found" << QStringList{"USB error -1"};
    QTest::newRow("French, no permission") << 2 << UsbResult::Access << "Tarvex\u00a0: accès refusé"
                                           << QStringList{"règle udev", "rebranchez"};
    QTest::newRow("Russian, no permission") << 3 << UsbResult::Access << "Tarvex: нет доступа" << QStringList{"правило udev"};
    QTest::newRow("Chinese, busy") << 4 << UsbResult::Busy << "Tarvex：被占用" << QStringList{"另一个程序"};
}

void TestTarvexMain::programmerThatCannotBeOpened()
{
    QFETCH(int, language);
    QFETCH(int, code);
    QFETCH(QString, label);
    QFETCH(QStringList, words);
    TarvexMain* w = window(QStringLiteral("[Language]: %1\n").arg(language).toUtf8());
    auto* strip = w->findChild<QLabel*>("label_usbDevice");
    auto* notice = w->findChild<QFrame*>("frame_programmerAccess");
    QVERIFY(notice->isHidden());
    w->slotUsbError(code);
    QCOMPARE(strip->text(), label);
    QVERIFY(!notice->isHidden());
    const QString text = notice->findChild<QLabel*>("label_programmerAccess")->text();
    for (const QString& word : words)
        QVERIFY2(text.contains(word), qPrintable(text));
    w->slotUsbError(1); // gone from the bus: nothing to fix
    QVERIFY(notice->isHidden());
    w->slotUsbError(code);
    w->slotFluInfo(report(true, false));
    QVERIFY(notice->isHidden());
    QVERIFY(strip->text() != label);
}

void TestTarvexMain::switchModeDuringThePowerCycle_data()
{
    QTest::addColumn<int>("level");
    QTest::newRow("level 4 cycles the power") << 4;
    QTest::newRow("level 3 switches at once") << 3;
}

// A second press while a switch is under way is not taken: at level 4 until the power is back, below it until
// the mode relay has answered.
void TestTarvexMain::switchModeDuringThePowerCycle()
{
    QFETCH(int, level);
    TarvexMain* w = window();
    w->slotFluInfo(report(true, false, level));
    m_vp->tarvex().clearTransferLog();
    QSignalSpy power(w, &TarvexMain::emitIsUnitPower);
    w->slotSwitchMode();
    w->slotSwitchMode();
    if (level >= 4) {
        // Power off (bit 14, mask bit 6), remote-starter on (bit 15, mask bit 7), power on again; nothing of the
        // second press.
        QVERIFY(w->modeSwitchPending());
        QTRY_VERIFY(!w->modeSwitchPending());
        QVERIFY(w->rsMode());
        QCOMPARE(relayValues(*m_vp), (QStringList{"0040", "8080", "4040"}));
        QCOMPARE(power.count(), 2);
        QCOMPARE(power.last().first().toInt(), 1);
        QCOMPARE(m_vp->tarvex().relays(), quint16(0xC000));
        QCOMPARE(text("label_mode"), QStringLiteral("Connection mode: Remote-Starter"));
    } else {
        QTRY_VERIFY(!w->modeSwitchPending());
        QCOMPARE(relayValues(*m_vp), QStringList{"8080"});
        QVERIFY(w->rsMode());
        // Once answered, the next press switches back.
        w->slotSwitchMode();
        QTRY_VERIFY(!w->modeSwitchPending());
        QCOMPARE(relayValues(*m_vp), (QStringList{"8080", "0080"}));
        QVERIFY(!w->rsMode());
        QCOMPARE(power.count(), 0);
    }
}

void TestTarvexMain::relayRefusedWhileFlashing()
{
    TarvexMain* w = window();
    w->slotFluInfo(report(true, false));
    m_vp->tarvex().clearTransferLog();
    w->setFlashing(true);
    int refused = 0;
    w->setRelay(1, TarvexMain::ModeBit, [&refused](int rc) { refused = rc; });
    QVERIFY(refused < 0);
    w->slotSwitchMode();
    w->slotSetUnitPower(0);
    runEventLoopFor(50);
    QVERIFY(relayValues(*m_vp).isEmpty());
    w->setFlashing(false);
    int result = -1;
    w->setRelay(1, TarvexMain::ModeBit, [&result](int rc) { result = rc; });
    QTRY_VERIFY(result >= 0);
    QCOMPARE(relayValues(*m_vp), QStringList{"8080"});
}

// A page whose load goes on showing progress is never reloaded; one that stalls is reloaded a second after
// the sixth check.
// A relay the programmer refuses switches nothing: the mode stays, the page hears the mode and power the
// unit really has, and the next press is taken.
void TestTarvexMain::modeSwitchReportsWhatTheProgrammerDid_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<int>("refusedRelay"); // 0: the first relay request, 1: the second
    QTest::addColumn<bool>("powerCycled");
    QTest::newRow("power relay refused") << 4 << 0 << false;
    QTest::newRow("mode relay refused after the power went off") << 4 << 1 << true;
    QTest::newRow("mode relay refused, no power cycle") << 3 << 0 << false;
}

void TestTarvexMain::modeSwitchReportsWhatTheProgrammerDid()
{
    QFETCH(int, level);
    QFETCH(int, refusedRelay);
    QFETCH(bool, powerCycled);
    TarvexMain* w = window();
    w->slotFluInfo(report(true, false, level));
    QSignalSpy mode(w, &TarvexMain::emitIsBypassMode);
    QSignalSpy power(w, &TarvexMain::emitIsUnitPower);
    m_vp->tarvex().addFault({SetRelays.request, -1, CVirtualTarvex::FaultAction::Stall, refusedRelay, 1});
    w->slotSwitchMode();
    QTRY_COMPARE(mode.count(), 1);
    QVERIFY(!w->rsMode());
    QCOMPARE(text("label_mode"), QStringLiteral("Connection mode: Bypass"));
    QCOMPARE(mode.last().first().toInt(), 0);
    QTRY_VERIFY(!w->modeSwitchPending());
    QVERIFY(w->unitPower());
    if (level >= 4)
        QCOMPARE(power.last().first().toInt(), 1);
    QVERIFY(!(m_vp->tarvex().relays() & 0x8000));
    if (powerCycled)
        QCOMPARE(relayValues(*m_vp).last(), QStringLiteral("4040"));

    // The next press switches.
    w->slotSwitchMode();
    QTRY_VERIFY(!w->modeSwitchPending());
    QVERIFY(w->rsMode());
    QCOMPARE(mode.last().first().toInt(), 1);
}

// A flash that starts while the unit is off for a mode switch: the power comes back once it is over, and
// the switch is no longer pending.
void TestTarvexMain::powerComesBackAfterAFlashThatStartedInTheCycle()
{
    TarvexMain* w = window();
    w->slotFluInfo(report(true, false, 4));
    w->slotSwitchMode();
    QVERIFY(w->modeSwitchPending());
    // The flash starts once the mode relay has answered, while the unit is still off.
    while (!w->rsMode())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    w->setFlashing(true);
    runEventLoopFor(3 * Timing::ms(Timing::Interval::PowerCycle));
    QVERIFY(w->modeSwitchPending());
    QVERIFY(!w->unitPower());
    w->setFlashing(false);
    QTRY_VERIFY(!w->modeSwitchPending());
    QVERIFY(w->unitPower());
    QCOMPARE(relayValues(*m_vp).last(), QStringLiteral("4040"));
}

// Only an https server is talked to and shown: an http address from the page is refused with page error 36,
// and one in the settings is not used at start (the user is told; the line stays for them to mend).
void TestTarvexMain::serverAddressHttpsOnly_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("taken");
    QTest::newRow("https") << "https://127.0.0.1:9443/" << true;
    QTest::newRow("http") << "http://127.0.0.1:9443/" << false;
    QTest::newRow("upper-case HTTP") << "HTTP://127.0.0.1:9443/" << false;
    QTest::newRow("no scheme") << "127.0.0.1:9443/" << false;
    QTest::newRow("file") << "file:///etc/" << false;
    QTest::newRow("https without host") << "https:///x/" << false;
}

void TestTarvexMain::serverAddressHttpsOnly()
{
    QFETCH(QString, address);
    QFETCH(bool, taken);
    // From the settings, at start. A refused address leaves the maker's server in use; the proxy, a local port
    // where nothing answers, keeps the test from looking that server up.
    TarvexMain* w = window("[Language]: 1\n[Settings]: ManualProxy\n[IP]: 127.0.0.1\n[Port]: 9\n[Domain]: "
        + address.toUtf8() + "\n");
    runEventLoopFor(10);
    QCOMPARE(w->domain(), taken ? address : QString::fromLatin1(TarvexMain::DefaultDomain));
    QCOMPARE(w->findChild<QMessageBox*>(QStringLiteral("messageBox_domainRefused")) != nullptr, !taken);
    QFile file(m_folder->filePath("configTarvex"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(QString::fromUtf8(file.readAll()).contains(address));
    m_window.reset();

    // From the page.
    w = window();
    const QString before = w->domain();
    QSignalSpy domain(w, &TarvexMain::emitSetDomain);
    QSignalSpy load(w, &TarvexMain::emitLoadLink);
    QSignalSpy page(w, &TarvexMain::emitIsJsonOut);
    w->slotSetDomain(address);
    QCOMPARE(w->domain(), taken ? address : before);
    QCOMPARE(domain.count(), taken ? 1 : 0);
    QCOMPARE(load.count(), taken ? 1 : 0);
    QCOMPARE(page.count(), taken ? 0 : 1);
    if (!taken) {
        const SJsonData error = page.first().first().value<SJsonData>();
        QCOMPARE(error.event, 12);
        QCOMPARE(error.errorCode, 36);
    }
}

// The server's page cannot be loaded: the page area names the server and the cause in the window's language,
// with Retry (which loads the page again) and the proxy settings; a page that loads puts the view back. The
// waiting text does not grow while the client waits.
void TestTarvexMain::serverUnreachableSaysWhyAndHowOn_data()
{
    QTest::addColumn<int>("language");
    QTest::addColumn<int>("cause");
    QTest::addColumn<int>("code");
    QTest::addColumn<QStringList>("words");
    QTest::newRow("refused") << 1 << int(PageLoadFailure::Refused) << -102
                             << QStringList{"cannot be reached", "refused the connection", "Try again"};
    QTest::newRow("name not found") << 1 << int(PageLoadFailure::NameNotFound) << -105
                                    << QStringList{"name was not found", "connected to the internet"};
    QTest::newRow("TLS") << 1 << int(PageLoadFailure::Tls) << -202 << QStringList{"TLS error -202", "date and time"};
    QTest::newRow("proxy refused") << 1 << int(PageLoadFailure::ProxyRefused) << -111
                                   << QStringList{"proxy", "user name and password"};
    QTest::newRow("timeout") << 1 << int(PageLoadFailure::Timeout) << -118 << QStringList{"did not answer in time"};
    QTest::newRow("HTTP status") << 1 << int(PageLoadFailure::HttpStatus) << 503 << QStringList{"error 503"};
    QTest::newRow("French") << 2 << int(PageLoadFailure::Refused) << -102
                            << QStringList{"injoignable", "a refusé la connexion", "Réessayer"};
    QTest::newRow("Russian") << 3 << int(PageLoadFailure::ProxyRefused) << -111 << QStringList{"недоступен", "прокси"};
    QTest::newRow("Chinese") << 4 << int(PageLoadFailure::Timeout) << -7 << QStringList{"无法连接更新服务器", "未及时响应"};
}

void TestTarvexMain::serverUnreachableSaysWhyAndHowOn()
{
    QFETCH(int, language);
    QFETCH(int, cause);
    QFETCH(int, code);
    QFETCH(QStringList, words);
    TarvexMain* w = window(QStringLiteral("[Language]: %1\n").arg(language).toUtf8());
    auto* view = new QWidget;
    w->placeWebView(view);
    CServerUnreachable* panel = w->serverUnreachable();
    QVERIFY(panel->isHidden());

    w->show();
    w->slotPageLoadFailed(cause, code, QStringLiteral("net::ERR_SOMETHING"));
    QVERIFY(panel->isVisible());
    // Over the view, which stays shown beneath it (a hidden web view keeps its engine drawing).
    QVERIFY(view->isVisible());
    QCOMPARE(panel->geometry(), view->geometry());
    QVERIFY(panel->parentWidget()->children().indexOf(panel) > panel->parentWidget()->children().indexOf(view));
    const QString shown = panel->title() + "\n" + panel->text() + "\n" +
                          panel->findChild<QPushButton*>("pushButton_retryServer")->text();
    QVERIFY2(shown.contains(QLatin1String("https://127.0.0.1:9/")), qPrintable(shown));
    for (const QString& word : words)
        QVERIFY2(shown.contains(word), qPrintable(shown));

    QSignalSpy load(w, &TarvexMain::emitLoadLink);
    panel->findChild<QPushButton*>("pushButton_retryServer")->click();
    QCOMPARE(load.count(), 1);
    QCOMPARE(load.first().first().toString(), w->domain());
    QVERIFY(!panel->findChild<QPushButton*>("pushButton_retryServer")->isEnabled()); // until this try's outcome
    w->slotPageLoadFailed(cause, code, QString());
    QVERIFY(panel->findChild<QPushButton*>("pushButton_retryServer")->isEnabled());

    panel->findChild<QPushButton*>("pushButton_proxySettings")->click();
    CInternetConnection* proxy = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<CInternetConnection*>(top))
            proxy = dialog;
    }
    QVERIFY(proxy && proxy->isVisible());
    proxy->close();

    w->slotLoadStarted();
    w->slotLoadFinished(true);
    QVERIFY(panel->isHidden());
    QVERIFY(view->isVisible());

    // Said once while the client waits: nothing about the message changes at the next seconds' reports.
    auto* message = w->findChild<QLabel*>("label_shortMsg");
    w->slotHttpConnectionRetry(1);
    const QString waiting = message->text();
    const QString style = message->styleSheet();
    QVERIFY(!style.isEmpty());
    EventCount changes;
    message->installEventFilter(&changes);
    for (int second = 2; second <= 40; ++second)
        w->slotHttpConnectionRetry(second);
    QCOMPARE(message->text(), waiting);
    QCOMPARE(message->styleSheet(), style);
    QCOMPARE(changes.count, 0);
}

// The page's view keeps its place and size while the panel over it and the message line under it come and go:
// each move or resize of the view has the engine lay out and draw the whole page again.
void TestTarvexMain::pageStaysPutWhilePanelAndMessagesComeAndGo()
{
    TarvexMain* w = window();
    auto* view = new QWidget;
    w->placeWebView(view);
    w->resize(1000, 700);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    QCoreApplication::processEvents();
    const QRect place = view->geometry();
    const auto settled = [&](const char* step) {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
        QVERIFY2(view->geometry() == place, step);
    };

    w->slotHttpConnectionRetry(1);
    settled("a message shown");
    w->slotPageLoadFailed(PageLoadFailure::Timeout, 0, QStringLiteral("no answer while loading"));
    QVERIFY(w->serverUnreachable()->isVisible());
    settled("the panel shown");
    w->slotPageLoadFailed(PageLoadFailure::Refused, -102, QString());
    settled("the panel's text changed");
    w->setShortMessage(QString());
    settled("the message cleared");
    w->slotLoadStarted();
    w->slotLoadFinished(true);
    QVERIFY(w->serverUnreachable()->isHidden());
    settled("the panel hidden");
}

// While the server is away the page is not loaded again and again (the engine would draw its error page each
// time): the window only looks, every half minute, and loads the page once the server answers.
void TestTarvexMain::pageComesBackWhenTheServerAnswers()
{
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close();
    QTemporaryDir serverFolder;
    CLocalCertificates certificates(serverFolder.filePath("certs"));
    QVERIFY2(certificates.make(), qPrintable(certificates.errorText()));
    const CLocalCertificates::Files files = certificates.files();
    const QString address = QStringLiteral("https://127.0.0.1:%1/").arg(port);
    TarvexMain* w = window(QStringLiteral("[Language]: 1\n[Settings]: NoProxy\n[Domain]: %1\n[TrustedCa]: %2\n")
                               .arg(address, files.caFile)
                               .toUtf8());
    runEventLoopFor(2 * Timing::ms(Timing::Interval::StartupWork));
    QStringList loads;
    connect(w, &TarvexMain::emitLoadLink, this, [&](const QString& link) { loads << link; });
    w->slotPageLoadFailed(PageLoadFailure::Refused, -102, QString());
    runEventLoopFor(3 * Timing::ms(Timing::Interval::PageRetry));
    QCOMPARE(loads, QStringList{});

    CUpdateServer server;
    QVERIFY(server.start({serverFolder.filePath("data"), files.certificateFile, files.keyFile, port}));
    QTRY_COMPARE_WITH_TIMEOUT(loads, QStringList{address}, 10000);
    w->slotLoadStarted();
    w->slotLoadFinished(true);
    QVERIFY(w->serverUnreachable()->isHidden());
}

void TestTarvexMain::pageChecks_data()
{
    QTest::addColumn<bool>("steady");
    QTest::addColumn<int>("stalls");
    QTest::newRow("steady progress") << true << 0;
    QTest::newRow("stalled") << false << 1;
    QTest::newRow("stalls again and again") << false << 3;
}

void TestTarvexMain::pageChecks()
{
    QFETCH(bool, steady);
    QFETCH(int, stalls);
    TarvexMain* w = window();
    runEventLoopFor(2 * Timing::ms(Timing::Interval::StartupWork)); // the start-up work is done
    QStringList loads;
    connect(w, &TarvexMain::emitLoadLink, this, [&](const QString& link) { loads << link; });
    w->slotLoadStarted();
    const int check = Timing::ms(Timing::Interval::PageCheck);
    if (steady) {
        for (int p = 1; p <= 12; ++p) {
            runEventLoopFor(check);
            w->slotLoadProgress(p);
        }
        runEventLoopFor(3 * check);
        QCOMPARE(loads, QStringList{});
    } else {
        runEventLoopFor(5 * check + check / 2);
        QCOMPARE(loads, QStringList{});
        QTRY_COMPARE(loads, QStringList{w->domain()});
        // A server that never answers: reloaded twice, then told as not answering in time, and reloaded no more
        // until the unreachable server's own retry.
        for (int stall = 2; stall <= stalls; ++stall) {
            w->slotLoadStarted();
            runEventLoopFor(8 * check);
        }
        if (stalls > 1) {
            QCOMPARE(loads, (QStringList{w->domain(), w->domain()}));
            QVERIFY(!w->serverUnreachable()->isHidden());
            QVERIFY2(w->serverUnreachable()->text().contains(QLatin1String("did not answer in time")),
                     qPrintable(w->serverUnreachable()->text()));
        }
    }
}

void TestTarvexMain::logPanelStampsExplainsAndSaves()
{
    TarvexMain* w = window("[Language]: 1\n[Email]: tech@example.org\n[Checksum]: 0123456789abcdef0123456789abcdef\n");
    auto* log = child<QTextBrowser>("textBrowser_log");
    QVERIFY(!log->isVisible());
    w->slotDebug("a line nobody reads");
    w->slotDebug("b_showLog enable 1");
    static const QRegularExpression stamped(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d  b_showLog enable 1$"));
    QVERIFY2(stamped.match(log->toPlainText()).hasMatch(), qPrintable(log->toPlainText()));

    w->show();
    QTest::keySequence(w, QKeySequence::Print);
    QVERIFY(w->logPanelShown());
    QTest::keyClick(w, Qt::Key_F6);
    w->slotDebug("verbose now");
    QVERIFY(log->toPlainText().contains("verbose now"));
    // A document for the page gets its plain words beside it.
    w->slotDebug(R"({"usb":1,"device":{"serial":"0112","firmware":{"update":{"status":"1","progress":"20"}}}})");
    QVERIFY2(log->toPlainText().contains("  = programmer connected; unit 0112; flash asked or under way, 20 %"),
             qPrintable(log->toPlainText()));

    // Saved for support: what the panel shows, without the secrets the program knows, owner-only.
    w->slotDebug(R"({"tarvex":{"signature":"5a5a5a5a"},"login":{"md5password":"abcdef0123"}})");
    QCOMPARE(w->settings()->checksum(), QStringLiteral("0123456789abcdef0123456789abcdef"));
    w->slotDebug(QStringLiteral("login digest in a line: %1").arg(w->settings()->checksum()));
    QTemporaryDir out;
    const QString path = out.filePath("log.txt");
    QVERIFY(w->saveLog(path));
    QFile saved(path);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(saved.readAll());
    QVERIFY(text.contains("verbose now"));
    for (const char* secret : {"5a5a5a5a", "abcdef0123", "0123456789abcdef0123456789abcdef"})
        QVERIFY2(!text.contains(QLatin1String(secret)), qPrintable(text));
    QCOMPARE(saved.permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
    QVERIFY(!w->saveLog(out.filePath("no/such/folder/log.txt")));

    QTest::keySequence(w, QKeySequence::Cut);
    QVERIFY(log->toPlainText().isEmpty());
    QTest::keySequence(w, QKeySequence::Print);
    QVERIFY(!w->logPanelShown());
    w->slotDebug("hidden again");
    QVERIFY(log->toPlainText().isEmpty());
}

void TestTarvexMain::languageImages_data()
{
    QTest::addColumn<int>("language");
    QTest::newRow("English") << 1;
    QTest::newRow("French") << 2;
    QTest::newRow("Russian") << 3;
    QTest::newRow("Chinese") << 4;
}

void TestTarvexMain::languageImages()
{
    QFETCH(int, language);
    TarvexMain* w = window();
    QSignalSpy broadcast(w, &TarvexMain::emitSetLanguage);
    w->slotSetLang(language);
    QCOMPARE(broadcast.count(), 1);
    QCOMPARE(broadcast.first().first().toInt(), language);
    const CLanguage::ButtonImages images = CLanguage::buttonImages(language);
    const QList<std::pair<const char*, QString>> buttons = {{"pushButton_flash", images.flash},
                                                            {"pushButton_quit", images.quit},
                                                            {"pushButton_options", images.options},
                                                            {"pushButton_switchMode", images.switchMode}};
    for (const auto& [name, image] : buttons) {
        auto* button = child<QPushButton>(name);
        if (language == 4) {
            // No image in Chinese: the button says what it is instead of showing nothing.
            QVERIFY(button->icon().isNull());
            QVERIFY2(!button->text().isEmpty(), name);
        } else {
            QVERIFY(button->text().isEmpty());
            QVERIFY2(!QPixmap(image).isNull(), qPrintable(image));
            QCOMPARE(iconImage(button), fileImage(image));
        }
    }
    if (language == 2) {
        // The French Quit image with the English others.
        QCOMPARE(iconImage(child<QPushButton>("pushButton_quit")), fileImage(":/images/French/Quit_Fr.png"));
        QCOMPARE(iconImage(child<QPushButton>("pushButton_flash")), fileImage(":/images/English/Flash.png"));
    }
    // Saved at once.
    CLoadFile saved;
    saved.initialise(m_folder->path());
    saved.load();
    QCOMPARE(int(saved.language()), language);
}

void TestTarvexMain::languageAtStart_data()
{
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<int>("language");
    QTest::addColumn<QString>("notFound");
    QTest::newRow("French") << QByteArray("[Language]: 2\n") << 2 << " Dispositif Non Trouvé";
    QTest::newRow("5 starts in English") << QByteArray("[Language]: 5\n") << 1 << " Device Not Found";
    QTest::newRow("no language stored: Chinese") << QByteArray() << 4 << QString();
}

void TestTarvexMain::languageAtStart()
{
    QFETCH(QByteArray, settings);
    QFETCH(int, language);
    QFETCH(QString, notFound);
    TarvexMain* w = window(settings);
    QCOMPARE(w->language(), language);
    CLoadFile saved;
    saved.initialise(m_folder->path());
    saved.load();
    QCOMPARE(int(saved.language()), language); // written back with the language in use
    QSignalSpy answer(w, &TarvexMain::emitIsLang);
    w->slotGetLang();
    QCOMPARE(answer.first().first().toInt(), language);
    w->slotUsbError(1);
    if (!notFound.isEmpty())
        QCOMPARE(text("label_usbDevice"), notFound);
}

// No settings file yet: the system's language when it is one of the four, else Chinese; a stored language
// always wins.
void TestTarvexMain::firstRunSpeaksTheLocale_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QByteArray>("settings"); // empty: no settings file
    QTest::addColumn<int>("language");
    QTest::newRow("English") << "en_GB" << QByteArray() << 1;
    QTest::newRow("French (Canada)") << "fr_CA" << QByteArray() << 2;
    QTest::newRow("Russian") << "ru_RU" << QByteArray() << 3;
    QTest::newRow("Chinese") << "zh_TW" << QByteArray() << 4;
    QTest::newRow("German: Chinese") << "de_DE" << QByteArray() << 4;
    QTest::newRow("C: Chinese") << "C" << QByteArray() << 4;
    QTest::newRow("stored English in a French locale") << "fr_FR" << QByteArray("[Language]: 1\n") << 1;
    QTest::newRow("file without a language in an English locale") << "en_US" << QByteArray("[Device]: virtual\n") << 4;
}

void TestTarvexMain::firstRunSpeaksTheLocale()
{
    QFETCH(QString, locale);
    QFETCH(QByteArray, settings);
    QFETCH(int, language);
    const QLocale before;
    QLocale::setDefault(QLocale(locale));
    const QString path = m_folder->filePath("configTarvex");
    QFile::remove(path);
    if (!settings.isEmpty()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(settings);
    }
    m_window = std::make_unique<TarvexMain>(m_device.get(), true, m_folder->path());
    QLocale::setDefault(before);
    QCOMPARE(m_window->language(), language);
    CLoadFile saved;
    saved.initialise(m_folder->path());
    saved.load();
    QCOMPARE(int(saved.language()), language);
}

void TestTarvexMain::menus()
{
    TarvexMain* w = window();
    QStringList titles;
    for (QAction* a : w->menuBar()->actions())
        titles << a->text();
    QCOMPARE(titles, (QStringList{"&File", "&Tools", "&Configuration", "&Help"}));
    QMenu* tools = w->menuBar()->actions().at(1)->menu();
    QMenu* language = tools->actions().first()->menu();
    QVERIFY(language);
    QStringList languages;
    for (QAction* a : language->actions())
        languages << a->text();
    QCOMPARE(languages, (QStringList{"中文", "English"})); // French and Russian come from the page
    QVERIFY(language->actions().last()->isChecked());

    QMenu* configuration = w->menuBar()->actions().at(2)->menu();
    QStringList entries;
    for (QAction* a : configuration->actions())
        entries << (a->isSeparator() ? QStringLiteral("-") : a->text());
    QCOMPARE(entries, (QStringList{"Proxy Server Settings", "-", "Unit Options", "-", "Special Unit"}));
    QVERIFY(!configuration->actions().at(2)->isEnabled()); // unit options: remote-starter mode only
    QCOMPARE(configuration->actions().at(2)->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_O));
    QVERIFY(configuration->actions().at(4)->isCheckable());

    QMenu* help = w->menuBar()->actions().at(3)->menu();
    entries.clear();
    for (QAction* a : help->actions())
        entries << (a->isSeparator() ? QStringLiteral("-") : a->text());
    QCOMPARE(entries, (QStringList{"Visit Website", "Software Updates", "-", "Tarvex Firmware Update",
                                   "Cancel Tarvex Update", "-", "About"}));
    QVERIFY(!help->actions().at(4)->isEnabled());
    QSignalSpy open(w, &TarvexMain::emitOpenUrl);
    help->actions().first()->trigger();
    QCOMPARE(open.first().first().toString(), QString::fromLatin1(TarvexMain::MakerSite));
}

void TestTarvexMain::optionsOnlyForARemoteStarterUnit_data()
{
    QTest::addColumn<bool>("unit");
    QTest::addColumn<bool>("remoteStarter");
    QTest::addColumn<bool>("flashing");
    QTest::addColumn<bool>("opens");
    QTest::newRow("remote-starter unit") << true << true << false << true;
    QTest::newRow("no unit") << false << true << false << false;
    QTest::newRow("bypass mode") << true << false << false << false;
    QTest::newRow("while flashing") << true << true << true << false;
}

void TestTarvexMain::optionsOnlyForARemoteStarterUnit()
{
    QFETCH(bool, unit);
    QFETCH(bool, remoteStarter);
    QFETCH(bool, flashing);
    QFETCH(bool, opens);
    TarvexMain* w = window();
    w->slotFluInfo(report(true, false, 4, remoteStarter));
    if (unit)
        w->slotFluInfo(report(true, true, 4, remoteStarter));
    w->setFlashing(flashing);
    QSignalSpy options(w, &TarvexMain::emitOpenRemoteStarterOptions);
    QTest::mouseClick(child<QPushButton>("pushButton_options"), Qt::LeftButton);
    QCOMPARE(options.count(), opens ? 1 : 0);
    // In bypass mode the button and the menu entry are shown unavailable, and say why.
    auto* button = child<QPushButton>("pushButton_options");
    QCOMPARE(button->isEnabled(), remoteStarter);
    QCOMPARE(button->toolTip().isEmpty(), remoteStarter);
    if (!remoteStarter)
        QVERIFY(button->toolTip().contains(QLatin1String("remote-starter mode")));
}

// With no programmer there is no mode to switch: the control is unavailable and says why, and the page is told
// the mode as it is.
void TestTarvexMain::modeSwitchNeedsAProgrammer()
{
    TarvexMain* w = window();
    auto* toggle = child<QPushButton>("pushButton_switchMode");
    QVERIFY(!toggle->isEnabled());
    QVERIFY(toggle->toolTip().contains(QLatin1String("programmer")));
    QSignalSpy mode(w, &TarvexMain::emitIsBypassMode);
    m_vp->tarvex().clearTransferLog();
    w->slotSwitchMode();
    QVERIFY(!w->rsMode());
    QVERIFY(!w->modeSwitchPending());
    QVERIFY(relayValues(*m_vp).isEmpty());
    QCOMPARE(mode.count(), 1);
    QCOMPARE(mode.first().first().toInt(), 0);
    w->slotFluInfo(report(true, false));
    QVERIFY(toggle->isEnabled());
    QVERIFY(toggle->toolTip().isEmpty());
}

// The updater mode from the Help menu: nothing on the wire for the programmer that has none; the enter
// request, or the mode read and (only in the updater) the leave request, for the other two.
void TestTarvexMain::programmerUpdater_data()
{
    QTest::addColumn<int>("productId");
    QTest::addColumn<bool>("enter");
    QTest::addColumn<bool>("inUpdater");
    QTest::addColumn<QStringList>("wire");
    QTest::addColumn<QList<int>>("boot");
    QTest::addColumn<bool>("cancelEnabled");
    QTest::addColumn<bool>("badVersion");

    QTest::newRow("0x4601 enter") << 0x4601 << true << false << QStringList() << QList<int>() << false << true;
    QTest::newRow("0x4601 cancel") << 0x4601 << false << false << QStringList() << QList<int>() << false << true;
    QTest::newRow("0x4605 enter") << 0x4605 << true << false << QStringList{"40 6 0e01 0000 0"} << QList<int>{1} << true << false;
    QTest::newRow("0x4606 cancel in the updater")
        << 0x4606 << false << true << QStringList{"c0 18 0001 0000 1", "40 6 ff01 0000 0"} << QList<int>{0} << false << false;
    QTest::newRow("0x4605 cancel, not in the updater")
        << 0x4605 << false << false << QStringList{"c0 18 0001 0000 1"} << QList<int>{0} << false << false;
}

void TestTarvexMain::programmerUpdater()
{
    QFETCH(int, productId);
    QFETCH(bool, enter);
    QFETCH(bool, inUpdater);
    QFETCH(QStringList, wire);
    QFETCH(QList<int>, boot);
    QFETCH(bool, cancelEnabled);
    QFETCH(bool, badVersion);
    m_vp.reset(); // the old one uninstalls itself as it goes
    m_vp = std::make_unique<VirtualProgrammer>(quint16(productId));
    if (inUpdater)
        m_vp->tarvex().control({EnterUpdaterMode.requestType, EnterUpdaterMode.request, EnterUpdaterMode.value, 0, 0},
                               QByteArray());
    TarvexMain* w = window();
    runEventLoopFor(2 * Timing::ms(Timing::Interval::StartupWork)); // the start-up work done
    QSignalSpy timer(w, &TarvexMain::emitSetTimer1);
    QSignalSpy bootSpy(w, &TarvexMain::emitIsBootEnable);
    QSignalSpy bad(w, &TarvexMain::emitIsBadVersion);
    m_vp->tarvex().clearTransferLog();

    CLanguage english;
    english.setLanguage(1);
    QAction* cancel = action(english.menuCancelTarvexUpdate());
    QVERIFY(cancel && action(english.menuTarvexFirmwareUpdate()));
    // The cancel item is enabled only once the updater runs; the page asks for the cancel directly. From the
    // menu the technician is asked first, and nothing reaches the programmer before the answer.
    if (enter) {
        action(english.menuTarvexFirmwareUpdate())->trigger();
        auto* ask = w->findChild<QMessageBox*>(QStringLiteral("messageBox_programmerUpdate"));
        QVERIFY(ask);
        QVERIFY(ask->text().contains(QLatin1String("update mode")));
        runEventLoopFor(50);
        QVERIFY(m_vp->log().isEmpty());
        ask->button(QMessageBox::Yes)->click();
    } else {
        w->slotCancelTarvexFirmware();
    }
    QVERIFY(QTest::qWaitFor([&] { return timer.size() == 2; }, 5000));

    QCOMPARE(m_vp->log(), wire);
    QList<int> bootValues;
    for (const auto& args : bootSpy)
        bootValues << args.first().toInt();
    QCOMPARE(bootValues, boot);
    QCOMPARE(bad.size(), badVersion ? 1 : 0);
    if (badVersion)
        QCOMPARE(bad.first().first().toInt(), 1);
    QCOMPARE(cancel->isEnabled(), cancelEnabled);
    QCOMPARE(timer.at(0).at(0).toBool(), false);
    QCOMPARE(timer.at(1).at(0).toBool(), true);
    // The updater mode shows in the title until it is left.
    QCOMPARE(w->windowTitle().contains(QLatin1String("update mode")), enter && boot == QList<int>{1});
}

// Help > Tarvex firmware update answered No: nothing reaches the programmer; answered Yes, it enters the
// updater mode, which the title shows until Cancel Tarvex update brings the programmer back.
void TestTarvexMain::programmerUpdateAsksFirst()
{
    TarvexMain* w = window();
    runEventLoopFor(2 * Timing::ms(Timing::Interval::StartupWork));
    m_vp->tarvex().clearTransferLog();
    QSignalSpy boot(w, &TarvexMain::emitIsBootEnable);
    CLanguage english;
    english.setLanguage(1);
    auto ask = [w] { return w->findChild<QMessageBox*>(QStringLiteral("messageBox_programmerUpdate")); };
    action(english.menuTarvexFirmwareUpdate())->trigger();
    QVERIFY(ask());
    ask()->button(QMessageBox::No)->click();
    runEventLoopFor(100);
    QVERIFY(m_vp->log().isEmpty());
    QVERIFY(boot.isEmpty());
    QVERIFY(!w->windowTitle().contains(QLatin1String("update mode")));

    QTRY_VERIFY(!ask());
    action(english.menuTarvexFirmwareUpdate())->trigger();
    ask()->button(QMessageBox::Yes)->click();
    QTRY_COMPARE(boot.count(), 1);
    QVERIFY(w->windowTitle().contains(QLatin1String("programmer in update mode")));
    action(english.menuCancelTarvexUpdate())->trigger();
    QTRY_COMPARE(boot.count(), 2);
    QCOMPARE(boot.last().first().toInt(), 0);
    QVERIFY(!w->windowTitle().contains(QLatin1String("update mode")));
}

// After the last record the unit must come out: the warning blinks until the report says it is gone. In
// Russian the window shows no warning and leaves the message as it was.
void TestTarvexMain::unplugWarningAfterTheLastRecord_data()
{
    QTest::addColumn<int>("language");
    QTest::addColumn<bool>("warns");
    QTest::newRow("English") << 1 << true;
    QTest::newRow("Russian") << 3 << false;
}

void TestTarvexMain::unplugWarningAfterTheLastRecord()
{
    QFETCH(int, language);
    QFETCH(bool, warns);
    // A server that refuses at once: a client still trying one would write its own messages over the warning.
    TarvexMain* w = window(QStringLiteral("[Language]: %1\n[Domain]: https://127.0.0.1:9/\n").arg(language).toUtf8());
    w->slotFluInfo(report(true, false));
    w->slotFluInfo(report(true, true));
    // A flash comes after the unit is identified, which clears the message: not in the middle of the warning.
    QTRY_VERIFY_WITH_TIMEOUT(w->unitIdentified(), 10000);
    w->setShortMessage(QStringLiteral("before"));
    auto* message = child<QLabel>("label_shortMsg");
    auto* bar = child<QProgressBar>("progressBar");

    w->slotProcessData(100, 100);
    QVERIFY(bar->styleSheet().contains("#4D90FE"));
    QCOMPARE(message->text(), warns ? QStringLiteral(" ") : QStringLiteral(" before"));
    const int blink = Timing::ms(Timing::Interval::UnplugBlink);
    runEventLoopFor(Timing::ms(Timing::Interval::UnplugWarningDelay) + blink / 2);
    CLanguage english;
    english.setLanguage(1);
    if (!warns) {
        // (The HTTP client, with no server here, may write its own message meanwhile.)
        for (int i = 0; i < 8; ++i) {
            QVERIFY(!message->text().contains(QLatin1String("***")));
            QVERIFY(!message->isHidden());
            runEventLoopFor(blink / 2);
        }
        return;
    }
    QCOMPARE(message->text().trimmed(), english.msgFlashCompletedUnplug());
    int changes = 0;
    bool shown = !message->isHidden();
    for (int i = 0; i < 8; ++i) {
        runEventLoopFor(blink / 2);
        if (shown != !message->isHidden()) {
            shown = !shown;
            ++changes;
            QCOMPARE(bar->isHidden(), shown);
        }
    }
    QVERIFY(changes >= 2);

    // Out comes the unit: the message stays, the bar goes, and the blinking ends.
    w->slotFluInfo(report(true, false));
    runEventLoopFor(2 * blink);
    for (int i = 0; i < 4; ++i) {
        QVERIFY(!message->isHidden());
        QVERIFY(bar->isHidden());
        QCOMPARE(bar->value(), 0);
        runEventLoopFor(blink / 2);
    }
}

// Progress reaches the page at 1 %, 2 % and every fifth, once each per flash, whatever steps the engine takes.
void TestTarvexMain::progressReportedOncePerStep()
{
    TarvexMain* w = window();
    QSignalSpy events(w, &TarvexMain::emitIsJsonOut);
    auto sent = [&] {
        QList<int> values;
        for (const auto& args : events) {
            const SJsonData data = args.first().value<SJsonData>();
            if (data.event == 6)
                values << data.progress;
        }
        events.clear();
        return values;
    };
    // Steps of 12 records out of 1250, then the same flash again: a new session starts from nothing.
    for (int session = 0; session < 2; ++session) {
        for (uint done = 12; done < 1250; done += 12)
            w->slotProcessData(done, 1250);
        w->slotProcessData(1250, 1250);
        QCOMPARE(sent(), (QList<int>{1, 2, 20, 40, 60, 80, 100}));
    }
    // Coarse steps skip what they jump over; a repeated or smaller figure sends nothing.
    for (uint done : {30u, 40u, 40u, 20u, 45u, 99u, 100u})
        w->slotProcessData(done, 100);
    QCOMPARE(sent(), (QList<int>{40, 100}));
    w->slotProcessData(5, 0);
    QCOMPARE(sent(), QList<int>());
}

// The page's options request reads the unit with the dialog that fits it: the bypass dialog (the options
// block at 0x1F0) for a bypass unit and for a remote starter with an antenna or GPS model, the remote-starter
// dialog (the whole memory) for other remote starters. Polling pauses for the read.
void TestTarvexMain::pageOptionRequestGoesToTheUnitsDialog_data()
{
    QTest::addColumn<bool>("remoteStarter");
    QTest::addColumn<QByteArray>("description");
    QTest::addColumn<bool>("bypassDialog");
    QTest::newRow("bypass unit") << false << QByteArray("Virtual bypass unit VB-2") << true;
    QTest::newRow("remote starter with GPS") << true << QByteArray("Virtual GPS starter") << true;
    QTest::newRow("remote starter with ANT") << true << QByteArray("Starter ANT-2") << true;
    QTest::newRow("remote starter") << true << QByteArray("Virtual starter RS-1") << false;
}

void TestTarvexMain::pageOptionRequestGoesToTheUnitsDialog()
{
    QFETCH(bool, remoteStarter);
    QFETCH(QByteArray, description);
    QFETCH(bool, bypassDialog);
    m_vp->tarvex().plugUnit(describedIdentity(description));
    TarvexMain* w = windowWithUnit(remoteStarter);
    QTRY_VERIFY(w->unitIdentified());
    QCOMPARE(w->rsMode(), remoteStarter);
    m_vp->tarvex().clearTransferLog();
    QSignalSpy timer(w, &TarvexMain::emitSetTimer1);
    QSignalSpy options(w, &TarvexMain::emitIsOptions);

    SJsonData request;
    request.request = 7;
    request.optionsStatus = 1;
    w->slotIsJsonIn(request);
    QVERIFY(QTest::qWaitFor([&] { return !options.isEmpty(); }, 10000));
    QCOMPARE(timer.first().first().toBool(), false);
    const int shortReads = m_vp->count(UnitReadBytes.request, UnitReadBytes.requestType);
    const int blockReads = m_vp->count(UnitReadBlock.request, UnitReadBlock.requestType);
    QCOMPARE(shortReads, bypassDialog ? 1 : 0);
    QCOMPARE(blockReads, bypassDialog ? 0 : 1);
    if (bypassDialog) {
        for (const auto& t : m_vp->tarvex().transferLog()) {
            if (t.setup.request == UnitReadBytes.request)
                QCOMPARE(t.setup.index, quint16(0x1F0));
        }
        // 64 entries of 0 or 1.
        QCOMPARE(options.first().first().toString().count(QLatin1String(", ")), 64);
    }
}

// During a flash the page's option requests change nothing and reach nothing.
void TestTarvexMain::pageWritesBackWhatItReadUnchanged_data()
{
    QTest::addColumn<QByteArray>("description");
    QTest::addColumn<int>("type"); // the remote starter's unit type (hardware byte, identifier high byte)
    QTest::newRow("ANT/GPS") << QByteArray("Starter ANT-2") << 16;
    QTest::newRow("remote starter, extended 50") << QByteArray("Virtual starter RS-1") << 50;
    QTest::newRow("remote starter, extended 64") << QByteArray("Virtual starter RS-1") << 64;
    QTest::newRow("remote starter, extended 80") << QByteArray("Virtual starter RS-1") << 80;
}

// The page reads the options and sends back exactly the text it read: the unit's memory stays byte for byte
// as it was, twice over.
void TestTarvexMain::pageWritesBackWhatItReadUnchanged()
{
    QFETCH(QByteArray, description);
    QFETCH(int, type);
    QByteArray identity = describedIdentity(description);
    identity[IdentityHardware] = char(type >> 8);
    identity[IdentityWordHigh] = char(type & 0xFF);
    m_vp->tarvex().plugUnit(identity);
    // Every byte a pattern, and at 0x200 an extended settings block (counts 9, 9 and 9), stored enciphered.
    QByteArray plain(CVirtualTarvex::DefaultMemorySize, '\0');
    for (int i = 0; i < plain.size(); ++i)
        plain[i] = char((i * 7 + 3) & 0xFF);
    plain[0x200] = plain[0x200 + 30] = plain[0x200 + 60] = char(9);
    CEepromEncryption cipher(int(plain.size() / 256));
    QVERIFY(cipher.setWords(plain));
    cipher.encryptBlocks();
    QByteArray memory;
    QVERIFY(cipher.getBytes(memory, int(plain.size())));
    m_vp->tarvex().setMemory(memory);

    TarvexMain* w = windowWithUnit(true);
    QTRY_VERIFY(w->unitIdentified());
    QSignalSpy options(w, &TarvexMain::emitIsOptions);
    QSignalSpy savedAnt(w->optionsDialog(), &COptions::emitSaveOptionsFinished);
    QSignalSpy savedRs(w->remoteStarterDialog(), &CRemoteStarterOptions::emitSaveOptionsFinished);
    for (int round = 1; round <= 2; ++round) {
        SJsonData request;
        request.request = 7;
        request.optionsStatus = 1;
        w->slotIsJsonIn(request);
        QVERIFY2(QTest::qWaitFor([&] { return options.count() == round; }, 10000), qPrintable(QStringLiteral("round %1").arg(round)));
        w->slotSetOptions(options.last().first().toString());
        QVERIFY(QTest::qWaitFor([&] { return savedAnt.count() + savedRs.count() == round; }, 20000));
        QVERIFY(m_vp->tarvex().memory() == memory);
        // The write's own end (the unit's confirmation) comes a moment after the save is reported.
        runEventLoopFor(2 * Timing::ms(Timing::Interval::WriteFinishWait));
    }
}

void TestTarvexMain::pageRequestsIgnoredWhileFlashing()
{
    TarvexMain* w = window();
    runEventLoopFor(2 * Timing::ms(Timing::Interval::StartupWork));
    w->slotFluInfo(report(true, false));
    w->slotFluInfo(report(true, true));
    QTRY_VERIFY(w->unitIdentified());
    w->setFlashing(true);
    m_vp->tarvex().clearTransferLog();
    QSignalSpy timer(w, &TarvexMain::emitSetTimer1);
    QSignalSpy options(w, &TarvexMain::emitIsOptions);
    SJsonData request;
    request.request = 7;
    w->slotIsJsonIn(request);
    w->slotSetOptions(QString(64, QLatin1Char('0')));
    w->slotRequestLastSaved();
    runEventLoopFor(200);
    QVERIFY(m_vp->log().isEmpty());
    QVERIFY(timer.isEmpty());
    QVERIFY(options.isEmpty());
    QVERIFY(!w->optionsForPage());
    w->setFlashing(false);
}

void TestTarvexMain::smallPageRequests()
{
    TarvexMain* w = window();
    runEventLoopFor(2 * Timing::ms(Timing::Interval::StartupWork));
    w->slotFluInfo(report(true, false));
    w->slotFluInfo(report(true, true));
    QTRY_VERIFY(w->unitIdentified());

    // The mode asked for when it is the mode already: nothing goes to the relays.
    m_vp->tarvex().clearTransferLog();
    w->slotSetBypassMode(0);
    runEventLoopFor(50);
    QVERIFY(relayValues(*m_vp).isEmpty());
    w->slotSetBypassMode(1);
    QTRY_VERIFY(w->rsMode());
    QVERIFY(!relayValues(*m_vp).isEmpty());
    // The unit's power back after the switch: a read while it is off finds no identity and is tried again.
    QTRY_VERIFY(!w->modeSwitchPending());

    // Request 1 makes the next report read the unit's identity again.
    const int reads = m_vp->count(ReadUnitIdentity.request);
    w->slotFluInfo(report(true, true, 4, true));
    QCOMPARE(m_vp->count(ReadUnitIdentity.request), reads);
    w->slotJavaBridgeRequest(1);
    w->slotJavaBridgeRequest(2);
    w->slotFluInfo(report(true, true, 4, true));
    QTRY_COMPARE(m_vp->count(ReadUnitIdentity.request), reads + 1);

    QSignalSpy version(w, &TarvexMain::emitIsFirmwareVersion);
    w->slotGetFirmwareVersion();
    QCOMPARE(version.size(), 1);
    QCOMPARE(version.first().first().toString(), w->selectedVersion());
}

// Tools > History shows the session's journal; a journal that cannot be opened is said above the page.
void TestTarvexMain::historyShowsTheJournal()
{
    TarvexMain* w = window();
    QTRY_VERIFY(w->session()->journal()->isOpen());
    QVERIFY(child<QFrame>("frame_journal")->isHidden());
    CFlashJournal::Entry entry;
    entry.unitSerial = QStringLiteral("0123456789abcdef");
    entry.toVersion = QStringLiteral("1.08");
    const qint64 id = w->session()->journal()->begin(entry);
    QVERIFY(id > 0);
    w->session()->journal()->end(id, CFlashJournal::Outcome::Failed, 17, 3, 96);
    QAction* history = action(windowText(MenuHistory, 1));
    QVERIFY(history && history->isEnabled());
    history->trigger();
    auto* dialog = m_window->findChild<CHistoryDialog*>();
    QVERIFY(dialog && dialog->isVisible());
    QTRY_COMPARE(dialog->findChild<QTableWidget*>(QStringLiteral("table_history"))->rowCount(), 1);
    history->trigger(); // the same dialog again
    QCOMPARE(m_window->findChildren<CHistoryDialog*>().size(), 1);

    m_window.reset();
    // Where the journal's file is, a folder: nothing can be written there, whoever runs this.
    QFile::remove(CFlashJournal::fileName(m_folder->path()));
    QVERIFY(QDir().mkpath(CFlashJournal::fileName(m_folder->path())));
    w = window();
    QTRY_COMPARE(w->session()->journal()->state(), CJournalThread::State::Closed);
    QTRY_VERIFY(!child<QFrame>("frame_journal")->isHidden());
    QVERIFY(child<QLabel>("label_journal")->text().contains(QLatin1String("journal")));
}

void TestTarvexMain::unfinishedFlashOfAUnitIsTold_data()
{
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QString>("bench");
    QTest::addColumn<bool>("told");
    const QString here = QSysInfo::machineHostName();
    QTest::newRow("interrupted here") << int(CFlashJournal::Outcome::Interrupted) << here << true;
    QTest::newRow("failed on another bench") << int(CFlashJournal::Outcome::Failed) << "bench-9" << true;
    QTest::newRow("pulled out on another bench") << int(CFlashJournal::Outcome::PulledOut) << "bench-9" << true;
    QTest::newRow("finished on another bench") << int(CFlashJournal::Outcome::Finished) << "bench-9" << false;
    // A failure here is the failure banner's, kept by the flash itself.
    QTest::newRow("failed here") << int(CFlashJournal::Outcome::Failed) << here << false;
}

// A unit whose last flash did not finish, as the journal has it, is named when it comes back.
void TestTarvexMain::unfinishedFlashOfAUnitIsTold()
{
    QFETCH(int, outcome);
    QFETCH(QString, bench);
    QFETCH(bool, told);
    TarvexMain* w = windowWithUnit(false);
    QTRY_VERIFY(w->unitIdentified());
    const QString serial = w->unitIdText();
    CFlashJournal::Entry entry;
    entry.unitSerial = serial;
    entry.toVersion = QStringLiteral("1.08");
    QVERIFY(w->session()->journal()->begin(entry) > 0);
    QVERIFY(journalSettled(w->session()->journal()));
    {
        // What another bench or an earlier run left: written as they would have.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("other"));
        db.setDatabaseName(CFlashJournal::fileName(m_folder->path()));
        QVERIFY(db.open());
        QSqlQuery query(db);
        query.prepare(QStringLiteral("UPDATE entries SET outcome = ?, bench = ? WHERE unit_serial = ?"));
        query.addBindValue(outcome);
        query.addBindValue(bench);
        query.addBindValue(serial);
        QVERIFY2(query.exec(), qPrintable(query.lastError().text()));
        QCOMPARE(query.numRowsAffected(), 1);
    }
    QSqlDatabase::removeDatabase(QStringLiteral("other"));

    w->slotFluInfo(report(true, false));
    w->slotFluInfo(report(true, true));
    QTRY_VERIFY(w->unitIdentified());
    QVERIFY(journalSettled(w->session()->journal())); // the unit's latest entry is read, and told or not
    auto* banner = child<QFrame>("frame_journal");
    QCOMPARE(!banner->isHidden(), told);
    if (told)
        QVERIFY(child<QLabel>("label_journal")->text().contains(serial));
}

QTEST_MAIN(TestTarvexMain)
#include "testTarvexMain.moc"
