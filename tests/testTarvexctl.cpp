// tarvexctl as a user runs it: a separate process on the simulated programmer, against the reference update
// server on 127.0.0.1. The tool's simulated unit lives in its own process, so results are read from its
// output and exit code.
#include "CCtlProgress.h"
#include "CFirmwareDecoder.h"
#include "CLocalCertificates.h"
#include "CSampleData.h"
#include "CUpdateServer.h"
#include "CVirtualTarvex.h"
#include "SampleConfiguration.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// What one run of the tool left behind: its exit code and its standard output and standard error,
// each decoded from UTF-8.
struct Outcome
{
    // Stays -1 when the process never started, was killed after the timeout or did not exit
    // normally. No row expects -1, so such a run fails every exit-code check.
    int exitCode = -1;
    QString out;
    QString err;
};

// Creates any missing parent folders, then truncates the file and writes the bytes. Returns true
// only when the open succeeded and every byte was written. A failed mkpath is not checked here; it
// shows up as a failed open.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    // The QDir() object is only a handle for mkpath. Since the path is absolute, the current
    // directory plays no part.
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

} // namespace

// Each slot with a matching _data slot runs once per row that the _data slot adds. init runs
// before each of those rows.
class TestTarvexctl : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void listShowsProgrammerAndUnit();
    void usageErrors_data();
    void usageErrors();
    void catalogueListsTheServedFirmware();
    void flash_data();
    void flash();
    void jsonDocuments_data();
    void jsonDocuments();
    void latestIsTheHighestVersion_data();
    void latestIsTheHighestVersion();
    void progressBarStaysOnOneLine_data();
    void progressBarStaysOnOneLine();
    void terminalWidthFromColumnsWhenNotATerminal();
    void manualAndCompletionNameEveryCommandAndOption();
    void configReadGivesTheUnitsRecord();
    void programmerModes_data();
    void programmerModes();
    void optionsSetReadsBackWhatWasWritten();
    void failures_data();
    void failures();
    void firmwareLongerThanItsCatalogueSaysIsRefused_data();
    void firmwareLongerThanItsCatalogueSaysIsRefused();
    void flashFromTheCacheWithoutTheServer();

private:
    // Runs the tool with the common options and these arguments; the server keeps answering meanwhile.
    Outcome run(const QStringList& arguments, bool withCa = true);
    // Serves the sample unit's catalogue with these rows (version, MD5) in this order.
    bool serveCatalogue(const QList<QPair<QString, QString>>& rows);

    // Holds the certificates, the server's data folder, the tool's settings folder and the local
    // firmware files. The whole tree goes when the test object is destroyed.
    QTemporaryDir m_folder;
    // Made once in initTestCase. Reused when the server is restarted and passed as --trusted-ca on
    // every run that trusts the server.
    CLocalCertificates::Files m_certificates;
    // Held by pointer so that it can be stopped, started again on its old port and destroyed in
    // cleanupTestCase.
    std::unique_ptr<CUpdateServer> m_server;
};

// The order matters. The server needs the certificate and key files, so they come first. The
// sample data is written after the server starts because it embeds the server's base URL.
void TestTarvexctl::initTestCase()
{
    QVERIFY(m_folder.isValid());
    // Everything the certificate maker writes goes under the "certs" folder of the temporary
    // directory.
    CLocalCertificates certificates(m_folder.filePath("certs"));
    QVERIFY2(certificates.make(), qPrintable(certificates.errorText()));
    m_certificates = certificates.files();
    m_server = std::make_unique<CUpdateServer>();
    // The last field is the port. The restart in flashFromTheCacheWithoutTheServer passes the port
    // saved from this server there.
    QVERIFY2(m_server->start({m_folder.filePath("data"), m_certificates.certificateFile, m_certificates.keyFile, 0}),
             qPrintable(m_server->errorText()));
    QString error;
    QVERIFY2(CSampleData::write(m_folder.filePath("data"), m_server->baseUrl(), CSampleData::DefaultProgramVersion, &error),
             qPrintable(error));
    // No proxy between the tool and the server, whatever the environment says.
    QVERIFY(writeFile(m_folder.filePath("settings/configTarvex"), "[Settings]: NoProxy\n"));
}

void TestTarvexctl::cleanupTestCase()
{
    // Destroys the server once all test functions have run, before the temporary folder it serves
    // from is removed with the test object.
    m_server.reset();
}

// Runs before every row of every test. removeRecursively also returns true when the folder does
// not exist yet, so the first test passes this check too.
void TestTarvexctl::init()
{
    // Every test starts with an empty firmware cache: a file an earlier flash kept would spare a download.
    QVERIFY(QDir(m_folder.filePath("settings/firmware-cache")).removeRecursively());
}

