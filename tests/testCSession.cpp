// The session without a window, on the virtual programmer: when the page hears of a unit (only one identified
// from its own identity block, only while it is still there), what it hears when the programmer or the unit
// goes, and the firmware the page chooses: a digest that cannot name a file, a version no unit can take, and
// requests that come while a flash runs.
#include "CDeviceThread.h"
#include "CFirmwareFetch.h"
#include "CFlashControl.h"
#include "CFlashJournal.h"
#include "CFlashSession.h"
#include "CFlashingUnit.h"
#include "CJournalRecorder.h"
#include "JournalWaits.h"
#include "CManageEeprom.h"
#include "CMyHttp.h"
#include "CSampleData.h"
#include "CServerRequests.h"
#include "CSession.h"
#include "CUnitConfiguration.h"
#include "CUnitLink.h"
#include "CUnitPresence.h"
#include "PageEvents.h"
#include "TarvexRequests.h"
#include "TestSupport.h"
#include "Timing.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Tarvex;

namespace {

// A report of the detection poll. `programmer`: the programmer answered its info read.
STarvexUpdaterInfo report(bool unit, bool programmer = true)
{
    STarvexUpdaterInfo info;
    info.infoByte = 4;
    info.firmwareText = QStringLiteral("3.05");
    info.serialText = QStringLiteral("0a1b045ce107d28d");
    info.unitStatusBit0 = unit;
    info.unitConnected = unit;
    info.infoResult = programmer ? 8 : -1;
    return info;
}

// The sample unit's identity block, its identity erased (the unit answers, but with nothing that identifies it).
QByteArray blockWithoutIdentity()
{
    QByteArray block = CVirtualTarvex::sampleIdentityBlock();
    block[0] = block[1] = '\0';
    return block;
}

CSampleData::Firmware firmware(const QString& version, quint32 seed = 0x210)
{
    return CSampleData::makeFirmware(QStringLiteral("R") + version, version, 120, '|', false, seed);
}

// The remote service's configuration image, as it hands it over.
QString flashData(const CSampleData::Firmware& file)
{
    return QStringLiteral("[<flashdata>;<%1>;<%2>;<%3>]").arg(file.version, file.md5, QString::fromLatin1(file.body));
}

// What the page is told, in order, one short line each: "event 6 0", "error 34", "status 0", "plugged 1",
// "update 1 0", "info <code> '<version>' '<serial>'".
class PageLog : public QObject
{
public:
    explicit PageLog(CSession& session)
    {
        auto json = [this](const SJsonData& data) {
            lines << (data.event == PageEvents::Error ? QStringLiteral("error %1").arg(data.errorCode)
                                                      : QStringLiteral("event %1 %2").arg(data.event).arg(data.progress));
        };
        CUnitPresence* presence = session.presence();
        connect(presence, &CUnitPresence::pageJson, this, json);
        connect(session.control(), &CFlashControl::pageJson, this, json);
        // The document is the presence's own, rewritten at the next change: read at once.
        connect(presence, &CUnitPresence::frontEndInfo, this, [this](const SExeFrontEndInfo* info) {
            lines << QStringLiteral("info %1 '%2' '%3'").arg(info->code).arg(info->version, info->serial);
        });
        connect(presence, &CUnitPresence::usbPlugged, this, [this](int on) { lines << QStringLiteral("plugged %1").arg(on); });
        connect(presence, &CUnitPresence::updateStatus, this,
                [this](int kind, int value) { lines << QStringLiteral("update %1 %2").arg(kind).arg(value); });
        connect(session.control(), &CFlashControl::status, this, [this](int s) { lines << QStringLiteral("status %1").arg(s); });
    }

    // The unit's identity was given to the page.
    bool heardOfAUnit() const
    {
        for (const QString& line : lines) {
            if (line.startsWith(QLatin1String("info ")) &&
                line.section(QLatin1Char(' '), 1, 1).toUInt() & SExeFrontEndInfo::VersionValid)
                return true;
        }
        return false;
    }
    QStringList only(const QString& prefix) const { return lines.filter(QRegularExpression(QLatin1Char('^') + prefix)); }

