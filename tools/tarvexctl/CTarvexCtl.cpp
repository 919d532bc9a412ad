/*
 * Entry point of tarvexctl. run parses the command line and either prints help or calls dispatch,
 * then hands the exit code to printDocument. dispatch checks the command and its options, loads
 * the settings, installs the USB backend and calls the matching handler. kCommands is the single
 * table of command names, per-command help and extra options that findCommand, commandHelp,
 * commandOptions and dispatch's option check all read. setUp runs before any handler: it installs
 * the backend before the device thread starts, and sets up the server, the settings folder and the
 * journal.
 */
#include "CTarvexCtl.h"

#include "CLibUsbBackend.h"
#include "CLoadFile.h"
#include "CUsbBackend.h"
#include "CVirtualTarvex.h"
#include "CVirtualUsbBus.h"
#include "SampleConfiguration.h"

#include <QFileInfo>

#include <cstdio>
#include <functional>

namespace {

// One command: its name, its help, and the options it takes besides the global ones (space-separated).
struct Command
{
    const char* name;
    const char* help;
    // Option names without their dashes, separated by spaces; empty for commands that take only
    // the global options.
    const char* options;
};

// Each help text ends in a newline, since it is printed with fputs as it stands.
const Command kCommands[] = {
    {"list",
     "Usage: tarvexctl list\n"
     "Shows the programmer (firmware, serial, mode) and the unit (description, firmware,\n"
     "serial). Exit 3 without a programmer, 4 without a unit.\n",
     ""},
    {"catalogue",
     "Usage: tarvexctl [--server URL] [--trusted-ca FILE] catalogue\n"
     "Lists the firmware files the update server offers for the unit plugged in:\n"
     "version, date, size and MD5. Exit 7 when the server cannot be reached.\n",
     ""},
    {"flash",
     "Usage: tarvexctl flash --md5 MD5 [--version X.YY]\n"
     "       tarvexctl flash --latest\n"
     "       tarvexctl flash --file PATH --md5 MD5 --version X.YY\n"
     "Downloads the firmware with this MD5 from the update server, or takes it from the\n"
     "cache of files that passed their check before (with --latest the\n"
     "newest the unit's catalogue lists, by version; or reads it from PATH), checks it\n"
     "against the MD5 and writes it into the unit. The unit is then told its new\n"
     "version: for a download the one the unit's catalogue lists for this MD5 (a\n"
     "--version given must be that one), for a file the --version given.\n"
     "Progress goes to standard output (standard error with --json); at the end the\n"
     "unit's identity is read again.\n"
     "Exit 5 when the file or the unit's read-back does not verify, 6 when a transfer\n"
     "fails, 7 when the catalogue or the download fails, 8 when the unit's catalogue\n"
     "lists no firmware with this MD5 (with --latest: none at all).\n",
     "md5 version file latest"},
    {"config",
     "Usage: tarvexctl config read [FILE]\n"
     "       tarvexctl config write FILE\n"
     "Reads the unit's configuration record (to FILE, or to standard output), or writes\n"
     "a record into the unit. Exit 5 when the unit refuses the record.\n",
     ""},
    {"mode",
     "Usage: tarvexctl mode bypass|remote-starter\n"
     "Switches the programmer's connection mode; the unit's power is cycled meanwhile.\n",
     ""},
    {"updater",
     "Usage: tarvexctl updater enter|leave\n"
     "Starts or ends the programmer's own updater. Exit 6 when the programmer has none\n"
     "or refuses.\n",
     ""},
    {"history",
     "Usage: tarvexctl history [--serial SERIAL] [--csv]\n"
     "Lists the journal's entries, newest first: every flash, configuration write and\n"
     "options write, when, which unit, from which version to which, the file's MD5, and\n"
     "how it ended. --serial keeps one unit's; --csv prints them as CSV, --json in the\n"
     "document. Exit 1 when the journal cannot be opened.\n",
     "serial csv"},
    {"options",
     "Usage: tarvexctl options get\n"
     "       tarvexctl options set HEX\n"
     "Reads the bypass unit's option block (16 bytes, shown as 32 hex digits), or writes\n"
     "one and reads it back. Exit 5 when the read-back differs.\n",
     ""},
};

const Command* findCommand(const QString& name)
{
    // A linear scan with an exact, case-sensitive name match; an unknown name gives nullptr.
    for (const Command& command : kCommands) {
        if (name == QLatin1String(command.name))
            return &command;
    }
    return nullptr;
}

} // namespace

CTarvexCtl::CTarvexCtl() = default;

CTarvexCtl::~CTarvexCtl() = default;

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
        "  history [--serial S]       what was written into which unit, and how it ended\n"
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
    const Command* found = findCommand(command);
    return found ? QString::fromUtf8(found->help) : QString();
}

QStringList CTarvexCtl::commandOptions(const QString& command)
{
    const Command* found = findCommand(command);
    // SkipEmptyParts turns an empty options string into an empty list, and doubled spaces never
    // add an empty option.
    return found ? QString::fromLatin1(found->options).split(QLatin1Char(' '), Qt::SkipEmptyParts) : QStringList();
}

