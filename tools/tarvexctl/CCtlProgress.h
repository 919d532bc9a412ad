#pragma once

#include <QtGlobal>

#include <cstdio>

// Shows how far a long job got: a bar redrawn in place on a terminal, and one "progress N%" line per
// new percentage anywhere else (a pipe, a log, a test).
class CCtlProgress
{
public:
    explicit CCtlProgress(std::FILE* out);

    void show(unsigned done, unsigned total);
    // Ends the bar's line on a terminal; nothing otherwise.
    void finish();

private:
    std::FILE* m_out;
    bool m_terminal;
    int m_lastPercent = -1;
    bool m_barShown = false;
};
