#include "CTarvexCtl.h"

#include "ServerAddress.h"
#include "CCtlProgress.h"
#include "CDataExchange.h"
#include "CEepromEncryption.h"
#include "CFirmwareDecoder.h"
#include "CFlashSession.h"
#include "CFlashingUnit.h"
#include "CLibUsbBackend.h"
#include "CLoadFile.h"
#include "CManageEeprom.h"
#include "SampleConfiguration.h"
#include "ServerAddress.h"
#include "CMyHttp.h"
#include "CUsbBackend.h"
#include "CVirtualTarvex.h"
#include "CVirtualUsbBus.h"
#include "CXmlParser.h"
#include "HexDigit.h"
#include "TarvexRequests.h"
#include "Timing.h"
#include "VersionWord.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTimer>

#include <cstdio>

namespace {

// Longest waits; the jobs report their own failures long before.
constexpr int kDeviceDeadlineMs = 10 * 60 * 1000;

// Where a bypass unit keeps its options: four words.
constexpr quint32 kOptionsAddress = 0x1F0;
constexpr int kOptionsBytes = 16;
constexpr int kOptionsWords = kOptionsBytes / 4;

void print(std::FILE* stream, const QString& text)
{
    std::fputs(qPrintable(text + QLatin1Char('\n')), stream);
    std::fflush(stream);
}

// The last error said, for the JSON document.
QString lastError;

void err(const QString& text)
{
    lastError = text;
    print(stderr, QStringLiteral("tarvexctl: ") + text);
}

bool readFile(const QString& path, QByteArray* bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        err(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
        return false;
    }
    *bytes = file.readAll();
    return true;
}

// Sets the relay `bit` (RelayRemoteStarterBit or RelayUnitPowerBit) to `state` on an open programmer.
int setRelay(CDataExchange& link, int state, int bit)
{
    return link.transfer(Tarvex::SetRelays.withValue(quint16((state << bit) | (1 << (bit - 8)))));
}

} // namespace

CTarvexCtl::CTarvexCtl(QObject* parent)
    : QObject(parent)
{
}

CTarvexCtl::~CTarvexCtl()
{
    delete m_device;
}

QString CTarvexCtl::generalHelp()
{
    return QStringLiteral(
        "Usage: tarvexctl [global options] COMMAND [arguments]\n"
        "\n"
        "Commands:\n"
        "  list                       the programmer and the unit plugged into it\n"
        "  catalogue                  the unit's firmware files on the update server\n"
        "  flash                      write a firmware into the unit\n"
        "  config read [FILE]         read the unit's configuration record\n"
        "  config write FILE          write a configuration record into the unit\n"
        "  mode bypass|remote-starter switch the programmer's connection mode\n"
        "  updater enter|leave        start or end the programmer's updater\n"
        "  options get|set HEX        the bypass unit's option block\n"
        "\n"
        "Global options:\n"
        "  --virtual                  use the simulated programmer\n"
        "  --server URL               the update server (default: the settings' server)\n"
        "  --trusted-ca FILE          also trust this CA certificate (PEM)\n"
        "  --settings FOLDER          read the settings file there (default: the program's own)\n"
        "  --json                     one JSON document on standard output; steps and progress\n"
        "                             go to standard error\n"
        "  --help                     this text; COMMAND --help: the command's\n"
        "\n"
        "Exit codes: 0 ok, 1 local file error, 2 usage error, 3 no programmer, 4 no unit,\n"
        "5 verification failure, 6 transfer failure, 7 network failure, 8 no such firmware.\n");
}

QString CTarvexCtl::commandHelp(const QString& command)
{
    if (command == QLatin1String("list"))
        return QStringLiteral("Usage: tarvexctl list\n"
                              "Shows the programmer (firmware, serial, mode) and the unit (description, firmware,\n"
                              "serial). Exit 3 without a programmer, 4 without a unit.\n");
    if (command == QLatin1String("catalogue"))
        return QStringLiteral("Usage: tarvexctl [--server URL] [--trusted-ca FILE] catalogue\n"
                              "Lists the firmware files the update server offers for the unit plugged in:\n"
                              "version, date, size and MD5. Exit 7 when the server cannot be reached.\n");
    if (command == QLatin1String("flash"))
        return QStringLiteral("Usage: tarvexctl flash --md5 MD5 [--version X.YY]\n"
                              "       tarvexctl flash --latest\n"
                              "       tarvexctl flash --file PATH --md5 MD5 --version X.YY\n"
                              "Downloads the firmware with this MD5 from the update server (with --latest the\n"
                              "newest the unit's catalogue lists, by version; or reads it from PATH), checks it\n"
                              "against the MD5 and writes it into the unit. The unit is then told its new\n"
                              "version: for a download the one the unit's catalogue lists for this MD5 (a\n"
                              "--version given must be that one), for a file the --version given.\n"
                              "Progress goes to standard output (standard error with --json); at the end the\n"
                              "unit's identity is read again.\n"
                              "Exit 5 when the file or the unit's read-back does not verify, 6 when a transfer\n"
                              "fails, 7 when the catalogue or the download fails, 8 when the unit's catalogue\n"
                              "lists no firmware with this MD5 (with --latest: none at all).\n");
    if (command == QLatin1String("config"))
        return QStringLiteral("Usage: tarvexctl config read [FILE]\n"
                              "       tarvexctl config write FILE\n"
                              "Reads the unit's configuration record (to FILE, or to standard output), or writes\n"
                              "a record into the unit. Exit 5 when the unit refuses the record.\n");
    if (command == QLatin1String("mode"))
        return QStringLiteral("Usage: tarvexctl mode bypass|remote-starter\n"
                              "Switches the programmer's connection mode; the unit's power is cycled meanwhile.\n");
    if (command == QLatin1String("updater"))
        return QStringLiteral("Usage: tarvexctl updater enter|leave\n"
                              "Starts or ends the programmer's own updater. Exit 6 when the programmer has none\n"
                              "or refuses.\n");
    if (command == QLatin1String("options"))
        return QStringLiteral("Usage: tarvexctl options get\n"
                              "       tarvexctl options set HEX\n"
                              "Reads the bypass unit's option block (16 bytes, shown as 32 hex digits), or writes\n"
                              "one and reads it back. Exit 5 when the read-back differs.\n");
    return QString();
}

