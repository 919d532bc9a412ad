#pragma once

#include <QByteArray>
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

    // The width of the terminal on `fd`: what the terminal says, else $COLUMNS, else 80.
    static int columnsOf(int fd);
    // The bar's line for a terminal `columns` wide, without the carriage return. It stays shorter than the
    // terminal, so that the terminal never wraps it and the next redraw lands on the same line.
    static QByteArray barLine(unsigned done, unsigned total, int columns);

private:
    std::FILE* m_out;
    bool m_terminal;
    int m_lastPercent = -1;
    bool m_barShown = false;
};