// Every run gets the simulated programmer, the shared settings folder and the server's base URL,
// all ahead of the test's own arguments. The CA file is left out only when withCa is false, so the
// certificate-trust failure case can leave the server untrusted.
Outcome TestTarvexctl::run(const QStringList& arguments, bool withCa)
{
    QStringList all{"--virtual", "--settings", m_folder.filePath("settings"), "--server", m_server->baseUrl().toString()};
    if (withCa)
        all << "--trusted-ca" << m_certificates.caFile;
    QProcess process;
    // TARVEXCTL_PATH comes from the build. The test's own arguments follow the common ones, so an
    // option given again in them, such as --server, comes later on the command line.
    process.start(QStringLiteral(TARVEXCTL_PATH), all + arguments);
    Outcome outcome;
    // A tool that cannot be started leaves the outcome at exit code -1 with empty output.
    if (!process.waitForStarted(5000))
        return outcome;
    // Not waitForFinished: the server in this process must go on answering.
    if (!QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 60000)) {
        // Killed and reaped so that a hung tool does not outlive the QProcess that owns it.
        process.kill();
        process.waitForFinished(5000);
        return outcome;
    }
    // Both streams are read only after the process has ended; QProcess keeps the output in its
    // buffers until then.
    outcome.out = QString::fromUtf8(process.readAllStandardOutput());
    outcome.err = QString::fromUtf8(process.readAllStandardError());
    // A crash yields -1 even if the process set some exit code.
    outcome.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return outcome;
}

void TestTarvexctl::listShowsProgrammerAndUnit()
{
    // The regular expressions allow any run of spaces after each label, so the column alignment of
    // the listing is free to change.
    const Outcome o = run({"list"});
    QCOMPARE(o.exitCode, 0);
    QVERIFY2(o.out.contains(QRegularExpression("serial: +" + CSampleData::unitIdText())), qPrintable(o.out));
    QVERIFY2(o.out.contains(QRegularExpression("firmware: +3\\.05")), qPrintable(o.out));
    QVERIFY2(o.out.contains(QRegularExpression("mode: +bypass")), qPrintable(o.out));
}

// Every row must end with exit code 2, a first error line that starts with "tarvexctl: " and names
// the culprit, and nothing on standard output.
void TestTarvexctl::usageErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("named"); // what the error line must name
    // Thirty-two zeros form a well-shaped MD5, so in rows that use it only the part under test is
    // wrong.
    const QString zeros(32, QLatin1Char('0'));
    QTest::newRow("no command") << QStringList{} << "no command";
    QTest::newRow("unknown command") << QStringList{"erase"} << "erase";
    QTest::newRow("unknown option") << QStringList{"list", "--fast"} << "--fast";
    QTest::newRow("option without its value") << QStringList{"flash", "--version", "1.08", "--md5"} << "--md5";
    QTest::newRow("flag with a value") << QStringList{"list", "--json=yes"} << "--json";
    QTest::newRow("option of another command") << QStringList{"list", "--md5", zeros} << "--md5";
    QTest::newRow("word after the command") << QStringList{"catalogue", "everything"} << "everything";
    QTest::newRow("flash without md5") << QStringList{"flash", "--version", "1.08"} << "--md5";
    QTest::newRow("latest with md5") << QStringList{"flash", "--latest", "--md5", zeros} << "--md5";
    QTest::newRow("latest with a file") << QStringList{"flash", "--latest", "--file", "x.bin"} << "--file";
    QTest::newRow("latest with a version") << QStringList{"flash", "--latest", "--version", "1.08"} << "--version";
    QTest::newRow("local file without version") << QStringList{"flash", "--md5", zeros, "--file", "x.bin"} << "--version";
    QTest::newRow("version not X.YY") << QStringList{"flash", "--md5", "00", "--version", "1.x"} << "1.x";
    // The row's name says that the part after the point may not exceed 255.
    QTest::newRow("version over 255") << QStringList{"flash", "--md5", "00", "--version", "1.256"} << "1.256";
    QTest::newRow("config without a verb") << QStringList{"config"} << "read or write";
    QTest::newRow("config with another verb") << QStringList{"config", "erase"} << "erase";
    QTest::newRow("config write without a file") << QStringList{"config", "write"} << "FILE";
    QTest::newRow("unknown mode") << QStringList{"mode", "sideways"} << "sideways";
    QTest::newRow("updater with another verb") << QStringList{"updater", "start"} << "start";
    QTest::newRow("options block too short") << QStringList{"options", "set", "0011"} << "0011";
    QTest::newRow("options block not hex") << QStringList{"options", "set", QString(32, QLatin1Char('g'))} << "gggg";
    QTest::newRow("options get with a block") << QStringList{"options", "get", "00"} << "00";
    QTest::newRow("help on an unknown command") << QStringList{"help", "erase"} << "erase";
    QTest::newRow("plain http server, catalogue") << QStringList{"catalogue", "--server", "http://127.0.0.1:1/"}
                                                  << "http://127.0.0.1:1/";
    // Exit code 2 in these rows means that a plain-http server is refused as a usage error, not
    // reported as a failed download with code 7.
    QTest::newRow("plain http server, flash")
        << QStringList{"flash", "--md5", zeros, "--server", "http://127.0.0.1:1/"} << "http://127.0.0.1:1/";
}

void TestTarvexctl::usageErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, named);
    const Outcome o = run(arguments);
    QCOMPARE(o.exitCode, 2);
    // section() returns the text before the first newline, or the whole text when there is none.
    const QString first = o.err.section(QLatin1Char('\n'), 0, 0);
    QVERIFY2(first.startsWith("tarvexctl: ") && first.contains(named), qPrintable(o.err));
    QVERIFY2(o.out.isEmpty(), qPrintable(o.out));
}