QStringList CTarvexCtl::commandOptions(const QString& command)
{
    if (command == QLatin1String("flash"))
        return {QStringLiteral("md5"), QStringLiteral("version"), QStringLiteral("file"), QStringLiteral("latest")};
    return {};
}

int CTarvexCtl::run(const QStringList& arguments)
{
    if (!m_line.parse(arguments)) {
        // The line could not be read to its end; a --json on it still asks for the document.
        m_json = arguments.contains(QStringLiteral("--json"));
        const int rc = usage(m_line.error());
        printDocument(m_line.command(), rc);
        return rc;
    }
    m_json = m_line.has(QStringLiteral("json"));
    const QString command = m_line.command();
    if (m_line.wantsHelp() || command == QLatin1String("help")) {
        const QString topic = command == QLatin1String("help") ? m_line.words().value(0) : command;
        const QString text = commandHelp(topic);
        if (!topic.isEmpty() && text.isEmpty())
            return usage(QStringLiteral("unknown command %1").arg(topic));
        std::fputs(qPrintable(text.isEmpty() ? generalHelp() : text), stdout);
        return Ok;
    }
    const int rc = dispatch(command);
    printDocument(command, rc);
    return rc;
}

int CTarvexCtl::dispatch(const QString& command)
{
    if (command.isEmpty()) {
        err(QStringLiteral("no command given"));
        std::fputs(qPrintable(generalHelp()), stderr);
        return UsageError;
    }
    if (commandHelp(command).isEmpty())
        return usage(QStringLiteral("unknown command %1").arg(command));
    const QStringList global{QStringLiteral("virtual"), QStringLiteral("server"), QStringLiteral("trusted-ca"),
                             QStringLiteral("settings"), QStringLiteral("json"), QStringLiteral("help")};
    for (const QString& option : CCtlCommandLine::valueOptions() + CCtlCommandLine::flagOptions()) {
        if (m_line.has(option) && !global.contains(option) && !commandOptions(command).contains(option))
            return usage(QStringLiteral("%1 takes no option --%2").arg(command, option));
    }

    CLoadFile settings;
    settings.initialise(m_line.value(QStringLiteral("settings")));
    settings.load();
    setUp(settings);

    if (command == QLatin1String("list"))
        return list();
    if (command == QLatin1String("catalogue"))
        return catalogue();
    if (command == QLatin1String("flash"))
        return flash();
    if (command == QLatin1String("config")) {
        const QString what = m_line.words().value(0);
        if (what == QLatin1String("read"))
            return configRead();
        if (what == QLatin1String("write"))
            return configWrite();
        return usage(what.isEmpty() ? QStringLiteral("config needs read or write")
                                    : QStringLiteral("config %1: not read or write").arg(what));
    }
    if (command == QLatin1String("mode"))
        return mode();
    if (command == QLatin1String("updater"))
        return updater();
    return options();
}

int CTarvexCtl::usage(const QString& problem)
{
    err(problem);
    const QString command = m_line.command();
    std::fputs(qPrintable(commandHelp(command).isEmpty()
                              ? QStringLiteral("Try 'tarvexctl --help'.\n")
                              : QStringLiteral("Try 'tarvexctl %1 --help'.\n").arg(command)),
               stderr);
    return UsageError;
}

void CTarvexCtl::report(const QString& text)
{
    if (!m_json)
        print(stdout, text);
}

void CTarvexCtl::note(const QString& text)
{
    print(m_json ? stderr : stdout, text);
}

void CTarvexCtl::printDocument(const QString& command, int exitCode)
{
    if (!m_json)
        return;
    QJsonObject document = m_result;
    document.insert(QStringLiteral("command"), command);
    document.insert(QStringLiteral("exitCode"), exitCode);
    document.insert(QStringLiteral("ok"), exitCode == Ok);
    if (exitCode != Ok)
        document.insert(QStringLiteral("error"), lastError);
    std::fputs(QJsonDocument(document).toJson(QJsonDocument::Indented).constData(), stdout);
    std::fflush(stdout);
}

