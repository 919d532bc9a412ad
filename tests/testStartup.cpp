#include "CSingleInstance.h"
#include "CLoadFile.h"
#include "GraphicsChoice.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    void deviceBackendSetting_data();
    void deviceBackendSetting();
    void lockIsExclusive();
    void secondCopyExitsAtOnce_data();
    void secondCopyExitsAtOnce();
    void rootWithoutTheSandboxSwitchIsTold();
    void drawingInSoftware_data();
    void drawingInSoftware();

private:
    QProcessEnvironment programEnvironment(const QTemporaryDir& home) const;
    bool m_withRuntimeDir = true;
};

void TestStartup::deviceBackendSetting_data()
{
    QTest::addColumn<QByteArray>("contents"); // empty: no file at all
    QTest::addColumn<bool>("virtualProgrammer");
    QTest::newRow("no file") << QByteArray() << false;
    QTest::newRow("virtual") << QByteArray("[Settings]: NoProxy\n[Device]: virtual\n[Language]: 1\n") << true;
    QTest::newRow("usb") << QByteArray("[Device]: usb\n") << false;
    QTest::newRow("no space, capitals, CR LF") << QByteArray("[Device]:Virtual\r\n") << true;
    QTest::newRow("unknown value") << QByteArray("[Device]: simulated\n") << false;
    QTest::newRow("key missing") << QByteArray("[Port]: 80\n") << false;
}

