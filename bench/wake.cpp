// What this machine charges a thread for waking up, whatever it then does: the idle bench's floor. A thread
// sleeps to absolute deadlines in the poll's rhythm with a programmer plugged in (500 ms of the timer's wait,
// then the 300 ms pause of the remote-starter query: two wake-ups per 800 ms) and does nothing else; its own
// nanosecond count from the scheduler, as the idle bench reads every thread's, gives the cost of one wake-up
// and the share of a core that rhythm costs before any work. Not judged.
// Usage: bench-wake [seconds]
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

unsigned long long threadNanoseconds()
{
    unsigned long long onCpu = 0;
    if (FILE* f = std::fopen("/proc/thread-self/schedstat", "r")) {
        if (std::fscanf(f, "%llu", &onCpu) != 1)
            onCpu = 0;
        std::fclose(f);
    }
    return onCpu;
}

void advance(timespec* at, long ms)
{
    at->tv_nsec += ms * 1000000L;
    at->tv_sec += at->tv_nsec / 1000000000L;
    at->tv_nsec %= 1000000000L;
}

} // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 40;
    const long steps[] = {500, 300};
    const int cycles = seconds * 1000 / 800;
    timespec at{};
    clock_gettime(CLOCK_MONOTONIC, &at);
    const unsigned long long before = threadNanoseconds();
    for (int i = 0; i < 2 * cycles; ++i) {
        advance(&at, steps[i % 2]);
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
        }
    }
    const double ns = double(threadNanoseconds() - before);
    char load[32] = "?";
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%31s", load) != 1)
            load[0] = '\0';
        std::fclose(f);
    }
    std::printf("floor, a bare thread in the poll's rhythm: %.4f %% of a core (%.1f us a wake-up, 2 per 800 ms, %d s; "
                "load %s)\n",
                100.0 * ns / (cycles * 0.8e9), ns / 1000.0 / (2 * cycles), seconds, load);
    return 0;
}
