#include "CBusLease.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

struct Lease
{
    std::mutex mutex;
    std::condition_variable released;
    const void* holder = nullptr;
    std::thread::id thread;
};

Lease& lease()
{
    static Lease instance;
    return instance;
}

} // namespace

bool CBusLease::acquire(const void* holder, int timeoutMs)
{
    Lease& l = lease();
    std::unique_lock<std::mutex> lock(l.mutex);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(0, timeoutMs));
    while (l.holder && l.holder != holder) {
        if (l.thread == std::this_thread::get_id())
            return false;
        if (l.released.wait_until(lock, deadline) == std::cv_status::timeout && l.holder && l.holder != holder)
            return false;
    }
    l.holder = holder;
    l.thread = std::this_thread::get_id();
    return true;
}

bool CBusLease::tryAcquire(const void* holder)
{
    return acquire(holder, 0);
}

void CBusLease::release(const void* holder)
{
    Lease& l = lease();
    {
        std::lock_guard<std::mutex> lock(l.mutex);
        if (l.holder != holder)
            return;
        l.holder = nullptr;
        l.thread = std::thread::id();
    }
    l.released.notify_all();
}

bool CBusLease::isHeldBy(const void* holder)
{
    Lease& l = lease();
    std::lock_guard<std::mutex> lock(l.mutex);
    return holder && l.holder == holder;
}

bool CBusLease::isHeld()
{
    Lease& l = lease();
    std::lock_guard<std::mutex> lock(l.mutex);
    return l.holder != nullptr;
}