void TestStartup::deviceBackendSetting()
{
    QFETCH(QByteArray, contents);
    QFETCH(bool, virtualProgrammer);
    QTemporaryDir dir;
    if (!contents.isEmpty()) {
        QFile f(dir.filePath("configTarvex"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(contents);
    }
    CLoadFile settings;
    settings.initialise(dir.path());
    settings.load();
    QCOMPARE(settings.virtualDevice(), virtualProgrammer);
}

void TestStartup::drawingInSoftware_data()
{
    QTest::addColumn<QStringList>("devices");      // files in the stand-in for /dev/dri
    QTest::addColumn<bool>("devicesOurs");         // whether this process may open them
    QTest::addColumn<QStringList>("environment");  // NAME=value
    QTest::addColumn<bool>("software");
    const QStringList node{QStringLiteral("card0"), QStringLiteral("renderD128")};
    QTest::newRow("no device folder entries") << QStringList() << true << QStringList() << true;
    QTest::newRow("a display card but no render node") << QStringList{QStringLiteral("card0")} << true << QStringList() << true;
    QTest::newRow("a render node") << node << true << QStringList() << false;
    QTest::newRow("a render node this user may not open") << node << false << QStringList() << true;
    QTest::newRow("Mesa told to draw in software") << node << true << QStringList{QStringLiteral("LIBGL_ALWAYS_SOFTWARE=1")} << true;
    QTest::newRow("Mesa told not to") << node << true << QStringList{QStringLiteral("LIBGL_ALWAYS_SOFTWARE=0")} << false;
    QTest::newRow("the user's backend, no node") << QStringList() << true << QStringList{QStringLiteral("QSG_RHI_BACKEND=opengl")} << false;
    QTest::newRow("the user's backend over Mesa's switch")
        << node << true << QStringList{QStringLiteral("QT_QUICK_BACKEND=rhi"), QStringLiteral("LIBGL_ALWAYS_SOFTWARE=1")} << false;
}

void TestStartup::drawingInSoftware()
{
    QFETCH(QStringList, devices);
    QFETCH(bool, devicesOurs);
    QFETCH(QStringList, environment);
    QFETCH(bool, software);
    if (!devicesOurs && geteuid() == 0)
        QSKIP("root may open any file");
    QTemporaryDir dri;
    for (const QString& name : devices) {
        QFile device(dri.filePath(name));
        QVERIFY(device.open(QIODevice::WriteOnly));
        device.setPermissions(devicesOurs ? QFile::ReadOwner | QFile::WriteOwner : QFile::Permissions());
    }
    QProcessEnvironment env;
    for (const QString& pair : environment)
        env.insert(pair.section(QLatin1Char('='), 0, 0), pair.section(QLatin1Char('='), 1));
    QCOMPARE(GraphicsChoice::drawInSoftware(env, dri.path()), software);
}

void TestStartup::lockIsExclusive()
{
    QTemporaryDir dir;
    CSingleInstance first(dir.path());
    QVERIFY(first.tryAcquire());
    CSingleInstance second(dir.path());
    QVERIFY(!second.tryAcquire());
    QVERIFY(first.lockFilePath().endsWith("NAME-bf02dc5c-820e-4468-b929-ca41c4c0d7d6.lock"));
}

// As root the web engine will not start with its sandbox on: the program says why and how to run, and ends.
void TestStartup::rootWithoutTheSandboxSwitchIsTold()
{
    if (getuid() != 0)
        QSKIP("needs root");
    QTemporaryDir home;
    QProcessEnvironment env = programEnvironment(home);
    env.remove("QTWEBENGINE_DISABLE_SANDBOX");
    QProcess program;
    program.setProcessEnvironment(env);
    program.start(TARVEX_MANAGER_PATH, {});
    QVERIFY(program.waitForFinished(10000));
    QCOMPARE(program.exitCode(), 1);
    const QString said = QString::fromUtf8(program.readAllStandardError());
    QVERIFY2(said.contains("does not run as root") && said.contains("QTWEBENGINE_DISABLE_SANDBOX=1"), qPrintable(said));
}

QProcessEnvironment TestStartup::programEnvironment(const QTemporaryDir& home) const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    if (m_withRuntimeDir)
        env.insert("XDG_RUNTIME_DIR", home.filePath("run"));
    else
        env.remove("XDG_RUNTIME_DIR");
    env.insert("TMPDIR", home.filePath("tmp"));
    // The web engine refuses to start as root with its sandbox on.
    if (getuid() == 0)
        env.insert("QTWEBENGINE_DISABLE_SANDBOX", "1");
    env.insert("XDG_DATA_HOME", home.filePath("data"));
    env.insert("HOME", home.path());
    return env;
}

// The real program: a second copy ends at once with code 0 and leaves the first one running. A copy
// that was killed does not keep the next one from starting.
void TestStartup::secondCopyExitsAtOnce_data()
{
    QTest::addColumn<bool>("runtimeDir");
    QTest::newRow("runtime folder") << true;
    QTest::newRow("no XDG_RUNTIME_DIR") << false; // the lock goes to the temporary folder, silently
}

void TestStartup::secondCopyExitsAtOnce()
{
    QFETCH(bool, runtimeDir);
    m_withRuntimeDir = runtimeDir;
    QTemporaryDir home;
    QVERIFY(QDir().mkpath(home.filePath("run")));
    QVERIFY(QDir().mkpath(home.filePath("tmp")));
    QFile::setPermissions(home.filePath("run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString folder = home.filePath("data/Ovelia/tarvex-manager");
    QVERIFY(QDir().mkpath(folder));
    {
        QFile settings(folder + "/configTarvex");
        QVERIFY(settings.open(QIODevice::WriteOnly));
        // A local port where nothing answers: the program is not to look up the maker's server from a test.
        settings.write("[Device]: virtual\n[Domain]: https://127.0.0.1:9/\n");
    }
    const QString lock = runtimeDir ? home.filePath("run/NAME-bf02dc5c-820e-4468-b929-ca41c4c0d7d6.lock")
                                    : home.filePath(QStringLiteral("tmp/NAME-bf02dc5c-820e-4468-b929-ca41c4c0d7d6-%1.lock")
                                                        .arg(getuid()));

    QProcess first;
    first.setProcessEnvironment(programEnvironment(home));
    first.start(TARVEX_MANAGER_PATH, {});
    QVERIFY(first.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(lock), 10000);

    QProcess second;
    second.setProcessEnvironment(programEnvironment(home));
    second.start(TARVEX_MANAGER_PATH, {});
    QVERIFY(second.waitForFinished(5000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QCOMPARE(second.readAllStandardError(), QByteArray()); // it said nothing
    QCOMPARE(first.state(), QProcess::Running);

    first.kill();
    QVERIFY(first.waitForFinished(5000));
    QVERIFY(QFile::exists(lock)); // left behind by the killed copy

    QProcess third;
    third.setProcessEnvironment(programEnvironment(home));
    third.start(TARVEX_MANAGER_PATH, {});
    QVERIFY(third.waitForStarted());
    QVERIFY2(!third.waitForFinished(1500), "a stale lock kept the program from starting");
    third.kill();
    third.waitForFinished(5000);
}

QTEST_MAIN(TestStartup)
#include "testStartup.moc"