void TestTarvexctl::catalogueListsTheServedFirmware()
{
    // Every firmware in the sample data must show up in the listing.
    const Outcome o = run({"catalogue"});
    QCOMPARE(o.exitCode, 0);
    for (const CSampleData::Firmware& f : CSampleData::firmware()) {
        // Each firmware must be a whole line that starts with its version and ends with its MD5.
        // The version is escaped because its point would otherwise match any character.
        const QRegularExpression row("^" + QRegularExpression::escape(f.version) + " .* " + f.md5 + "$",
                                     QRegularExpression::MultilineOption);
        QVERIFY2(o.out.contains(row), qPrintable(o.out));
    }
}

void TestTarvexctl::flash_data()
{
    // The sample unit starts at 1.07: every row ends at another version, so the line that the unit now holds
    // it can only come from the unit's own identity read after the flash.
    QTest::addColumn<int>("firmware");
    // "firmware" is an index into CSampleData::firmware(). "written" is the version expected both
    // in the flashing line and in the unit's own answer.
    QTest::addColumn<bool>("localFile");
    QTest::addColumn<QString>("versionArgument"); // empty: no --version
    QTest::addColumn<QString>("written");
    QTest::newRow("download, version from the catalogue, CR LF lines") << 0 << false << QString() << "1.08";
    // "1.8" is accepted as the catalogue's 1.08, and the output reports the catalogue's spelling
    // 1.08.
    QTest::newRow("download, --version the catalogue's in another spelling") << 0 << false << "1.8" << "1.08";
    QTest::newRow("local file, its --version, LF lines") << 1 << true << "2.03" << "2.03";
}

// Builds the flash command from the row, lets it run against the simulated unit, and checks the
// progress lines, the reported versions and whether the server was asked for the file.
void TestTarvexctl::flash()
{
    QFETCH(int, firmware);
    QFETCH(bool, localFile);
    QFETCH(QString, versionArgument);
    QFETCH(QString, written);
    const CSampleData::Firmware f = CSampleData::firmware().at(firmware);
    QStringList arguments{"flash", "--md5", f.md5};
    if (!versionArgument.isEmpty())
        arguments << "--version" << versionArgument;
    if (localFile) {
        // The local copy holds exactly the bytes the server would serve, so only the source
        // differs between the rows.
        const QString path = m_folder.filePath("local.bin");
        QVERIFY(writeFile(path, f.body));
        arguments << "--file" << path;
    }
    // Clears the server's request log so that only this run's requests count below.
    m_server->clearRequests();
    const Outcome o = run(arguments);
    QVERIFY2(o.exitCode == 0, qPrintable(o.out + o.err));
    // Not a terminal: one plain line per percentage, ending at 100.
    const QStringList lines = o.out.split('\n').filter(QRegularExpression("^progress \\d+%$"));
    // More than two lines proves that progress was reported between the start and the end, not
    // only at 0% and 100%.
    QVERIFY2(lines.size() > 2, qPrintable(o.out));
    QCOMPARE(lines.last(), QStringLiteral("progress 100%"));
    QVERIFY2(o.out.contains(QStringLiteral("flashing %1 records, version %2,").arg(f.recordCount).arg(written)),
             qPrintable(o.out));
    QVERIFY2(o.out.contains(QStringLiteral("the unit now holds version %1\n").arg(written)), qPrintable(o.out));
    // The download check is true when any request asked for this firmware's path. A local file
    // must cause no such request; a download must cause one.
    bool downloaded = false;
    for (const CUpdateServer::Seen& seen : m_server->requests())
        downloaded = downloaded || seen.path == f.path;
    QCOMPARE(downloaded, !localFile);
}

namespace {

// The value at a path such as "unit/serial" or "files/1/md5" of a JSON document.
QJsonValue at(const QJsonObject& document, const QString& path)
{
    // Walks the path one step at a time from the top-level object. A step that reads as an integer
    // indexes an array; any other step names an object key. For example, "files/1/md5" takes the
    // files array, then its second element, then that element's md5. A missing step yields an
    // undefined value, which matches no expected field.
    QJsonValue value = document;
    for (const QString& step : path.split(QLatin1Char('/'))) {
        bool index = false;
        const int i = step.toInt(&index);
        value = index ? value.toArray().at(i) : value.toObject().value(step);
    }
    return value;
}

} // namespace

// A row's fields map takes at() paths to expected values. An empty map checks only the common
// fields.
void TestTarvexctl::jsonDocuments_data()
{
    // Each row: the arguments after --json, the exit code, and fields of the one document on standard output.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QVariantMap>("fields");
    const QList<CSampleData::Firmware> firmware = CSampleData::firmware();
    const CSampleData::Firmware f = firmware.first();
    const QString unit = CSampleData::unitIdText();

    // The programmer and unit values are those of the simulated devices, as the list test reads
    // them in text form.
    QTest::newRow("list") << QStringList{"list"} << 0
                          << QVariantMap{{"programmer/mode", "bypass"}, {"programmer/firmware", "3.05"},
                                         {"unit/serial", unit}, {"unit/firmware", "1.07"}};
    QTest::newRow("catalogue") << QStringList{"catalogue"} << 0
                               << QVariantMap{{"unit", unit}, {"flashable", true},
                                              {"files/0/version", firmware.at(0).version}, {"files/0/md5", firmware.at(0).md5},
                                              {"files/0/size", firmware.at(0).body.size()},
                                              {"files/1/version", firmware.at(1).version}, {"files/1/md5", firmware.at(1).md5}};
    QTest::newRow("flash by md5") << QStringList{"flash", "--md5", f.md5} << 0
                                  << QVariantMap{{"source", "server"}, {"md5", f.md5}, {"version", f.version},
                                                 {"records", f.recordCount}, {"unitVersion", f.version}};
    QTest::newRow("config read") << QStringList{"config", "read"} << 0 << QVariantMap{{"action", "read"}};
    // The block goes in upper case and must come back in lower case.
    QTest::newRow("options set")
        << QStringList{"options", "set", "00112233445566778899AABBCCDDEEFF"} << 0
        << QVariantMap{{"action", "set"}, {"block", "00112233445566778899aabbccddeeff"}};
    QTest::newRow("mode") << QStringList{"mode", "bypass"} << 0 << QVariantMap{{"mode", "bypass"}};
    // An MD5 missing from the catalogue gives exit code 8, and the document still names the unit.
    QTest::newRow("no such firmware")
        << QStringList{"flash", "--md5", QString(32, QLatin1Char('0'))} << 8 << QVariantMap{{"unit", unit}};
    QTest::newRow("usage error") << QStringList{"flash"} << 2 << QVariantMap{};
    QTest::newRow("line that cannot be read") << QStringList{"list", "--fast"} << 2 << QVariantMap{};
}

