#pragma once

#include <QStringList>

class CCtlOutput;
class CCtlProgrammer;

// The config command: the unit's configuration record read (to a file or standard output) or written.
class CCtlConfig
{
public:
    CCtlConfig(CCtlOutput& out, CCtlProgrammer& programmer);

    // `words`: read [FILE] or write FILE.
    int run(const QStringList& words);

private:
    int read(const QStringList& words);
    int write(const QStringList& words);

    CCtlOutput& m_out;
    CCtlProgrammer& m_programmer;
};