    QStringList lines;
};

// The empty front-end document: no version, no serial.
const QString kNoUnitInfo = QStringLiteral("info %1 '' ''").arg(SExeFrontEndInfo::SerialValid | SExeFrontEndInfo::SignatureValid);

} // namespace

class TestCSession : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void unitWithoutIdentityNeverIdentified_data();
    void unitWithoutIdentityNeverIdentified();
    void unitGoneBeforeItsIdentityAnswers();
    void programmerLossToldOnce();
    void pageWhenTheUnitLeaves_data();
    void pageWhenTheUnitLeaves();

    void digestRefused_data();
    void digestRefused();
    void versionRefusedBeforeWriting_data();
    void versionRefusedBeforeWriting();
    void requestsWhileFlashing_data();
    void requestsWhileFlashing();

    void jobsJournaled_data();
    void jobsJournaled();

private:
    CSession& session();

    std::unique_ptr<ScaledTime> m_time;
    std::unique_ptr<VirtualProgrammer> m_vp;
    std::unique_ptr<CDeviceThread> m_device;
    std::unique_ptr<QTemporaryDir> m_folder;
    std::unique_ptr<CSession> m_session;
};

void TestCSession::init()
{
    m_time = std::make_unique<ScaledTime>(0.02);
    m_vp = std::make_unique<VirtualProgrammer>();
    m_device = std::make_unique<CDeviceThread>();
    m_folder = std::make_unique<QTemporaryDir>();
}

void TestCSession::cleanup()
{
    m_session.reset();
    m_device.reset();
    m_vp.reset();
    m_folder.reset();
    m_time.reset();
}

CSession& TestCSession::session()
{
    // A local port where nothing answers: nothing here may reach the maker's server.
    QFile file(m_folder->filePath(QStringLiteral("configTarvex")));
    file.open(QIODevice::WriteOnly);
    file.write("[Language]: 1\n[Domain]: https://127.0.0.1:9/\n");
    file.close();
    m_session = std::make_unique<CSession>(m_device.get(), m_folder->path());
    return *m_session;
}

// ---- The unit in front of the programmer --------------------------------------------------------------------

void TestCSession::unitWithoutIdentityNeverIdentified_data()
{
    QTest::addColumn<QString>("why");
    QTest::newRow("no unit answers the read") << "unplugged";
    QTest::newRow("block carries no identity") << "no identity";
    QTest::newRow("read refused") << "stall";
}

// A report shows a unit, but its identity cannot be read: it is read again and again, the page hears of no unit
// meanwhile, and once a read finds the identity the unit is identified without another report.
void TestCSession::unitWithoutIdentityNeverIdentified()
{
    QFETCH(QString, why);
    if (why == "unplugged")
        m_vp->tarvex().unplugUnit();
    else if (why == "no identity")
        m_vp->tarvex().plugUnit(blockWithoutIdentity());
    else
        m_vp->tarvex().addFault({ReadUnitIdentity.request, -1, CVirtualTarvex::FaultAction::Stall, 0, 1000});
    CSession& s = session();
    PageLog page(s);
    QSignalSpy identified(s.presence(), &CUnitPresence::identified);
    s.presence()->report(report(false));
    s.presence()->report(report(true));
    QTRY_VERIFY(m_vp->count(ReadUnitIdentity.request) >= 4);
    QVERIFY(identified.isEmpty());
    QVERIFY(!s.presence()->unitIdentified());
    QVERIFY(!page.heardOfAUnit());
    QVERIFY(s.presence()->unitIdText().isEmpty());

    m_vp->tarvex().clearFaults();
    m_vp->tarvex().plugUnit(CVirtualTarvex::sampleIdentityBlock());
    QTRY_COMPARE(identified.count(), 1);
    QVERIFY(page.heardOfAUnit());
    QCOMPARE(s.presence()->unitIdText(), QStringLiteral("011200003fa93a01"));
}

