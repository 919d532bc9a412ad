#pragma once

#include "CCtlCommandLine.h"
#include "CCtlConfig.h"
#include "CCtlFlash.h"
#include "CCtlHistory.h"
#include "CCtlOptions.h"
#include "CCtlOutput.h"
#include "CCtlProgrammer.h"
#include "CCtlServer.h"
#include "CtlExit.h"

#include <QString>
#include <QStringList>

class CLoadFile;

// tarvexctl's front: reads the command line, answers --help, sets up the device and the server from the
// settings, hands the command to the class that does it, and gives the exit code (and the JSON document).
class CTarvexCtl
{
public:
    using ExitCode = CtlExit::Code;

    CTarvexCtl();
    ~CTarvexCtl();

    // Runs the command the arguments (without the program name) ask for and returns the exit code.
    int run(const QStringList& arguments);

    static QString generalHelp();
    // The help of one command; empty for an unknown command.
    static QString commandHelp(const QString& command);
    // The options a command takes besides the global ones.
    static QStringList commandOptions(const QString& command);

private:
    int dispatch(const QString& command);
    void setUp(CLoadFile& settings);

    CCtlCommandLine m_line;
    CCtlOutput m_out;
    CCtlProgrammer m_programmer{m_out};
    CCtlServer m_server{m_out, m_programmer};
    CCtlFlash m_flash{m_out, m_programmer, m_server};
    CCtlConfig m_config{m_out, m_programmer};
    CCtlOptions m_options{m_out, m_programmer};
    CCtlHistory m_history{m_out};
    QString m_folder; // the working folder: settings, and the list of failed flashes
    QString m_journal; // the settings' shared journal, when they name one
};