// Runs each row with --json first and checks the document's common fields, then the row's fields,
// and a few per-command extras.
void TestTarvexctl::jsonDocuments()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QVariantMap, fields);
    const Outcome o = run(QStringList{"--json"} + arguments);
    // On a mismatch, the message shows the actual exit code and both streams.
    QVERIFY2(o.exitCode == exitCode, qPrintable(QString::number(o.exitCode) + ": " + o.out + o.err));
    // The whole of standard output is one document: no progress, no step, no other line.
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(o.out.toUtf8(), &error);
    // The whole of standard output must parse as a single JSON object; any stray line breaks the
    // parse.
    QVERIFY2(error.error == QJsonParseError::NoError && document.isObject(), qPrintable(error.errorString() + "\n" + o.out));
    const QJsonObject object = document.object();
    // The command field echoes the first argument after --json.
    QCOMPARE(object.value("command").toString(), arguments.first() == "--fast" ? QString() : arguments.first());
    // toInt(-1) makes a missing exitCode read as -1 rather than 0, which would pass for a success.
    QCOMPARE(object.value("exitCode").toInt(-1), exitCode);
    QCOMPARE(object.value("ok").toBool(), exitCode == 0);
    // A failure says why, as standard error does.
    QCOMPARE(object.contains("error"), exitCode != 0);
    // The error field must be non-empty and must appear word for word in standard error.
    if (exitCode != 0)
        QVERIFY2(o.err.contains(object.value("error").toString()) && !object.value("error").toString().isEmpty(),
                 qPrintable(o.out + o.err));
    // Each expected field is compared through QVariant. The message names the path, the actual
    // value and the expected one.
    for (auto it = fields.cbegin(); it != fields.cend(); ++it)
        QVERIFY2(at(object, it.key()).toVariant() == it.value(),
                 qPrintable(it.key() + " is " + at(object, it.key()).toVariant().toString() + ", not " + it.value().toString()));
    // With --json, the progress lines of a successful flash go to standard error, so standard
    // output stays one document.
    if (arguments.first() == "flash" && exitCode == 0)
        QVERIFY2(o.err.contains("progress 100%"), qPrintable(o.err));
    // The config document carries the record in the same form that config read writes to a file.
    if (arguments.first() == "config")
        QVERIFY2(object.value("record").toString().startsWith("[<Data>;"), qPrintable(o.out));
}

// Rewrites the file the server serves as the sample unit's catalogue. The span from "<files " up
// to, but not including, "</files>" is replaced by a list with one file element per row and a
// matching count. The closing tag survives because the replaced span ends just before it. The
// function returns false when either tag is missing and true when the new file is written in full.
bool TestTarvexctl::serveCatalogue(const QList<QPair<QString, QString>>& rows)
{
    QString catalogue = QString::fromUtf8(CSampleData::unitCatalogue(m_server->baseUrl()));
    const int from = catalogue.indexOf("<files ");
    const int to = catalogue.indexOf("</files>");
    if (from < 0 || to < 0)
        return false;
    // The count attribute always equals the number of rows, including zero for an empty catalogue.
    QString files = QStringLiteral("<files count=\"%1\">").arg(rows.size());
    for (const auto& row : rows)
        files += QStringLiteral("<file release=\"R%1\"><version>%1</version><md5>%2</md5><size bytes=\"%3\"/>"
                                "<protocol type=\"usb\">3</protocol></file>")
                     .arg(row.first, row.second)
                     .arg(1 << 20);
    catalogue.replace(from, to - from, files);
    return writeFile(m_folder.filePath("data/" + CSampleData::unitCataloguePath()), catalogue.toUtf8());
}

// Each row lists the catalogue's versions in order, the expected exit code, and either the version
// the unit then holds or text from the error.
void TestTarvexctl::latestIsTheHighestVersion_data()
{
    QTest::addColumn<QStringList>("versions"); // of the catalogue's rows, in its order
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("flashed"); // the version the unit then holds, or what the error says
    // Each row's file is a sample file the server holds; which one came is told by the version the unit holds.
    QTest::newRow("newest in the middle, by number not text") << QStringList{"1.9", "1.10", "1.2"} << 0 << "1.10";
    QTest::newRow("newest first") << QStringList{"2.01", "1.99"} << 0 << "2.01";
    // "beta" is not a number and 1.256 exceeds 255 after the point, so 1.05 is the only candidate
    // left.
    QTest::newRow("rows with no version a unit can be told are passed over")
        << QStringList{"beta", "1.256", "1.05"} << 0 << "1.05";
    QTest::newRow("nothing to flash") << QStringList{"beta"} << 8 << "no such firmware";
    QTest::newRow("empty catalogue") << QStringList{} << 8 << "no such firmware";
}