// The unit goes while its identity is being read: the answer describes no unit there now, so nothing is
// identified and nothing is tried again; the next unit is read afresh.
void TestCSession::unitGoneBeforeItsIdentityAnswers()
{
    CSession& s = session();
    PageLog page(s);
    QSignalSpy identified(s.presence(), &CUnitPresence::identified);
    s.presence()->report(report(false));
    s.presence()->report(report(true));
    QVERIFY(s.unit()->identityReading());
    s.presence()->report(report(false));
    // The device thread answers in the order asked: once a later read is answered, the session's was too.
    CUnitLink probe(m_device.get());
    QSignalSpy probed(&probe, &CUnitLink::identityRead);
    probe.readIdentity();
    QTRY_COMPARE(probed.count(), 1);
    QVERIFY(probe.identity().valid); // what the dropped read found was a valid identity
    runEventLoopFor(3 * Timing::ms(Timing::Interval::RequestRetry));
    QVERIFY(identified.isEmpty());
    QVERIFY(!s.presence()->unitIdentified());
    QVERIFY(!s.unit()->identity().valid);
    QVERIFY(!page.heardOfAUnit());
    QCOMPARE(m_vp->count(ReadUnitIdentity.request), 2);

    s.presence()->report(report(true));
    QTRY_COMPARE(identified.count(), 1);
    QVERIFY(page.heardOfAUnit());
}

// However the loss is seen (the poll finds none, no programmer could be opened, a conversation of the session's
// own found none), the page hears it once until the programmer is back; then the next loss is told again.
void TestCSession::programmerLossToldOnce()
{
    CSession& s = session();
    PageLog page(s);
    QSignalSpy lost(s.presence(), &CUnitPresence::programmerLost);
    s.presence()->report(report(false));
    QCOMPARE(page.only("plugged|update"), (QStringList{"plugged 1", "update 1 1"}));
    page.lines.clear();

    m_vp->unplugProgrammer();
    s.presence()->report(report(true)); // the identity read finds no programmer
    QTRY_COMPARE(lost.count(), 1);
    s.presence()->lost();
    s.presence()->usbError(-3);
    s.presence()->lost();
    QCOMPARE(lost.count(), 4);
    QCOMPARE(page.only("plugged|update"), (QStringList{"plugged 0", "update 1 0"}));
    QVERIFY(s.presence()->lossReported());
    QVERIFY(!s.unit()->hasProgrammer());
    QVERIFY(!page.heardOfAUnit());

    m_vp->plugProgrammer();
    s.presence()->report(report(false));
    s.presence()->lost();
    s.presence()->lost();
    QCOMPARE(page.only("plugged|update"), (QStringList{"plugged 0", "update 1 0", "plugged 1", "update 1 1", "plugged 0", "update 1 0"}));
}

void TestCSession::pageWhenTheUnitLeaves_data()
{
    // `reports`: the reports before the last, which shows no unit: "x" no programmer and no unit, "-" the
    // programmer without a unit, "U" a unit, "U!" a unit, waited for until it is identified.
    QTest::addColumn<QString>("reports");
    QTest::addColumn<bool>("identity");
    QTest::addColumn<bool>("configuration");
    QTest::addColumn<QStringList>("told");
    QTest::newRow("first report") << "" << true << false << QStringList{kNoUnitInfo};
    QTest::newRow("identified unit leaves") << "- U!" << true << false << QStringList{"event 6 0", kNoUnitInfo};
    QTest::newRow("identified unit leaves, configuration flashed")
        << "- U!" << true << true << QStringList{"event 10 0", kNoUnitInfo};
    QTest::newRow("unit never identified leaves") << "- U" << false << false << QStringList{};
    QTest::newRow("no unit, again") << "- U! -" << true << false << QStringList{};
}

