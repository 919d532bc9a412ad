#pragma once

#include <QString>

class CCtlCommandLine;
class CCtlOutput;
class CCtlProgrammer;
class CCtlServer;

// The flash command: the firmware from the update server (by MD5 or the newest the unit's catalogue lists; by
// MD5 from the window's firmware cache first) or from a file, checked against its MD5, written into the unit
// through the window's flash session, and the unit's version read back.
class CCtlFlash
{
public:
    CCtlFlash(CCtlOutput& out, CCtlProgrammer& programmer, CCtlServer& server);

    // `workingFolder`: the window's, where it keeps the list of failed flashes, its firmware cache and its journal
    // (or `journal`, the settings' shared one, when named; "off": none).
    int run(const CCtlCommandLine& line, const QString& workingFolder, const QString& journal = QString());

private:
    // Says how the flash came out after the unit took it: the unit's own word on its version.
    int reportFlashed(const QString& version, quint32 versionWord);

    CCtlOutput& m_out;
    CCtlProgrammer& m_programmer;
    CCtlServer& m_server;
};
