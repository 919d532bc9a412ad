#include "CCtlProgress.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace {
// A wide terminal gets a bar of reasonable length, not one across the whole screen.
constexpr int kLongestBar = 50;
// Below this the bar says nothing useful, and only the percentage is shown.
constexpr int kShortestBar = 5;
constexpr int kDefaultColumns = 80;
} // namespace

CCtlProgress::CCtlProgress(std::FILE* out)
    : m_out(out)
    , m_terminal(isatty(fileno(out)) == 1)
{
}

int CCtlProgress::columnsOf(int fd)
{
    winsize size{};
    if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    bool ok = false;
    const int columns = qEnvironmentVariableIntValue("COLUMNS", &ok);
    return ok && columns > 0 ? columns : kDefaultColumns;
}

QByteArray CCtlProgress::barLine(unsigned done, unsigned total, int columns)
{
    if (total == 0)
        total = 1;
    if (done > total)
        done = total;
    const int percent = int(quint64(done) * 100 / total);
    // The last column stays free: writing into it makes some terminals wrap at once.
    const int room = columns - 1;
    // The count done is padded to the total's width, so that the bar keeps its length all along.
    const QByteArray totalText = QByteArray::number(total);
    QByteArray counts = QByteArray::number(percent).rightJustified(4) + "% (" +
                        QByteArray::number(done).rightJustified(totalText.size()) + '/' + totalText + ')';
    if (room - int(counts.size()) - 2 < kShortestBar)
        counts = QByteArray::number(percent).rightJustified(4) + '%';
    const int barWidth = qMin(kLongestBar, room - int(counts.size()) - 2);
    if (barWidth < kShortestBar)
        return counts.left(qMax(room, 0));
    const int filled = int(quint64(done) * barWidth / total);
    return '[' + QByteArray(filled, '#') + QByteArray(barWidth - filled, '.') + ']' + counts;
}

void CCtlProgress::show(unsigned done, unsigned total)
{
    if (total == 0)
        return;
    if (done > total)
        done = total;
    const int percent = int(quint64(done) * 100 / total);
    if (m_terminal) {
        // Measured at each redraw, so a terminal resized during a flash still gets one line. "\033[K" clears
        // what a longer line drawn before left behind.
        const QByteArray line = barLine(done, total, columnsOf(fileno(m_out)));
        std::fprintf(m_out, "\r%s\033[K", line.constData());
        m_barShown = true;
    } else if (percent != m_lastPercent) {
        std::fprintf(m_out, "progress %d%%\n", percent);
    }
    m_lastPercent = percent;
    std::fflush(m_out);
}

void CCtlProgress::finish()
{
    if (m_terminal && m_barShown) {
        std::fputc('\n', m_out);
        std::fflush(m_out);
        m_barShown = false;
    }
}
