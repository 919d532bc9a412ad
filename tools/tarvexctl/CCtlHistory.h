#pragma once

#include <QString>

class CCtlCommandLine;
class CCtlOutput;

// The history command: the journal's entries, newest first, of one unit or of all, as lines, as CSV, or in the
// JSON document.
class CCtlHistory
{
public:
    explicit CCtlHistory(CCtlOutput& out);

    // `folder`: the working folder (its journal); `database`: the settings' shared journal, when named.
    int run(const CCtlCommandLine& line, const QString& folder, const QString& database);

private:
    CCtlOutput& m_out;
};