// What the page hears from the report that shows no unit: the progress at 0 and the document without a serial or
// a version when the unit it knew leaves (and at the first report), nothing for a unit it never heard of.
void TestCSession::pageWhenTheUnitLeaves()
{
    QFETCH(QString, reports);
    QFETCH(bool, identity);
    QFETCH(bool, configuration);
    QFETCH(QStringList, told);
    if (!identity)
        m_vp->tarvex().plugUnit(blockWithoutIdentity());
    CSession& s = session();
    PageLog page(s);
    QSignalSpy identified(s.presence(), &CUnitPresence::identified);
    for (const QString& r : reports.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        s.presence()->report(report(r.startsWith('U'), r != "x"));
        if (r == "U!")
            QTRY_COMPARE(identified.count(), 1);
    }
    if (!identity)
        QTRY_VERIFY(m_vp->count(ReadUnitIdentity.request) >= 2);
    s.config()->setFlashingConfiguration(configuration);
    page.lines.clear();

    s.presence()->report(report(false, !reports.isEmpty()));
    QCOMPARE(page.lines, told);
    QVERIFY(!s.presence()->unitIdentified());
    // Also a unit that was never identified: no unplug warning comes for it, and the window does not keep blinking.
    QVERIFY(!s.presence()->unitPresent());
    QVERIFY(!s.unit()->identity().valid);
    QVERIFY(!s.config()->flashingConfiguration());
    // Nothing comes later for the unit that went.
    runEventLoopFor(2 * Timing::ms(Timing::Interval::RequestRetry));
    QCOMPARE(page.lines, told);
}

// ---- The page's firmware -------------------------------------------------------------------------------------

void TestCSession::digestRefused_data()
{
    QTest::addColumn<QString>("md5");
    QTest::addColumn<bool>("start");
    const QString digest = firmware(QStringLiteral("2.10")).md5;
    QTest::newRow("31 digits") << digest.left(31) << true;
    QTest::newRow("33 digits") << digest + QLatin1Char('0') << false;
    QTest::newRow("a path") << QStringLiteral("../") + digest.left(29) << true;
    QTest::newRow("full-width digits") << QString(32, QChar(0xff11)) << true;
}

// A digest that is not 32 hexadecimal digits names no file: the page hears the digest error, nothing is asked of
// the server, and no flash waits for a file.
void TestCSession::digestRefused()
{
    QFETCH(QString, md5);
    QFETCH(bool, start);
    CSession& s = session();
    PageLog page(s);
    QSignalSpy downloading(s.control(), &CFlashControl::downloading);
    s.control()->setMd5(md5, start, QStringLiteral("2.10"));
    QCOMPARE(page.lines, QStringList{QStringLiteral("error %1").arg(CFirmwareFetch::digestError())});
    QVERIFY(!s.fetch()->requested());
    QVERIFY(!s.requests()->busy());
    QCOMPARE(s.http()->getHttpGetVar(), int(CMyHttp::None));
    QCOMPARE(s.flash()->state(), CFlashSession::State::Idle);
    QVERIFY(downloading.isEmpty());
    runEventLoopFor(50);
    QCOMPARE(page.lines.size(), 1);
}

void TestCSession::versionRefusedBeforeWriting_data()
{
    // `road`: how the flash is asked for: the file held is flashed, a flash waits for the file, the page starts
    // the file held by its digest, the remote service hands over an image.
    QTest::addColumn<QString>("road");
    QTest::addColumn<QString>("version");
    QTest::newRow("held file, no minor") << "held" << "2";
    QTest::newRow("waiting flash, minor over 255") << "waiting" << "1.256";
    QTest::newRow("page start by digest, letters") << "digest" << "v2.10";
    QTest::newRow("remote image, three parts") << "remote" << "2.10.1";
}