// Serves a catalogue built from the row, runs flash --latest, and puts the sample catalogue back
// before any check.
void TestTarvexctl::latestIsTheHighestVersion()
{
    QFETCH(QStringList, versions);
    QFETCH(int, exitCode);
    QFETCH(QString, flashed);
    const QList<CSampleData::Firmware> firmware = CSampleData::firmware();
    QList<QPair<QString, QString>> rows;
    // Row i gets the MD5 of sample firmware i modulo the sample count, so every row names a file
    // the server really holds.
    for (int i = 0; i < versions.size(); ++i)
        rows << qMakePair(versions.at(i), firmware.at(i % firmware.size()).md5);
    QVERIFY(serveCatalogue(rows));
    // The sample catalogue is written back before the checks below: a failing QVERIFY returns from
    // the function and would otherwise leave the rewritten catalogue for later tests.
    const Outcome o = run({"flash", "--latest"});
    // The sample catalogue again, for the tests after this one.
    QVERIFY(writeFile(m_folder.filePath("data/" + CSampleData::unitCataloguePath()),
                      CSampleData::unitCatalogue(m_server->baseUrl())));
    QVERIFY2(o.exitCode == exitCode, qPrintable(QString::number(o.exitCode) + ": " + o.out + o.err));
    // On success the version the unit reports tells which row was flashed. On failure the row's
    // text must be in standard error.
    if (exitCode == 0)
        QVERIFY2(o.out.contains(QStringLiteral("the unit now holds version %1\n").arg(flashed)), qPrintable(o.out));
    else
        QVERIFY2(o.err.contains(flashed), qPrintable(o.err));
}

void TestTarvexctl::progressBarStaysOnOneLine_data()
{
    // "columns" is the width handed to the bar; "bar" tells whether the line should start with a
    // bracketed bar.
    QTest::addColumn<int>("columns");
    QTest::addColumn<bool>("bar"); // wide enough for a bar at all
    QTest::newRow("40 columns") << 40 << true;
    QTest::newRow("80 columns") << 80 << true;
    QTest::newRow("wide terminal") << 300 << true;
    QTest::newRow("too narrow for the counts") << 16 << true;
    // At 16 columns a bar still fits without the counts; at 8 columns only the percentage is left.
    QTest::newRow("too narrow for a bar") << 8 << false;
}

// Calls the bar formatting in this process, with no terminal, at the start, middle and end of one
// flash of 12345 units.
void TestTarvexctl::progressBarStaysOnOneLine()
{
    QFETCH(int, columns);
    QFETCH(bool, bar);
    // A flash's start, middle and end: the bar keeps one length all along.
    const unsigned total = 12345;
    int length = -1;
    // At the midpoint 6172, the percentage is 6172 * 100 / 12345 = 49 in integer division, so
    // "49%" is expected.
    for (const unsigned done : {0u, 6172u, total}) {
        const QByteArray line = CCtlProgress::barLine(done, total, columns);
        // The last column stays free, or the terminal wraps and the next redraw starts a new line.
        QVERIFY2(line.size() < columns, line.constData());
        // Every line after the first must be as long as the first, so a redraw covers the previous
        // line exactly.
        QVERIFY2(length < 0 || line.size() == length, line.constData());
        length = line.size();
        QVERIFY2(!line.contains('\n') && !line.contains('\r'), line.constData());
        const QByteArray percent = QByteArray::number(done * 100 / total) + '%';
        QVERIFY2(line.contains(percent), line.constData());
        QCOMPARE(line.startsWith('['), bar);
        if (bar) {
            const QByteArray inside = line.mid(1, line.indexOf(']') - 1);
            // The fill is the floor of done * width / total, computed in 64 bits. For an inner
            // width of 20 at the midpoint, 6172 * 20 / 12345 = 9 hashes.
            QCOMPARE(inside.count('#'), int(quint64(done) * inside.size() / total));
        }
    }
}

// A temporary file is not a terminal, so columnsOf must fall back to COLUMNS. When COLUMNS does
// not parse as a number, it must fall back to 80.
void TestTarvexctl::terminalWidthFromColumnsWhenNotATerminal()
{
    QTemporaryFile file;
    QVERIFY(file.open());
    // isNull tells an unset COLUMNS from one set to an empty value, so the restore below recreates
    // exactly the earlier state.
    const QByteArray saved = qgetenv("COLUMNS");
    qputenv("COLUMNS", "40");
    const int fromColumns = CCtlProgress::columnsOf(file.handle());
    qputenv("COLUMNS", "not a number");
    const int fallback = CCtlProgress::columnsOf(file.handle());
    // The environment is restored before the comparisons, because a failing QCOMPARE returns at
    // once and would leave COLUMNS altered for later tests.
    saved.isNull() ? qunsetenv("COLUMNS") : qputenv("COLUMNS", saved);
    QCOMPARE(fromColumns, 40);
    QCOMPARE(fallback, 80);
}

