// The flash session without a window: one state, the engine's lifetime, and exactly one end for every flash
// that starts, however it ends and whoever listens.
#include "CDeviceThread.h"
#include "CFlashSession.h"
#include "CFlashingUnit.h"
#include "TarvexRequests.h"
#include "TestSupport.h"
#include "Timing.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Tarvex;

namespace {

// Fills the image with bytes that follow the index times 13, cut to a char, so the records differ
// from one another; a shifted, lost or repeated record then fails the comparison with the unit's
// flashed bytes.
QByteArray image(int records)
{
    QByteArray bytes(records * CFlashingUnit::RecordSize, '\0');
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 13);
    return bytes;
}

// A failure record for the virtual unit. Every start gets the same record, so its serial is the
// key that session.failures() is searched by across runs.
SFlashFailure unit(int records)
{
    return SFlashFailure{QStringLiteral("011200003fa93a01"), QStringLiteral("Virtual bypass unit"), QStringLiteral("1.07"),
                         QStringLiteral("2.10"), 0, quint32(records), 0, QDateTime()};
}

} // namespace

class TestCFlashSession : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void endsOnce_data();
    void endsOnce();
    void secondStartRefused();
    void listenerDeletesTheSession();

private:
    // Made fresh by init for each test function, so faults added to the virtual programmer and the
    // files in the temporary folder never carry over into the next one.
    std::unique_ptr<ScaledTime> m_time;
    std::unique_ptr<VirtualProgrammer> m_vp;
    std::unique_ptr<CDeviceThread> m_device;
    std::unique_ptr<QTemporaryDir> m_folder;
};

void TestCFlashSession::init()
{
    m_time = std::make_unique<ScaledTime>(0.05);
    m_vp = std::make_unique<VirtualProgrammer>();
    m_device = std::make_unique<CDeviceThread>();
    m_folder = std::make_unique<QTemporaryDir>();
}

void TestCFlashSession::cleanup()
{
    // Torn down in the reverse of init's order, the device thread first; the temporary folder
    // stays until the next init replaces it.
    m_device.reset();
    m_vp.reset();
    m_time.reset();
}

void TestCFlashSession::endsOnce_data()
{
    QTest::addColumn<QString>("road");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<int>("error");
    QTest::newRow("finished") << "finish" << int(CFlashSession::State::Succeeded) << 0;
    QTest::newRow("unit pulled out") << "unplug" << int(CFlashSession::State::Failed) << int(CFlashingUnit::UnitLost);
    QTest::newRow("stopped") << "abort" << int(CFlashSession::State::Aborted) << 0;
}

// Each road ends with one ended() and the state it names; a flash that did not finish is kept for its unit with
// how far it got, and a later flash that finishes takes it off the list.
void TestCFlashSession::endsOnce()
{
    QFETCH(QString, road);
    QFETCH(int, outcome);
    QFETCH(int, error);
    const int records = 240;
    CFlashSession session(m_device.get(), m_folder->path());
    QSignalSpy ended(&session, &CFlashSession::ended);
    QSignalSpy progress(&session, &CFlashSession::progress);
    // On this road the virtual programmer takes the unit away during a firmware piece transfer, so
    // the flash ends partway through.
    if (road == "unplug")
        m_vp->tarvex().addFault({FirmwarePiece.request, FirmwarePiece.requestType, CVirtualTarvex::FaultAction::UnplugUnit, 8, 1});
    if (road == "abort") {
        // asked is the lambda's own mutable copy, so abort() is called once, on the first progress
        // report at or past record 36, even though progress keeps firing into this connection.
        connect(&session, &CFlashSession::progress, this, [&session, asked = false](uint done, uint) mutable {
            if (done >= 36 && !asked) {
                asked = true;
                session.abort();
            }
        });
    }
    QVERIFY(session.start(image(records), 0x020a, false, unit(records)));
    QCOMPARE(session.state(), CFlashSession::State::Flashing);
    // After the first ended() the event loop runs five finish intervals longer, so a second
    // ended() from a late timer would show in the count.
    QTRY_COMPARE(ended.count(), 1);
    runEventLoopFor(5 * Timing::ms(Timing::Interval::FinishAfterNotice));
    QCOMPARE(ended.count(), 1);
    QCOMPARE(ended.first().at(0).value<CFlashSession::State>(), CFlashSession::State(outcome));
    QCOMPARE(ended.first().at(1).toInt(), error);
    QCOMPARE(session.state(), CFlashSession::State(outcome));
    QVERIFY(!session.running());

    const std::optional<SFlashFailure> kept = session.failures().find(unit(records).serial);
    QCOMPARE(kept.has_value(), road != "finish");
    if (road == "finish") {
        QCOMPARE(m_vp->tarvex().flashedRecords(), image(records));
        return;
    }
    // A flash that stopped early is kept with a done count below 240, equal to what the session
    // reports for its unit.
    QVERIFY(kept->done < quint32(records));
    QCOMPARE(kept->done, session.unit().done);
    // With the fault cleared and the unit plugged back in, the same image runs again, and its
    // success must remove the kept failure.
    m_vp->tarvex().clearFaults();
    m_vp->tarvex().plugUnit(CVirtualTarvex::sampleIdentityBlock());
    QVERIFY(session.start(image(records), 0x020a, false, unit(records)));
    QTRY_COMPARE(ended.count(), 2);
    QCOMPARE(ended.last().at(0).value<CFlashSession::State>(), CFlashSession::State::Succeeded);
    QVERIFY(!session.failures().find(unit(records).serial));
}

void TestCFlashSession::secondStartRefused()
{
    CFlashSession session(m_device.get(), m_folder->path());
    QSignalSpy ended(&session, &CFlashSession::ended);
    // The second start, with another version word, comes while the first flash runs; it must be
    // refused and the first flash must still land whole.
    QVERIFY(session.start(image(120), 0x020a, false, unit(120)));
    CFlashingUnit* engine = session.engine();
    QVERIFY(!session.start(image(120), 0x0101, false, unit(120)));
    session.releaseEngine();
    QCOMPARE(session.engine(), engine);
    QTRY_COMPARE(ended.count(), 1);
    QCOMPARE(m_vp->tarvex().flashedRecords(), image(120));
}

// Whoever hears the end may delete the session at once, from within the signal.
void TestCFlashSession::listenerDeletesTheSession()
{
    for (const bool unplug : {false, true}) {
        // One pass with a flash that finishes and one with a flash that loses its unit, each
        // session deleted from inside its own ended() handler.
        auto* session = new CFlashSession(m_device.get(), m_folder->path());
        bool deleted = false;
        connect(session, &CFlashSession::ended, this, [&] {
            delete session;
            deleted = true;
        });
        if (unplug)
            m_vp->tarvex().addFault({FirmwarePiece.request, FirmwarePiece.requestType, CVirtualTarvex::FaultAction::UnplugUnit, 8, 1});
        QVERIFY(session->start(image(120), 0x020a, false, unit(120)));
        QTRY_VERIFY(deleted);
        // Lets anything queued after ended() run against the deleted session, then clears the
        // fault and plugs the unit back in for the next pass.
        runEventLoopFor(100);
        m_vp->tarvex().clearFaults();
        m_vp->tarvex().plugUnit(CVirtualTarvex::sampleIdentityBlock());
    }
}

QTEST_GUILESS_MAIN(TestCFlashSession)
#include "testCFlashSession.moc"