// A version text no unit can take ends the flash before anything goes to the unit: the page hears the version
// error, that the flash did not start, and status 0; the file is dropped, so a second start does nothing.
void TestCSession::versionRefusedBeforeWriting()
{
    QFETCH(QString, road);
    QFETCH(QString, version);
    CSession& s = session();
    const CSampleData::Firmware file = firmware(version);
    PageLog page(s);
    QSignalSpy notStarted(s.control(), &CFlashControl::notStarted);
    QSignalSpy started(s.control(), &CFlashControl::flashStarted);
    if (road == "remote") {
        s.control()->setFlashData(flashData(file));
    } else {
        if (road == "waiting")
            s.flash()->waitForFirmware();
        s.fetch()->load(QString::fromLatin1(file.body), file.md5, version);
        if (road == "held")
            s.control()->flash();
        else if (road == "digest")
            s.control()->setMd5(file.md5, true, version);
    }
    QCOMPARE(page.lines, (QStringList{"error 34", "error 35", "status 0"}));
    QCOMPARE(notStarted.count(), 1);
    QVERIFY(started.isEmpty());
    QVERIFY(!s.control()->flashing());
    QVERIFY(!s.unit()->busy());
    QCOMPARE(s.flash()->state(), CFlashSession::State::Idle);
    QVERIFY(!s.flash()->engine());
    QVERIFY(!s.fetch()->ready());
    QVERIFY(s.fetch()->md5().isEmpty());

    page.lines.clear();
    s.control()->flash();
    runEventLoopFor(50);
    QVERIFY(page.lines.isEmpty());
    QVERIFY(started.isEmpty());
    QVERIFY(m_vp->tarvex().flashedRecords().isEmpty());
}

void TestCSession::requestsWhileFlashing_data()
{
    QTest::addColumn<QString>("request");
    QTest::newRow("flash again") << "flash";
    QTest::newRow("page start, same digest") << "digest";
    QTest::newRow("remote image") << "remote";
}

// A request that comes while a flash writes (at once, and again halfway) changes nothing of it: one flash, of the
// file it started with, under its version, ending once.
void TestCSession::requestsWhileFlashing()
{
    QFETCH(QString, request);
    CSession& s = session();
    const CSampleData::Firmware file = firmware(QStringLiteral("2.10"));
    const CSampleData::Firmware other = firmware(QStringLiteral("3.00"), 0x300);
    auto ask = [&] {
        if (request == "flash")
            s.control()->flash();
        else if (request == "digest")
            s.control()->setMd5(file.md5, true, file.version);
        else
            s.control()->setFlashData(flashData(other));
    };
    s.fetch()->load(QString::fromLatin1(file.body), file.md5, file.version);
    QVERIFY(s.fetch()->ready());
    const QByteArray records = s.fetch()->records();
    PageLog page(s);
    QSignalSpy started(s.control(), &CFlashControl::flashStarted);
    QSignalSpy ended(s.control(), &CFlashControl::flashEnded);
    QSignalSpy relabelled(s.control(), &CFlashControl::selectedVersionChanged);
    bool askedHalfway = false;
    connect(s.control(), &CFlashControl::progressed, &page, [&](int percent) {
        if (percent >= 50 && !askedHalfway) {
            askedHalfway = true;
            ask();
        }
    });

    s.control()->flash();
    QCOMPARE(started.count(), 1);
    QCOMPARE(s.flash()->state(), CFlashSession::State::Flashing);
    CFlashingUnit* engine = s.flash()->engine();
    ask();
    QCOMPARE(s.flash()->engine(), engine);
    QTRY_COMPARE(ended.count(), 1);
    QVERIFY(askedHalfway);
    runEventLoopFor(3 * Timing::ms(Timing::Interval::FinishAfterNotice));
    QCOMPARE(started.count(), 1);
    QCOMPARE(ended.count(), 1);
    QCOMPARE(ended.first().first().toBool(), true);
    QCOMPARE(page.only("status"), (QStringList{"status 1", "status 3"}));
    QVERIFY(page.only("error").isEmpty());
    QCOMPARE(m_vp->tarvex().flashedRecords(), records);
    QVERIFY(relabelled.isEmpty());
    QCOMPARE(s.control()->selectedVersion(), file.version);
    QCOMPARE(s.fetch()->md5(), file.md5);
    QVERIFY(!s.control()->remoteData());
    QVERIFY(!s.config()->flashingConfiguration());
    QVERIFY(!s.control()->flashing());
    QVERIFY(!s.unit()->busy());
}

// ---- The journal of jobs ----------------------------------------------------------------------------------------