// The manual page and the bash completion are written by hand: every command and option the tool's help
// names must be in both.
void TestTarvexctl::manualAndCompletionNameEveryCommandAndOption()
{
    // Collects the general help and the help of each listed command into one text.
    QString help;
    const QStringList commands{"list", "catalogue", "flash", "config", "mode", "updater", "options", "history"};
    for (const QString& topic : QStringList{QString()} + commands) {
        const Outcome o = run(topic.isEmpty() ? QStringList{"--help"} : QStringList{"help", topic});
        QCOMPARE(o.exitCode, 0);
        help += o.out;
    }
    QStringList options;
    // Every distinct long option mentioned anywhere in that help is kept once, in the order of
    // first appearance.
    for (const QRegularExpressionMatch& m : QRegularExpression("--[a-z][a-z0-9-]*").globalMatch(help))
        if (!options.contains(m.captured()))
            options << m.captured();
    // A floor of ten options keeps the test from passing vacuously if the help or the pattern
    // stops matching.
    QVERIFY2(options.size() >= 10, qPrintable(options.join(' ')));
    // TARVEX_PACKAGING_DIR comes from the build and points at the hand-written packaging files.
    QFile manual(QStringLiteral(TARVEX_PACKAGING_DIR "/tarvexctl.1"));
    QFile completion(QStringLiteral(TARVEX_PACKAGING_DIR "/tarvexctl.bash-completion"));
    QVERIFY(manual.open(QIODevice::ReadOnly) && completion.open(QIODevice::ReadOnly));
    // troff writes a hyphen that must stay one as "\-".
    const QString manualText = QString::fromUtf8(manual.readAll()).replace("\\-", "-");
    const QString completionText = QString::fromUtf8(completion.readAll());
    for (const QString& option : options) {
        // The trailing word boundary stops an option from counting when it appears only as the
        // start of a longer word, such as "--md5" inside "--md5x".
        QVERIFY2(manualText.contains(QRegularExpression(QRegularExpression::escape(option) + "\\b")), qPrintable(option));
        QVERIFY2(completionText.contains(QRegularExpression(QRegularExpression::escape(option) + "\\b")), qPrintable(option));
    }
    for (const QString& command : commands) {
        // In the manual, each command must open a line as bold text with ".B".
        QVERIFY2(manualText.contains(QRegularExpression("^\\.B " + command + "\\b", QRegularExpression::MultilineOption)),
                 qPrintable(command));
        QVERIFY2(completionText.contains(QRegularExpression("\\b" + command + "\\b")), qPrintable(command));
    }
}

// Reads the unit's configuration into a file and checks that the record's header and field count
// match the sample memory.
void TestTarvexctl::configReadGivesTheUnitsRecord()
{
    const QString path = m_folder.filePath("config.txt");
    const Outcome o = run({"config", "read", path});
    QVERIFY2(o.exitCode == 0, qPrintable(o.out + o.err));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString record = QString::fromUtf8(file.readAll()).trimmed();
    // The whole memory of the simulated unit, its sample configuration: one field per 256-byte block after the
    // header, and the record a write would take back.
    const int blocks = int(sampleConfigurationMemory().size() / 256);
    // Only the first 80 characters go into the failure message, so a long record does not flood
    // the log.
    QVERIFY2(record.startsWith(QStringLiteral("[<Data>;<0x00>;<%1>;").arg(blocks)), qPrintable(record.left(80)));
    QVERIFY(record.endsWith(QLatin1Char(']')));
    // The three header fields and one field per block, plus one more piece, must come out of the
    // split.
    QCOMPARE(record.split(QLatin1Char(';')).size(), 4 + blocks);
}

void TestTarvexctl::programmerModes_data()
{
    // Each run starts from the simulated programmer's bypass mode; the tool reads the mode back itself.
    QTest::addColumn<QStringList>("arguments");
    // "reported" is the tool's whole output, trimmed of surrounding whitespace.
    QTest::addColumn<QString>("reported");
    QTest::newRow("remote starter") << QStringList{"mode", "remote-starter"} << "mode: remote-starter";
    QTest::newRow("bypass") << QStringList{"mode", "bypass"} << "mode: bypass";
    QTest::newRow("updater enter") << QStringList{"updater", "enter"} << "mode: updater";
    QTest::newRow("updater leave") << QStringList{"updater", "leave"} << "mode: bypass";
}

void TestTarvexctl::programmerModes()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, reported);
    const Outcome o = run(arguments);
    QVERIFY2(o.exitCode == 0, qPrintable(o.out + o.err));
    // The whole output must be exactly the one mode line.
    QCOMPARE(o.out.trimmed(), reported);
}

void TestTarvexctl::optionsSetReadsBackWhatWasWritten()
{
    // Written enciphered, read back and deciphered within one run.
    const QString block = QStringLiteral("00112233445566778899aabbccddeeff");
    // The block goes in upper case; the reply must be the same block in lower case.
    const Outcome o = run({"options", "set", block.toUpper()});
    QVERIFY2(o.exitCode == 0, qPrintable(o.out + o.err));
    QCOMPARE(o.out.trimmed(), "options: " + block);
}