void CTarvexCtl::setUp(CLoadFile& settings)
{
    if (m_line.has(QStringLiteral("virtual")) || settings.virtualDevice()) {
        // The same simulated unit as the program's: its memory holds a configuration that can be written back.
        std::shared_ptr<CVirtualTarvex> tarvex;
        CUsbBackend::install(CVirtualUsbBus::withSampleProgrammer(&tarvex));
        tarvex->setMemory(sampleConfigurationMemory());
    }
    else
        CUsbBackend::install(std::make_shared<CLibUsbBackend>());
    m_server = m_line.has(QStringLiteral("server")) ? m_line.value(QStringLiteral("server")) : settings.domain();
    if (!m_server.isEmpty() && !m_server.endsWith(QLatin1Char('/')))
        m_server += QLatin1Char('/');
    m_trustedCa = m_line.has(QStringLiteral("trusted-ca")) ? m_line.value(QStringLiteral("trusted-ca")) : settings.trustedCa();
    m_connection = settings.internetConnection();
    m_device = new CDeviceThread;
    m_folder = QFileInfo(settings.fileName()).absolutePath();
}

void CTarvexCtl::onDevice(const std::function<void()>& job)
{
    QEventLoop loop;
    QMetaObject::invokeMethod(
        m_device->worker(),
        [job, &loop] {
            job();
            QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
    loop.exec();
}

bool CTarvexCtl::waitFor(const std::function<void(const std::function<void()>& done)>& start, int deadlineMs)
{
    QEventLoop loop;
    bool finished = false;
    QTimer deadline;
    deadline.setSingleShot(true);
    connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    deadline.start(deadlineMs);
    start([&finished, &loop] {
        finished = true;
        loop.quit();
    });
    if (!finished)
        loop.exec();
    return finished;
}

int CTarvexCtl::noProgrammer(int openError)
{
    err(openError != 0 ? CDataExchange::openErrorText(openError) : QStringLiteral("no programmer found"));
    return NoProgrammer;
}

CTarvexCtl::Probe CTarvexCtl::probe()
{
    Probe found;
    onDevice([&found] {
        CDataExchange link;
        link.openAndReadInfo();
        if (!link.deviceHandle()) {
            found.openError = link.productId() != 0 ? link.openError() : 0;
            return;
        }
        found.programmer = true;
        found.productId = link.productId();
        found.firmwareText = link.tarvexFirmwareText();
        found.serialText = link.tarvexSerialText();
        std::array<quint8, 8> exchange{};
        const bool remoteStarter = link.transfer(Tarvex::ReadExchangeStatus, exchange.data()) >= 0 &&
                                   (exchange[Tarvex::ModeByte] & Tarvex::RemoteStarterMode);
        quint8 modeByte = 0;
        const bool updater = found.productId != Tarvex::ProductLegacy &&
                             link.transfer(Tarvex::ReadModeByte, &modeByte) > 0 && modeByte == Tarvex::UpdaterModeByte;
        found.mode = updater ? QStringLiteral("updater")
                             : remoteStarter ? QStringLiteral("remote-starter") : QStringLiteral("bypass");
        quint8 status = 0;
        found.unitAnswers = link.readUnitStatus(&status) >= 0 && (status & Tarvex::UnitAnswers);
        QByteArray identity;
        if (found.unitAnswers && link.readUnitIdentity(&identity) >= 0)
            found.unit = SUnitIdentity::fromBlock(identity);
        link.closeTarvex();
    });
    return found;
}

int CTarvexCtl::requireUnit(Probe* found)
{
    *found = probe();
    if (!found->programmer)
        return noProgrammer(found->openError);
    if (!found->unitAnswers || !found->unit.valid) {
        err(QStringLiteral("no unit plugged into the programmer"));
        return NoUnit;
    }
    return Ok;
}

int CTarvexCtl::fetch(int kind, const QString& path, QByteArray* body, qint64 expectedSize)
{
    if (m_server.isEmpty()) {
        err(QStringLiteral("no update server: give --server URL or set it in the settings"));
        return UsageError;
    }
    // Firmware for a unit comes over verified TLS only.
    if (!ServerAddress::isHttps(m_server)) {
        err(QStringLiteral("the update server must be an https address, not %1").arg(ServerAddress::forLog(QUrl(m_server))));
        return UsageError;
    }
    CMyHttp http;
    http.setRedirectQuestion([](const QUrl&) { return false; });
    http.slotChangingInternetConnectionType(m_connection);
    http.slotSetDomain(m_server);
    http.setTrustedCa(m_trustedCa);
    bool ok = false;
    QString failure;
    const bool answered = waitFor(
        [&](const std::function<void()>& done) {
            connect(&http, &CMyHttp::emitHttpReceiveCompleted, this, [&, done](const QString&) {
                ok = true;
                *body = http.responseBytes();
                done();
            });
            connect(&http, &CMyHttp::emitHttpError, this, [&, done](int code, int, const QString& text) {
                failure = QStringLiteral("%1 (%2)").arg(text).arg(code);
                done();
            });
            http.setHttpGetVar(kind);
            http.setAnswerSizeLimit(CMyHttp::answerLimitFor(expectedSize));
            http.httpRequest(path, m_connection.type);
        },
        // The client ends every request by its own deadline; this only guards against a client that never reports.
        2 * Timing::ms(Timing::Interval::HttpRequestDeadline));
    http.disconnect(this);
    if (!answered)
        failure = QStringLiteral("no answer");
    if (!ok) {
        err(QStringLiteral("download of %1 failed: %2").arg(path, failure));
        return NetworkFailed;
    }
    return Ok;
}

int CTarvexCtl::list()
{
    if (!m_line.words().isEmpty())
        return usage(QStringLiteral("list: unexpected argument %1").arg(m_line.words().first()));
    const Probe found = probe();
    m_result.insert(QStringLiteral("programmer"), QJsonValue::Null);
    m_result.insert(QStringLiteral("unit"), QJsonValue::Null);
    if (!found.programmer)
        return noProgrammer(found.openError);
    m_result.insert(QStringLiteral("programmer"),
                    QJsonObject{{QStringLiteral("productId"), QStringLiteral("04d8:%1").arg(found.productId, 4, 16, QLatin1Char('0'))},
                                {QStringLiteral("firmware"), found.firmwareText},
                                {QStringLiteral("serial"), found.serialText},
                                {QStringLiteral("mode"), found.mode}});
    report(QStringLiteral("programmer"));
    report(QStringLiteral("  firmware:    %1").arg(found.firmwareText));
    report(QStringLiteral("  serial:      %1").arg(found.serialText));
    report(QStringLiteral("  mode:        %1").arg(found.mode));
    if (!found.unitAnswers || !found.unit.valid) {
        report(QStringLiteral("unit: none"));
        lastError = QStringLiteral("no unit plugged into the programmer");
        return NoUnit;
    }
    m_result.insert(QStringLiteral("unit"), QJsonObject{{QStringLiteral("description"), found.unit.description},
                                                        {QStringLiteral("firmware"), found.unit.firmwareText},
                                                        {QStringLiteral("serial"), found.unit.serialText}});
    report(QStringLiteral("unit"));
    report(QStringLiteral("  description: %1").arg(found.unit.description));
    report(QStringLiteral("  firmware:    %1").arg(found.unit.firmwareText));
    report(QStringLiteral("  serial:      %1").arg(found.unit.serialText));
    return Ok;
}

int CTarvexCtl::readCatalogue(const QString& unitSerial, CXmlParser* parser)
{
    QByteArray body;
    if (const int rc = fetch(CMyHttp::Xml, QStringLiteral("firmware/all/%1.xml").arg(unitSerial), &body))
        return rc;
    const int result = parser->parse(QString::fromUtf8(body), CXmlParser::UnitCatalogue);
    if (result == CXmlParser::ErrorDocument || parser->hasError()) {
        err(QStringLiteral("the server answered: %1").arg(parser->errorTextEn()));
        return NetworkFailed;
    }
    return result;
}

int CTarvexCtl::catalogueFile(const QString& unitSerial, const QString& md5, CXmlParser::FileRow* chosen)
{
    CXmlParser parser;
    const int result = readCatalogue(unitSerial, &parser);
    if (result != CXmlParser::Read && result != CXmlParser::NoProtocol)
        return result;
    // A catalogue without a protocol has no rows: none of its files can be flashed.
    const QString because = result == CXmlParser::NoProtocol
                                ? QStringLiteral(" (it names no protocol: none of its files can be flashed)")
                                : QString();
    if (md5.isEmpty()) {
        // The newest by version, not by place: "1.10" is newer than "1.9". A row whose version cannot be told
        // to a unit, or with no MD5 to fetch it by, is not a candidate.
        std::optional<quint32> newest;
        for (const CXmlParser::FileRow& row : parser.files().mid(0, parser.fileCount())) {
            const std::optional<quint32> word = firmwareVersionWord(row.version);
            if (word && row.md5.size() == 32 && isHexText(row.md5) && (!newest || *word > *newest)) {
                newest = word;
                *chosen = row;
            }
        }
        if (!newest) {
            err(QStringLiteral("no such firmware: the catalogue of unit %1 lists no file to flash%2").arg(unitSerial, because));
            return NoSuchFirmware;
        }
        return Ok;
    }
    for (const CXmlParser::FileRow& row : parser.files().mid(0, parser.fileCount())) {
        if (row.md5 != md5)
            continue;
        if (!firmwareVersionWord(row.version)) {
            err(QStringLiteral("no such firmware: the catalogue of unit %1 gives the file with MD5 %2 the version "
                               "\"%3\", which is not a version such as 1.08")
                    .arg(unitSerial, md5, row.version));
            return NoSuchFirmware;
        }
        *chosen = row;
        return Ok;
    }
    err(QStringLiteral("no such firmware: the catalogue of unit %1 lists no file with MD5 %2%3").arg(unitSerial, md5, because));
    return NoSuchFirmware;
}

int CTarvexCtl::catalogue()
{
    if (!m_line.words().isEmpty())
        return usage(QStringLiteral("catalogue: unexpected argument %1").arg(m_line.words().first()));
    Probe found;
    if (const int rc = requireUnit(&found))
        return rc;
    m_result.insert(QStringLiteral("unit"), found.unit.serialText);
    CXmlParser parser;
    const int result = readCatalogue(found.unit.serialText, &parser);
    if (result != CXmlParser::Read && result != CXmlParser::NoProtocol)
        return result;
    report(QStringLiteral("%1  %2  %3  %4").arg(QStringLiteral("version"), -8).arg(QStringLiteral("date"), -10)
            .arg(QStringLiteral("size"), 8).arg(QStringLiteral("md5")));
    QJsonArray files;
    for (int i = 0; i < parser.fileCount(); ++i) {
        const CXmlParser::FileRow& row = parser.files().at(i);
        if (row.md5.isEmpty())
            continue;
        report(QStringLiteral("%1  %2  %3  %4").arg(row.version, -8).arg(row.date, -10).arg(row.size, 8).arg(row.md5));
        files.append(QJsonObject{{QStringLiteral("version"), row.version},
                                 {QStringLiteral("date"), row.date},
                                 {QStringLiteral("size"), row.size},
                                 {QStringLiteral("md5"), row.md5}});
    }
    m_result.insert(QStringLiteral("files"), files);
    m_result.insert(QStringLiteral("flashable"), result != CXmlParser::NoProtocol);
    if (result == CXmlParser::NoProtocol)
        err(QStringLiteral("the catalogue names no protocol: none of its files can be flashed"));
    if (files.isEmpty())
        report(QStringLiteral("(no firmware files)"));
    return Ok;
}

int CTarvexCtl::flash()
{
    QString md5 = m_line.value(QStringLiteral("md5"));
    const bool local = m_line.has(QStringLiteral("file"));
    const bool latest = m_line.has(QStringLiteral("latest"));
    // A file carries no version of its own, so --version names it; a download takes the catalogue's.
    const QString versionArgument = m_line.value(QStringLiteral("version"));
    if (!m_line.words().isEmpty())
        return usage(QStringLiteral("flash: unexpected argument %1").arg(m_line.words().first()));
    if (latest) {
        // The catalogue chooses the file and gives its version: anything naming either contradicts it.
        for (const QString& option : {QStringLiteral("md5"), QStringLiteral("file"), QStringLiteral("version")}) {
            if (m_line.has(option))
                return usage(QStringLiteral("flash --latest takes no --%1: the unit's catalogue names the file").arg(option));
        }
    } else if (md5.isEmpty()) {
        return usage(QStringLiteral("flash needs --md5 MD5 or --latest"));
    }
    if (local && versionArgument.isEmpty())
        return usage(QStringLiteral("flash --file needs --version X.YY: a file does not say its version"));
    if (!versionArgument.isEmpty() && !firmwareVersionWord(versionArgument))
        return usage(QStringLiteral("--version %1 is not a version such as 1.08").arg(versionArgument));
    // The digest names the file on the server: nothing but 32 hexadecimal digits goes into its address.
    if (!local && !latest && (md5.size() != 32 || !isHexText(md5))) {
        err(QStringLiteral("--md5 %1 is not 32 hexadecimal digits").arg(md5));
        return UsageError;
    }
    QByteArray body;
    if (local && !readFile(m_line.value(QStringLiteral("file")), &body))
        return Failure;

    Probe found;
    if (const int rc = requireUnit(&found))
        return rc;
    m_result.insert(QStringLiteral("unit"), found.unit.serialText);
    m_result.insert(QStringLiteral("source"), local ? QStringLiteral("file") : QStringLiteral("server"));
    QString version = versionArgument;
    if (!local) {
        CXmlParser::FileRow row;
        if (const int rc = catalogueFile(found.unit.serialText, md5, &row))
            return rc;
        md5 = row.md5;
        version = row.version;
        const qint64 size = row.size;
        if (!versionArgument.isEmpty() && firmwareVersionWord(versionArgument) != firmwareVersionWord(version)) {
            err(QStringLiteral("--version %1 is not the version the unit's catalogue gives this file (%2); leave "
                               "--version out to take the catalogue's")
                    .arg(versionArgument, version));
            return UsageError;
        }
        const QString path = QStringLiteral("firmware/%1/%2.bin").arg(found.unit.serialText, md5);
        // No longer than the catalogue says, and a margin: a longer answer is not the file asked for.
        if (const int rc = fetch(CMyHttp::Bin, path, &body, size))
            return rc;
    }
    const quint32 versionWord = *firmwareVersionWord(version);
    m_result.insert(QStringLiteral("md5"), md5);
    m_result.insert(QStringLiteral("version"), version);
    const CFirmwareDecoder::Result decoded = CFirmwareDecoder::decode(body, md5);
    if (decoded.error != CFirmwareDecoder::None) {
        err(QStringLiteral("the firmware does not verify: %1").arg(decoded.message));
        return VerificationFailed;
    }
    m_result.insert(QStringLiteral("records"), int(decoded.recordCount));
    note(QStringLiteral("flashing %1 records, version %2, into unit %3")
            .arg(decoded.recordCount)
            .arg(version, found.unit.serialText));

    // The session the window runs: the engine on the device thread, one outcome, a failed flash kept for the unit.
    CFlashSession session(m_device, m_folder);
    CCtlProgress progress(m_json ? stderr : stdout);
    int errorCode = 0;
    const SFlashFailure unit{found.unit.serialText, found.unit.description, found.unit.firmwareText, version, 0,
                             quint32(decoded.recordCount), 0, QDateTime()};
    const bool ended = waitFor(
        [&](const std::function<void()>& done) {
            connect(&session, &CFlashSession::progress, this,
                    [&progress](uint recordsDone, uint total) { progress.show(recordsDone, total); });
            connect(&session, &CFlashSession::ended, this, [&, done](CFlashSession::State outcome, int code) {
                if (outcome == CFlashSession::State::Succeeded)
                    progress.show(uint(decoded.recordCount), uint(decoded.recordCount));
                errorCode = outcome == CFlashSession::State::Aborted ? -1 : code;
                done();
            });
            session.start(decoded.records, versionWord, false, unit);
        },
        kDeviceDeadlineMs);
    session.disconnect(this);
    progress.finish();
    if (!ended) {
        session.abort();
        err(QStringLiteral("the flash did not end in time"));
        return TransferFailed;
    }
    switch (errorCode) {
    case 0: {
        // What the unit holds is what it reports, not what it was sent.
        // The unit's own word on its version, or null when it did not answer.
        const Probe after = probe();
        const bool answered = after.unitAnswers && after.unit.valid;
        m_result.insert(QStringLiteral("unitVersion"), answered ? QJsonValue(after.unit.firmwareText) : QJsonValue());
        if (!answered) {
            report(QStringLiteral("flashed: version %1 sent; the unit did not answer a read of its identity").arg(version));
            return Ok;
        }
        if (firmwareVersionWord(after.unit.firmwareText) != versionWord) {
            report(QStringLiteral("flashed: version %1 sent; the unit reports version %2").arg(version, after.unit.firmwareText));
            err(QStringLiteral("the unit reports version %1 after the flash, not %2").arg(after.unit.firmwareText, version));
            return Ok;
        }
        report(QStringLiteral("flashed: the unit now holds version %1").arg(after.unit.firmwareText));
        return Ok;
    }
    case CFlashingUnit::ReadBackDiffers:
        err(QStringLiteral("the unit's read-back differs from what was sent"));
        return VerificationFailed;
    case CFlashingUnit::ImageTooSmall:
        err(QStringLiteral("the image holds %1 records, too few to flash").arg(decoded.recordCount));
        return VerificationFailed;
    case CFlashingUnit::UnitLost:
    case CFlashingUnit::UnitLostBit4:
        err(QStringLiteral("the unit went away during the flash (error %1)").arg(errorCode));
        return NoUnit;
    default:
        err(QStringLiteral("the flash failed (error %1)").arg(errorCode));
        return TransferFailed;
    }
}

int CTarvexCtl::configRead()
{
    const QStringList words = m_line.words();
    if (words.size() > 2)
        return usage(QStringLiteral("config read: unexpected argument %1").arg(words.at(2)));
    m_result.insert(QStringLiteral("action"), QStringLiteral("read"));
    Probe found;
    if (const int rc = requireUnit(&found))
        return rc;
    auto* manager = new CManageEeprom;
    m_device->adopt(manager);
    QString record;
    int rc = TransferFailed;
    const bool ended = waitFor(
        [&](const std::function<void()>& done) {
            connect(manager, &CManageEeprom::emitSendEeprom, this, [&, done](const QString& text) {
                record = text;
                rc = Ok;
                done();
            });
            connect(manager, &CManageEeprom::emitManageEepromState, this,
                    [&, done](CManageEeprom::ManageEepromState state) {
                        if (state == CManageEeprom::UnitLost || state == CManageEeprom::UsbFailed) {
                            rc = state == CManageEeprom::UnitLost ? NoUnit : TransferFailed;
                            done();
                        }
                    });
            QMetaObject::invokeMethod(manager, &CManageEeprom::getEepromData, Qt::QueuedConnection);
        },
        kDeviceDeadlineMs);
    manager->disconnect(this);
    manager->deleteLater();
    if (!ended || rc != Ok) {
        err(QStringLiteral("reading the configuration failed"));
        return rc;
    }
    m_result.insert(QStringLiteral("record"), record);
    if (words.size() < 2) {
        report(record);
        return Ok;
    }
    QFile file(words.at(1));
    m_result.insert(QStringLiteral("file"), file.fileName());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(record.toUtf8() + '\n') < 0) {
        err(QStringLiteral("cannot write %1: %2").arg(file.fileName(), file.errorString()));
        return Failure;
    }
    report(QStringLiteral("configuration written to %1").arg(file.fileName()));
    return Ok;
}

int CTarvexCtl::configWrite()
{
    const QStringList words = m_line.words();
    if (words.size() < 2)
        return usage(QStringLiteral("config write needs a FILE"));
    if (words.size() > 2)
        return usage(QStringLiteral("config write: unexpected argument %1").arg(words.at(2)));
    m_result.insert(QStringLiteral("action"), QStringLiteral("write"));
    m_result.insert(QStringLiteral("file"), words.at(1));
    QByteArray bytes;
    if (!readFile(words.at(1), &bytes))
        return Failure;
    Probe found;
    if (const int rc = requireUnit(&found))
        return rc;
    auto* manager = new CManageEeprom;
    m_device->adopt(manager);
    int rc = TransferFailed;
    const QString record = QString::fromUtf8(bytes).trimmed();
    const bool ended = waitFor(
        [&](const std::function<void()>& done) {
            connect(manager, &CManageEeprom::emitManageEepromState, this,
                    [&, done](CManageEeprom::ManageEepromState state) {
                        switch (state) {
                        case CManageEeprom::Programming:
                            note(QStringLiteral("writing…"));
                            return;
                        case CManageEeprom::Programmed:
                            rc = Ok;
                            break;
                        case CManageEeprom::RecordRejected:
                            rc = VerificationFailed;
                            break;
                        case CManageEeprom::UnitLost:
                            rc = NoUnit;
                            break;
                        case CManageEeprom::UsbFailed:
                            rc = TransferFailed;
                            break;
                        }
                        done();
                    });
            connect(manager, &CManageEeprom::emitLogText, this, [](const QString& text) {
                if (text.contains(QLatin1String("rejected")) || text.contains(QLatin1String("refused")))
                    err(text);
            });
            connect(manager, &CManageEeprom::emitDataError, this, [&, done](int) {
                rc = VerificationFailed;
                done();
            });
            connect(manager, &CManageEeprom::emitMessageFromServer, this, [&, done](const QString& text) {
                err(QStringLiteral("the file holds a message, not a configuration: %1").arg(text));
                rc = VerificationFailed;
                done();
            });
            QMetaObject::invokeMethod(manager, [manager, record] { manager->setEepromData(record); },
                                      Qt::QueuedConnection);
        },
        kDeviceDeadlineMs);
    manager->disconnect(this);
    manager->deleteLater();
    if (!ended || rc != Ok) {
        err(rc == VerificationFailed ? QStringLiteral("the unit refused the configuration record")
                                     : QStringLiteral("writing the configuration failed"));
        return rc;
    }
    report(QStringLiteral("configuration written into the unit"));
    return Ok;
}

int CTarvexCtl::mode()
{
    const QStringList words = m_line.words();
    const QString wanted = words.value(0);
    if (words.isEmpty())
        return usage(QStringLiteral("mode needs bypass or remote-starter"));
    if (wanted != QLatin1String("bypass") && wanted != QLatin1String("remote-starter"))
        return usage(QStringLiteral("unknown mode %1: bypass or remote-starter").arg(wanted));
    if (words.size() > 1)
        return usage(QStringLiteral("mode: unexpected argument %1").arg(words.at(1)));
    const int state = wanted == QLatin1String("remote-starter") ? 1 : 0;
    int rc = Ok;
    int openError = 0;
    // The unit is powered off for the switch and back on after a pause.
    onDevice([&rc, &openError, state] {
        CDataExchange link;
        link.openTarvex();
        if (!link.deviceHandle()) {
            rc = NoProgrammer;
            openError = link.productId() != 0 ? link.openError() : 0;
            return;
        }
        if (setRelay(link, 0, Tarvex::RelayUnitPowerBit) < 0 || setRelay(link, state, Tarvex::RelayRemoteStarterBit) < 0)
            rc = TransferFailed;
        link.closeTarvex();
    });
    if (rc == NoProgrammer)
        return noProgrammer(openError);
    waitFor([](const std::function<void()>& done) { QTimer::singleShot(Timing::ms(Timing::Interval::PowerCycle), done); },
            Timing::ms(Timing::Interval::PowerCycle) * 2);
    onDevice([&rc] {
        CDataExchange link;
        link.openTarvex();
        if (!link.deviceHandle() || setRelay(link, 1, Tarvex::RelayUnitPowerBit) < 0)
            rc = TransferFailed;
        link.closeTarvex();
    });
    if (rc != Ok) {
        err(QStringLiteral("the programmer did not take the mode"));
        return rc;
    }
    const Probe found = probe();
    if (found.mode != wanted) {
        err(QStringLiteral("the programmer reports mode %1").arg(found.mode.isEmpty() ? QStringLiteral("none") : found.mode));
        return TransferFailed;
    }
    m_result.insert(QStringLiteral("mode"), found.mode);
    report(QStringLiteral("mode: %1").arg(found.mode));
    return Ok;
}

int CTarvexCtl::updater()
{
    const QStringList words = m_line.words();
    const QString what = words.value(0);
    if (words.isEmpty())
        return usage(QStringLiteral("updater needs enter or leave"));
    if (what != QLatin1String("enter") && what != QLatin1String("leave"))
        return usage(QStringLiteral("updater %1: not enter or leave").arg(what));
    if (words.size() > 1)
        return usage(QStringLiteral("updater: unexpected argument %1").arg(words.at(1)));
    const bool enter = what == QLatin1String("enter");
    quint32 productId = 0;
    int result = -1;
    int openError = 0;
    onDevice([&productId, &result, &openError, enter] {
        CDataExchange link;
        link.openTarvex();
        if (!link.deviceHandle()) {
            openError = link.productId() != 0 ? link.openError() : 0;
            return;
        }
        productId = link.productId();
        if (productId != Tarvex::ProductLegacy)
            result = enter ? link.enterUpdaterMode() : link.leaveUpdaterMode();
        link.closeTarvex();
    });
    if (productId == 0)
        return noProgrammer(openError);
    if (productId == Tarvex::ProductLegacy) {
        err(QStringLiteral("this programmer has no updater"));
        return TransferFailed;
    }
    if (result < 0) {
        err(QStringLiteral("the programmer refused (%1)").arg(result));
        return TransferFailed;
    }
    const Probe found = probe();
    m_result.insert(QStringLiteral("mode"), found.mode);
    report(QStringLiteral("mode: %1").arg(found.mode));
    return Ok;
}

int CTarvexCtl::readOptions(QByteArray* block, QString* unitText, int* chunks)
{
    auto* link = new CDataExchange;
    m_device->adopt(link);
    int rc = TransferFailed;
    unitText->clear();
    *chunks = 0;
    const bool ended = waitFor(
        [&](const std::function<void()>& done) {
            connect(link, &CDataExchange::emitUnitData, this, [&, done](const QString& text, int continueReceive) {
                *unitText += text;
                ++*chunks;
                if (continueReceive == 0) {
                    rc = Ok;
                    done();
                }
            });
            connect(link, &CDataExchange::emitUsbState, this, [&rc, done](CDataExchange::DataState state) {
                rc = state == CDataExchange::UnitDisconnect ? NoUnit : TransferFailed;
                done();
            });
            QMetaObject::invokeMethod(
                link, [link] { link->sendUnitCommand(CDataExchange::ReadBytes, kOptionsAddress, kOptionsBytes); },
                Qt::QueuedConnection);
        },
        kDeviceDeadlineMs);
    link->disconnect(this);
    link->deleteLater();
    if (!ended || rc != Ok) {
        err(QStringLiteral("reading the options failed"));
        return rc == Ok ? TransferFailed : rc;
    }
    CEepromEncryption cipher(*chunks, *unitText);
    cipher.decryptWords(kOptionsWords);
    if (!cipher.getBytes(*block, kOptionsBytes)) {
        err(QStringLiteral("the unit's option block is incomplete"));
        return TransferFailed;
    }
    return Ok;
}

int CTarvexCtl::writeOptions(const QString& unitText, int chunks, const QByteArray& block)
{
    // Enciphered the way the unit's own block was read.
    CEepromEncryption cipher(chunks, unitText);
    if (!cipher.setWords(block))
        return UsageError;
    QString text = cipher.encryptWords(kOptionsWords);
    text.remove(QLatin1Char('<')).remove(QLatin1Char('>'));

    auto* link = new CDataExchange;
    m_device->adopt(link);
    int rc = TransferFailed;
    const bool ended = waitFor(
        [&](const std::function<void()>& done) {
            connect(link, &CDataExchange::emitUsbState, this, [&rc, done](CDataExchange::DataState state) {
                // UsbError is the state a confirmed write ends with.
                rc = state == CDataExchange::UsbError         ? Ok
                     : state == CDataExchange::UnitDisconnect ? NoUnit
                                                              : TransferFailed;
                done();
            });
            connect(link, &CDataExchange::emitLogText, this, [](const QString& line) {
                if (line.contains(QLatin1String("refused")))
                    err(line);
            });
            QMetaObject::invokeMethod(
                link,
                [link, text] {
                    link->slotRequestRewriteEeprom(text, QStringLiteral("0x%1").arg(kOptionsAddress, 4, 16, QLatin1Char('0')));
                },
                Qt::QueuedConnection);
        },
        kDeviceDeadlineMs);
    link->disconnect(this);
    link->deleteLater();
    if (!ended || rc != Ok) {
        err(QStringLiteral("writing the options failed"));
        return rc == Ok ? TransferFailed : rc;
    }
    return Ok;
}

int CTarvexCtl::options()
{
    const QStringList words = m_line.words();
    const QString what = words.value(0);
    QByteArray wanted;
    if (what.isEmpty())
        return usage(QStringLiteral("options needs get or set HEX"));
    if (what != QLatin1String("get") && what != QLatin1String("set"))
        return usage(QStringLiteral("options %1: not get or set").arg(what));
    if (what == QLatin1String("set") && words.size() < 2)
        return usage(QStringLiteral("options set needs the block, %1 hex digits").arg(kOptionsBytes * 2));
    const int expectedWords = what == QLatin1String("set") ? 2 : 1;
    if (words.size() > expectedWords)
        return usage(QStringLiteral("options %1: unexpected argument %2").arg(what, words.at(expectedWords)));
    if (what == QLatin1String("set")) {
        static const QRegularExpression hex(QStringLiteral("^[0-9A-Fa-f]{%1}$").arg(kOptionsBytes * 2));
        if (!hex.match(words.at(1)).hasMatch())
            return usage(QStringLiteral("options set %1: the option block is %2 hex digits").arg(words.at(1)).arg(kOptionsBytes * 2));
        wanted = QByteArray::fromHex(words.at(1).toLatin1());
    }
    m_result.insert(QStringLiteral("action"), what);
    Probe found;
    if (const int rc = requireUnit(&found))
        return rc;
    QByteArray block;
    QString unitText;
    int chunks = 0;
    if (const int rc = readOptions(&block, &unitText, &chunks))
        return rc;
    if (!wanted.isEmpty()) {
        if (const int rc = writeOptions(unitText, chunks, wanted))
            return rc;
        if (const int rc = readOptions(&block, &unitText, &chunks))
            return rc;
        if (block != wanted) {
            err(QStringLiteral("the unit holds %1 after the write").arg(QString::fromLatin1(block.toHex())));
            return VerificationFailed;
        }
    }
    m_result.insert(QStringLiteral("block"), QString::fromLatin1(block.toHex()));
    report(QStringLiteral("options: %1").arg(QString::fromLatin1(block.toHex())));
    return Ok;
}