int CTarvexCtl::run(const QStringList& arguments)
{
    const bool parsed = m_line.parse(arguments);
    const QString command = m_line.command();
    // A usage error points to the help of the command named, when there is one.
    m_out.setHelpTopic(findCommand(command) ? command : QString());
    if (!parsed) {
        // The line could not be read to its end; a --json on it still asks for the document.
        m_out.setJson(arguments.contains(QStringLiteral("--json")));
        const int rc = m_out.usage(m_line.error());
        m_out.printDocument(command, rc);
        return rc;
    }
    m_out.setJson(m_line.has(QStringLiteral("json")));
    // "help X" takes its first word as the topic, while "X --help" uses the command. An unknown
    // topic is a usage error and no topic gives the general help. The help path returns without
    // printDocument, so it prints no JSON document even with --json.
    if (m_line.wantsHelp() || command == QLatin1String("help")) {
        const QString topic = command == QLatin1String("help") ? m_line.words().value(0) : command;
        const QString text = commandHelp(topic);
        if (!topic.isEmpty() && text.isEmpty())
            return m_out.usage(QStringLiteral("unknown command %1").arg(topic));
        std::fputs(qPrintable(text.isEmpty() ? generalHelp() : text), stdout);
        return CtlExit::Ok;
    }
    const int rc = dispatch(command);
    m_out.printDocument(command, rc);
    return rc;
}

int CTarvexCtl::dispatch(const QString& command)
{
    if (command.isEmpty()) {
        m_out.error(QStringLiteral("no command given"));
        // This path bypasses usage, so no "Try ..." line follows; the full general help is printed
        // on standard error instead.
        std::fputs(qPrintable(generalHelp()), stderr);
        return CtlExit::UsageError;
    }
    if (!findCommand(command))
        return m_out.usage(QStringLiteral("unknown command %1").arg(command));
    const QStringList global{QStringLiteral("virtual"), QStringLiteral("server"), QStringLiteral("trusted-ca"),
                             QStringLiteral("settings"), QStringLiteral("json"), QStringLiteral("help")};
    // Every option on the line must be global or listed for this command; for example, "list --md5
    // X" fails with "list takes no option --md5".
    for (const QString& option : CCtlCommandLine::valueOptions() + CCtlCommandLine::flagOptions()) {
        if (m_line.has(option) && !global.contains(option) && !commandOptions(command).contains(option))
            return m_out.usage(QStringLiteral("%1 takes no option --%2").arg(command, option));
    }

    // Settings are loaded only after the command line has passed every check, so a usage error
    // never reads the settings file or installs a backend.
    CLoadFile settings;
    settings.initialise(m_line.value(QStringLiteral("settings")));
    settings.load();
    setUp(settings);

    const QStringList words = m_line.words();
    // These names must match those in kCommands; a command listed there but missing here falls
    // through to UsageError at the end.
    const std::pair<const char*, std::function<int()>> handlers[] = {
        {"list", [&] { return m_programmer.list(words); }},
        {"catalogue", [&] { return m_server.catalogue(words); }},
        {"flash", [&] { return m_flash.run(m_line, m_folder, m_journal); }},
        {"config", [&] { return m_config.run(words); }},
        {"mode", [&] { return m_programmer.mode(words); }},
        {"updater", [&] { return m_programmer.updater(words); }},
        {"options", [&] { return m_options.run(words); }},
        {"history", [&] { return m_history.run(m_line, m_folder, m_journal); }},
    };
    for (const auto& [name, handler] : handlers) {
        if (command == QLatin1String(name))
            return handler();
    }
    return CtlExit::UsageError;
}

void CTarvexCtl::setUp(CLoadFile& settings)
{
    // The simulated programmer is chosen by the --virtual flag or by the settings.
    if (m_line.has(QStringLiteral("virtual")) || settings.virtualDevice()) {
        // The same simulated unit as the program's: its memory holds a configuration that can be written back.
        std::shared_ptr<CVirtualTarvex> tarvex;
        // withSampleProgrammer hands back the simulated programmer through the pointer, and its
        // memory is loaded with the sample configuration so that config read finds a record.
        CUsbBackend::install(CVirtualUsbBus::withSampleProgrammer(&tarvex));
        tarvex->setMemory(sampleConfigurationMemory());
    }
    else
        CUsbBackend::install(std::make_shared<CLibUsbBackend>());
    // The command line's server and CA take precedence over the settings; the internet connection
    // always comes from the settings.
    m_server.setUp(m_line.has(QStringLiteral("server")) ? m_line.value(QStringLiteral("server")) : settings.domain(),
                   m_line.has(QStringLiteral("trusted-ca")) ? m_line.value(QStringLiteral("trusted-ca"))
                                                            : settings.trustedCa(),
                   settings.internetConnection());
    // The device thread starts only after a backend has been installed, as start requires.
    m_programmer.start();
    // The folder holding the settings file is passed, together with the journal, to the flash and
    // history commands.
    m_folder = QFileInfo(settings.fileName()).absolutePath();
    m_journal = settings.journal();
}
