// A save cut short by a crash never leaves a damaged file: a writer process saves the settings, the cookies or
// the last-saved options over and over, alternating between two states, and is killed at random moments; the
// file it leaves must be, byte for byte, one of the two states, and load as that state.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "CLoadFile.h"
#include "CMyNetworkCookieJar.h"
#include "CRemoteStarterOptions.h"
#include "SaveWriter.h"

namespace {

constexpr int Kills = 20;

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// What the program makes of the file: a text that compares equal for equal contents.
QString loaded(const QString& kind, const QString& folder)
{
    if (kind == QLatin1String("settings")) {
        CLoadFile file;
        file.initialise(folder);
        file.load();
        const SInternetConnection c = file.internetConnection();
        return QStringList{c.host, c.user, c.password, QString::number(c.port), QString::number(c.type),
                           QString::number(c.authentication), QString::number(c.socks5), file.email(), file.checksum(),
                           QString::number(file.language()), file.domain()}
            .join(QLatin1Char('|'));
    }
    if (kind == QLatin1String("cookies")) {
        QStringList lines;
        for (const QNetworkCookie& c : CMyNetworkCookieJar::read(QDir(folder).filePath(SaveWriterStates::fileName(kind))))
            lines << QString::fromLatin1(c.toRawForm());
        return lines.join(QLatin1Char('\n'));
    }
    const QByteArray block = CRemoteStarterOptions::blockFromLastSaved(QString::fromUtf8(readAll(QDir(folder).filePath(SaveWriterStates::fileName(kind)))));
    return QString::fromLatin1(block.toHex());
}

} // namespace

class TestCrashDuringSave : public QObject
{
    Q_OBJECT

private slots:
    void killedMidSaveLeavesOneWholeState_data();
    void killedMidSaveLeavesOneWholeState();
};

void TestCrashDuringSave::killedMidSaveLeavesOneWholeState_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("settings") << QStringLiteral("settings");
    QTest::newRow("cookies") << QStringLiteral("cookies");
    QTest::newRow("last-saved options") << QStringLiteral("lastsaved");
}

void TestCrashDuringSave::killedMidSaveLeavesOneWholeState()
{
    QFETCH(QString, kind);
    QTemporaryDir root;
    QVERIFY(root.isValid());

    // The two states as a save that ran to the end leaves them, and as they load, made in this process with
    // the same code the writer runs.
    QByteArray stateBytes[2];
    QString stateLoaded[2];
    for (int which = 0; which < 2; ++which) {
        const QString folder = root.filePath(QStringLiteral("ref%1").arg(which));
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(SaveWriterStates::save(kind, folder, which));
        stateBytes[which] = readAll(QDir(folder).filePath(SaveWriterStates::fileName(kind)));
        stateLoaded[which] = loaded(kind, folder);
        QVERIFY(!stateBytes[which].isEmpty());
    }
    QVERIFY(stateBytes[0] != stateBytes[1]);
    QVERIFY(stateLoaded[0] != stateLoaded[1]);

    const quint32 seed = QRandomGenerator::global()->generate();
    QRandomGenerator random(seed);
    const QString folder = root.filePath(QStringLiteral("work"));
    QVERIFY(QDir().mkpath(folder));
    const QString path = QDir(folder).filePath(SaveWriterStates::fileName(kind));
    int seen[2] = {0, 0};
    for (int kill = 0; kill < Kills; ++kill) {
        QProcess writer;
        writer.start(QStringLiteral(SAVE_WRITER_PATH), {kind, folder});
        QVERIFY2(writer.waitForReadyRead(10000), qPrintable(writer.readAllStandardError()));
        // Anywhere in the next few saves: a save takes from a fraction of a millisecond to a few.
        const int delayUs = int(random.bounded(20000));
        ::usleep(useconds_t(delayUs));
        ::kill(pid_t(writer.processId()), SIGKILL);
        QVERIFY(writer.waitForFinished(10000));
        QCOMPARE(writer.exitStatus(), QProcess::CrashExit);

        const QByteArray bytes = readAll(path);
        const int which = bytes == stateBytes[0] ? 0 : bytes == stateBytes[1] ? 1 : -1;
        QVERIFY2(which >= 0, qPrintable(QStringLiteral("seed %1, kill %2 after %3 us: the file is neither state (%4 bytes)")
                                            .arg(seed).arg(kill).arg(delayUs).arg(bytes.size())));
        QCOMPARE(loaded(kind, folder), stateLoaded[which]);
        QCOMPARE(QFile::permissions(path) & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
                 QFile::Permissions());
        ++seen[which];
    }
    qInfo("%s: %d kills, state 0 left %d times, state 1 %d times (seed %u)", qPrintable(kind), Kills, seen[0], seen[1], seed);
}

QTEST_GUILESS_MAIN(TestCrashDuringSave)
#include "testCrashDuringSave.moc"
