#include "CCtlProgress.h"

#include <unistd.h>

namespace {
constexpr int kBarWidth = 40;
}

CCtlProgress::CCtlProgress(std::FILE* out)
    : m_out(out)
    , m_terminal(isatty(fileno(out)) == 1)
{
}

void CCtlProgress::show(unsigned done, unsigned total)
{
    if (total == 0)
        return;
    if (done > total)
        done = total;
    const int percent = int(quint64(done) * 100 / total);
    if (m_terminal) {
        const int filled = int(quint64(done) * kBarWidth / total);
        char bar[kBarWidth + 1];
        for (int i = 0; i < kBarWidth; ++i)
            bar[i] = i < filled ? '#' : '.';
        bar[kBarWidth] = '\0';
        std::fprintf(m_out, "\r[%s] %3d%% (%u/%u)", bar, percent, done, total);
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