void TestCSession::jobsJournaled_data()
{
    QTest::addColumn<QString>("job");
    QTest::addColumn<bool>("journalWritable");
    QTest::addColumn<QString>("outcome");
    QTest::newRow("flash") << "flash" << true << "finished";
    QTest::newRow("flash, unit pulled out") << "unplug" << true << "pulled out";
    QTest::newRow("flash, journal unwritable") << "flash" << false << "";
    QTest::newRow("configuration record") << "configuration" << true << "finished";
    QTest::newRow("options, written") << "options" << true << "finished";
    QTest::newRow("options, unit gone") << "options gone" << true << "pulled out";
}

// Each job is in the journal from its start, and ends there as it ended; a journal that cannot be written stops
// nothing.
void TestCSession::jobsJournaled()
{
    QFETCH(QString, job);
    QFETCH(bool, journalWritable);
    QFETCH(QString, outcome);
    // Where the journal's file would be, a folder: nothing can be written there, whoever runs this.
    if (!journalWritable)
        QVERIFY(QDir().mkpath(CFlashJournal::fileName(m_folder->path())));
    CSession& s = session();
    QTRY_VERIFY(s.journal()->state() != CJournalThread::State::Opening);
    QCOMPARE(s.journal()->isOpen(), journalWritable);
    s.presence()->report(report(true));
    QTRY_VERIFY(s.presence()->unitIdentified());
    const CUnitLink::Identity id = s.unit()->identity();
    const CSampleData::Firmware file = firmware(QStringLiteral("2.10"));
    QSignalSpy ended(s.control(), &CFlashControl::flashEnded);

    if (job == "flash" || job == "unplug") {
        s.fetch()->load(QString::fromLatin1(file.body), file.md5, file.version);
        if (job == "unplug") {
            m_vp->tarvex().setFlashBusy(20); // the unit's status is read, and its loss seen
            connect(s.control(), &CFlashControl::progressed, this, [this](int percent) {
                if (percent >= 30)
                    m_vp->tarvex().unplugUnit();
            });
        }
        s.control()->flash();
        QTRY_VERIFY(!s.control()->flashing());
        // A journal that cannot be written: the flash went on and finished all the same.
        if (!journalWritable) {
            QCOMPARE(ended.count(), 1);
            QCOMPARE(m_vp->tarvex().flashedRecords(), s.fetch()->records());
            QVERIFY(journalSettled(s.journal()));
            QVERIFY(journalEntries(s.journal()).isEmpty());
            return;
        }
    } else if (job == "configuration") {
        emit s.config()->writing(QStringLiteral("<record>"));
        emit s.config()->status(CManageEeprom::Programmed);
    } else {
        s.recorder()->optionsWriteStarted(QStringLiteral("0011223344556677"));
        if (job == "options gone")
            s.presence()->report(report(false));
        else
            s.recorder()->optionsWriteEnded(true);
    }

    const QList<CFlashJournal::Entry> entries = journalEntries(s.journal());
    QCOMPARE(entries.size(), 1);
    const CFlashJournal::Entry& e = entries.first();
    QCOMPARE(CFlashJournal::outcomeName(e.outcome), outcome);
    QCOMPARE(e.unitSerial, id.serialText);
    QCOMPARE(e.unitDescription, id.description);
    QCOMPARE(e.fromVersion, id.firmwareVersion);
    QCOMPARE(e.programmerSerial, report(true).serialText);
    QVERIFY(e.ended.isValid());
    if (job == "flash" || job == "unplug") {
        QCOMPARE(e.job, CFlashJournal::Job::Flash);
        QCOMPARE(e.toVersion, file.version);
        QCOMPARE(e.digest, file.md5);
        QCOMPARE(e.total, quint32(s.fetch()->recordCount()));
        QVERIFY(job == "flash" ? e.done == e.total : e.done < e.total);
    } else {
        QCOMPARE(e.job, job == "configuration" ? CFlashJournal::Job::Configuration : CFlashJournal::Job::Options);
        QCOMPARE(e.digest.size(), 32);
    }
}

QTEST_GUILESS_MAIN(TestCSession)
#include "testCSession.moc"
