#include "Timing.h"

#include <QThread>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace Timing {
namespace {

struct Row
{
    Interval interval;
    const char* name;
    int ms;
};

constexpr Row kIntervals[] = {
    {Interval::UsbQuickTimeout, "UsbQuickTimeout", 100},
    {Interval::UsbTimeout, "UsbTimeout", 500},
    {Interval::OpenSettle, "OpenSettle", 300},
    {Interval::BusLeaseWait, "BusLeaseWait", 5000},
    {Interval::InfoRetry, "InfoRetry", 1000},
    {Interval::PollPeriod, "PollPeriod", 300},
    {Interval::PollSettle, "PollSettle", 200},
    {Interval::WatchdogPeriod, "WatchdogPeriod", 1100},
    {Interval::ExchangePollPeriod, "ExchangePollPeriod", 300},
    {Interval::ExchangePollSettle, "ExchangePollSettle", 200},
    {Interval::NextPageWait, "NextPageWait", 5000},
    {Interval::NextPageRetry, "NextPageRetry", 2000},
    {Interval::WriteFinishWait, "WriteFinishWait", 6000},
    {Interval::FlashStepPeriod, "FlashStepPeriod", 10},
    {Interval::FlashCloseSettle, "FlashCloseSettle", 200},
    {Interval::HttpWatchdogPeriod, "HttpWatchdogPeriod", 1000},
    {Interval::HttpAnnounceWait, "HttpAnnounceWait", 20},
    {Interval::EepromDeadline, "EepromDeadline", 60000},
    {Interval::HttpRequestDeadline, "HttpRequestDeadline", 300000},
    {Interval::StartupWork, "StartupWork", 3000},
    {Interval::PowerCycle, "PowerCycle", 2000},
    {Interval::PageCheck, "PageCheck", 1000},
    {Interval::RequestRetry, "RequestRetry", 1000},
    {Interval::SoftwareCheckDelay, "SoftwareCheckDelay", 300},
    {Interval::FirmwareReadyPoll, "FirmwareReadyPoll", 500},
    {Interval::FinishAfterNotice, "FinishAfterNotice", 300},
    {Interval::UnplugWarningDelay, "UnplugWarningDelay", 1500},
    {Interval::UnplugBlink, "UnplugBlink", 700},
    {Interval::PageRetry, "PageRetry", 30000},
    {Interval::KeepAliveWatch, "KeepAliveWatch", 45000},
};
static_assert(std::size(kIntervals) == static_cast<size_t>(Interval::Count), "every interval needs a row");

constexpr bool rowsInOrder()
{
    for (size_t i = 0; i < std::size(kIntervals); ++i) {
        if (static_cast<size_t>(kIntervals[i].interval) != i)
            return false;
    }
    return true;
}
static_assert(rowsInOrder(), "rows must follow the enum's order");

std::atomic<double> g_scale{1.0};

const Row& row(Interval interval)
{
    return kIntervals[static_cast<size_t>(interval)];
}

} // namespace

int baseMs(Interval interval)
{
    return row(interval).ms;
}

int ms(Interval interval)
{
    return std::max(1, static_cast<int>(std::lround(row(interval).ms * g_scale.load())));
}

const char* name(Interval interval)
{
    return row(interval).name;
}

void sleep(Interval interval)
{
    QThread::msleep(static_cast<unsigned long>(ms(interval)));
}

void setScale(double factor)
{
    g_scale.store(factor > 0 ? factor : 1.0);
}

double scale()
{
    return g_scale.load();
}

} // namespace Timing