// Prepares the files the rows need in the temporary folder before any row runs. These are a good
// local copy, a damaged copy, and a catalogue with two extra entries for download failures. Exit
// codes 5, 7, 8 and 2 separate check failures, download failures, unknown firmware and usage
// errors.
void TestTarvexctl::failures_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("withCa");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("why"); // in the error output
    QTest::addColumn<bool>("fetchesFirmware");

    const CSampleData::Firmware f = CSampleData::firmware().first();
    const QString wrongMd5(32, QLatin1Char('0'));
    const QString localPath = m_folder.filePath("sample.bin");
    // The damaged copy changes the character after the first colon to 'X', so the first record's
    // data is no longer hexadecimal.
    writeFile(localPath, f.body);
    QByteArray damaged = f.body;
    damaged[damaged.indexOf(':') + 1] = 'X';
    const QString damagedPath = m_folder.filePath("damaged.bin");
    writeFile(damagedPath, damaged);
    // The catalogue lists two more files: one the server serves under a name that is not its digest, and one it
    // does not serve at all.
    const QString misnamed(32, QLatin1Char('a'));
    // The server holds the sample body under the all-'a' name. The download works, but its digest
    // differs from the name the catalogue asks for.
    writeFile(m_folder.filePath("data/firmware/" + CSampleData::unitIdText() + "/" + misnamed + ".bin"), f.body);
    const QString unserved(32, QLatin1Char('b'));
    QString catalogue = QString::fromUtf8(CSampleData::unitCatalogue(m_server->baseUrl()));
    // The sample catalogue's count must be found as written, or the replacements below would
    // silently do nothing.
    const QString files = QStringLiteral("<files count=\"%1\">").arg(CSampleData::firmware().size());
    QVERIFY(catalogue.contains(files) && catalogue.contains("</files>"));
    catalogue.replace(files, QStringLiteral("<files count=\"%1\">").arg(CSampleData::firmware().size() + 2));
    const QString row("<file release=\"R%1\"><version>%2</version><md5>%3</md5><size bytes=\"%4\"/>"
                      "<protocol type=\"usb\">3</protocol></file>");
    // The first arg call fills the release, version and MD5; the second fills the size with the
    // real body size, so only the digest or the missing file can fail.
    catalogue.replace("</files>", row.arg("109", "1.09", misnamed).arg(f.body.size()) +
                                      row.arg("110", "1.10", unserved).arg(f.body.size()) + "</files>");
    QVERIFY(writeFile(m_folder.filePath("data/" + CSampleData::unitCataloguePath()), catalogue.toUtf8()));

    const QString notARecord = m_folder.filePath("not-a-record.txt");
    // The header announces one block and carries one data field, too few for what config write
    // accepts.
    writeFile(notARecord, "[<Data>;<0x00>;<1>;<00>]\n");

    QTest::newRow("config record with too few fields")
        << QStringList{"config", "write", notARecord} << true << 5 << "rejected" << false;
    QTest::newRow("local file, wrong md5")
        << QStringList{"flash", "--file", localPath, "--md5", wrongMd5, "--version", f.version} << true << 5
        << "md5 calculated" << false;
    // Its digest is right, its first record is not hexadecimal.
    const QString damagedMd5 = CFirmwareDecoder::decode(damaged, QString()).digest;
    QTest::newRow("local file, digest right, record damaged")
        << QStringList{"flash", "--file", damagedPath, "--md5", damagedMd5, "--version", f.version} << true << 5
        << "not 21 hexadecimal bytes" << false;
    QTest::newRow("download does not match its md5")
        << QStringList{"flash", "--md5", misnamed} << true << 5 << "md5 calculated" << true;
    QTest::newRow("listed firmware not on the server")
        << QStringList{"flash", "--md5", unserved} << true << 7 << "download of" << true;
    QTest::newRow("firmware not in the catalogue")
        << QStringList{"flash", "--md5", wrongMd5} << true << 8 << "no such firmware" << false;
    QTest::newRow("--version that is not the catalogue's")
        << QStringList{"flash", "--md5", f.md5, "--version", "9.99"} << true << 2 << "--version 9.99" << false;
    // A path-like MD5 is refused as a usage error before any request is made.
    QTest::newRow("md5 that cannot name a file")
        << QStringList{"flash", "--md5", "../" + f.md5} << true << 2 << "not 32 hexadecimal digits" << false;
    // Without --trusted-ca, the catalogue request itself fails, so no firmware is ever requested.
    QTest::newRow("server certificate not trusted") << QStringList{"catalogue"} << false << 7 << "download of" << false;
}

// Checks the exit code and the reason in standard error. Then it checks that flashing never
// started and that a firmware download was attempted only in the rows that expect one.
void TestTarvexctl::failures()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, withCa);
    QFETCH(int, exitCode);
    QFETCH(QString, why);
    QFETCH(bool, fetchesFirmware);
    m_server->clearRequests();
    const Outcome o = run(arguments, withCa);
    QVERIFY2(o.exitCode == exitCode, qPrintable(QString::number(o.exitCode) + ": " + o.out + o.err));
    QVERIFY2(o.err.contains(why), qPrintable(o.err));
    // Nothing reached the unit.
    QVERIFY2(!o.out.contains(QStringLiteral("progress")), qPrintable(o.out));
    bool fetched = false;
    for (const CUpdateServer::Seen& seen : m_server->requests())
        fetched = fetched || seen.path.endsWith(".bin");
    QCOMPARE(fetched, fetchesFirmware);
}

// The catalogue gives each file's size: an answer far longer than that is cut off, announced or not, and
// nothing reaches the unit.
void TestTarvexctl::firmwareLongerThanItsCatalogueSaysIsRefused_data()
{
    // The fault is carried as an int because the column holds a plain integer; it is cast back to
    // CUpdateServer::Fault below.
    QTest::addColumn<int>("fault");
    QTest::newRow("length announced") << int(CUpdateServer::Fault::HugeBody);
    QTest::newRow("length not announced") << int(CUpdateServer::Fault::HugeBodyUnannounced);
}

void TestTarvexctl::firmwareLongerThanItsCatalogueSaysIsRefused()
{
    QFETCH(int, fault);
    const CSampleData::Firmware f = CSampleData::firmware().first();
    // qint64(32) << 20 is 33554432, that is 32 MiB, far above the sample file's size in the
    // catalogue.
    m_server->setFault(f.path, CUpdateServer::Fault(fault), 0, QString(), 1, qint64(32) << 20);
    const Outcome o = run({"flash", "--md5", f.md5});
    // Exit code 7 puts the oversized answer among download failures, and no progress line may show
    // on standard output.
    QVERIFY2(o.exitCode == 7, qPrintable(QString::number(o.exitCode) + ": " + o.out + o.err));
    QVERIFY2(o.err.contains("larger than"), qPrintable(o.err));
    QVERIFY2(!o.out.contains(QStringLiteral("progress")), qPrintable(o.out));
    // Cleared so that later tests get the normal file again.
    m_server->clearFaults();
}

// A file one flash downloaded is kept in the working folder's cache: the next flash of it needs no server. A
// cached copy that no longer passes its check is deleted, and without a server the flash then fails before
// anything reaches the unit.
void TestTarvexctl::flashFromTheCacheWithoutTheServer()
{
    // The cache file is named after the lower-case MD5 inside the settings folder the tool is
    // given.
    const CSampleData::Firmware f = CSampleData::firmware().first();
    const QString cached = m_folder.filePath("settings/firmware-cache/" + f.md5 + ".bin");
    // A reply that is not JSON gives an empty object, so the field checks then fail instead of
    // crashing.
    auto document = [](const Outcome& o) { return QJsonDocument::fromJson(o.out.toUtf8()).object(); };
    Outcome o = run({"--json", "flash", "--md5", f.md5});
    QVERIFY2(o.exitCode == 0, qPrintable(o.out + o.err));
    // The first flash must come from the server and leave a copy in the cache.
    QCOMPARE(document(o).value("source").toString(), QStringLiteral("server"));
    QVERIFY(QFileInfo::exists(cached));

    // The port is kept so the server can come back on it. The sample data and catalogue embed the
    // server's base URL.
    const quint16 port = m_server->port();
    m_server->stop();
    // With the server stopped, an upper-case MD5 must still find the lower-case cache file.
    o = run({"--json", "flash", "--md5", f.md5.toUpper()});
    QVERIFY2(o.exitCode == 0, qPrintable(o.out + o.err));
    const QJsonObject flashed = document(o);
    QCOMPARE(flashed.value("source").toString(), QStringLiteral("cache"));
    // The document reports the MD5 in lower case, as the catalogue spells it.
    QCOMPARE(flashed.value("md5").toString(), f.md5);
    QCOMPARE(flashed.value("version").toString(), f.version);
    QCOMPARE(flashed.value("records").toInt(), f.recordCount);
    QCOMPARE(flashed.value("unitVersion").toString(), f.version);
    QVERIFY2(o.err.contains("progress 100%"), qPrintable(o.err));
    // A --version is held to the cached file's as it would be to the catalogue's.
    o = run({"flash", "--md5", f.md5, "--version", "9.99"});
    QVERIFY2(o.exitCode == 2 && o.err.contains("--version 9.99"), qPrintable(QString::number(o.exitCode) + ": " + o.err));

    QByteArray damaged = f.body;
    // The first digit after the first colon is flipped between '0' and '1'. The file stays
    // hexadecimal but no longer passes its check.
    damaged[damaged.indexOf(':') + 1] = damaged[damaged.indexOf(':') + 1] == '0' ? '1' : '0';
    QVERIFY(writeFile(cached, damaged));
    o = run({"flash", "--md5", f.md5});
    // The cache check fails, the copy is deleted, the download that follows fails with no server,
    // and the run ends with 7 before any progress.
    QVERIFY2(o.exitCode == 7, qPrintable(QString::number(o.exitCode) + ": " + o.out + o.err));
    QVERIFY2(o.err.contains(QStringLiteral("the cached copy of firmware %1 failed its check and was deleted").arg(f.md5)),
             qPrintable(o.err));
    QVERIFY2(o.err.contains("download of"), qPrintable(o.err));
    QVERIFY2(!o.out.contains("progress"), qPrintable(o.out));
    QVERIFY(!QFileInfo::exists(cached));

    // Restarted on the saved port so the base URL the sample data holds still reaches the server
    // for later tests.
    QVERIFY2(m_server->start({m_folder.filePath("data"), m_certificates.certificateFile, m_certificates.keyFile, port}),
             qPrintable(m_server->errorText()));
}

// A test runner without a GUI application. It still has an event loop, which the server and
// qWaitFor need.
QTEST_GUILESS_MAIN(TestTarvexctl)
#include "testTarvexctl.moc"
