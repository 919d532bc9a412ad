#include "CVirtualUsbBus.h"

#include "CUsbDeviceHandle.h"
#include "CVirtualTarvex.h"

#include <QMutexLocker>
#include <QThread>

#include <algorithm>

#include <cerrno>
#include <ctime>
#include <sys/prctl.h>

namespace {

// Sleeps to an absolute deadline with no timer slack, so that a latency of 1 ms costs 1 ms and not the
// 1.05 to 1.1 ms of a relative sleep rounded up by the kernel.
void sleepFor(std::chrono::microseconds latency)
{
    static thread_local bool slackSet = false;
    if (!slackSet) {
        prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
        slackSet = true;
    }
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    const long long ns = deadline.tv_nsec + static_cast<long long>(latency.count()) * 1000;
    deadline.tv_sec += time_t(ns / 1000000000);
    deadline.tv_nsec = long(ns % 1000000000);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}

} // namespace

class CVirtualUsbBus::Handle : public CUsbDeviceHandle
{
public:
    Handle(std::shared_ptr<CVirtualUsbBus> bus, const Slot& slot)
        : m_bus(std::move(bus))
        , m_tarvex(slot.tarvex)
        , m_generation(slot.generation)
    {
    }
    ~Handle() override { close(); }

    int controlTransfer(quint8 requestType, quint8 request, quint16 value, quint16 index, unsigned char* data,
                        quint16 length, unsigned int timeoutMs) override
    {
        if (m_closed)
            return UsbResult::InvalidParam;
        if (!m_bus->stillAttached(m_generation))
            return UsbResult::NoDevice;
        const auto latency = m_bus->latency();
        if (latency.count() > 0)
            sleepFor(latency);
        if (!m_tarvex)
            return UsbResult::Pipe;

        const UsbSetup setup{requestType, request, value, index, length};
        const QByteArray out = setup.isIn() ? QByteArray() : QByteArray(reinterpret_cast<const char*>(data), length);
        const CVirtualTarvex::ControlResult result = m_tarvex->control(setup, out);
        switch (result.reply) {
        case CVirtualTarvex::Reply::Stall:
            return UsbResult::Pipe;
        case CVirtualTarvex::Reply::NoAnswer:
            QThread::msleep(timeoutMs);
            return UsbResult::Timeout;
        case CVirtualTarvex::Reply::Ok:
            break;
        }
        if (setup.isIn()) {
            const int n = std::min<int>(int(result.data.size()), length);
            std::copy_n(result.data.constData(), n, reinterpret_cast<char*>(data));
            return n;
        }
        return result.length;
    }

    int close() override
    {
        if (!m_closed) {
            m_closed = true;
            QMutexLocker lock(&m_bus->m_mutex);
            --m_bus->m_openHandles;
        }
        return 0;
    }

private:
    std::shared_ptr<CVirtualUsbBus> m_bus;
    std::shared_ptr<CVirtualTarvex> m_tarvex;
    quint64 m_generation;
    bool m_closed = false;
};

void CVirtualUsbBus::attach(std::shared_ptr<CVirtualTarvex> tarvex, quint8 busNumber, quint8 deviceAddress)
{
    QMutexLocker lock(&m_mutex);
    const UsbDeviceInfo info{busNumber, deviceAddress, 0x04D8, tarvex->productId()};
    m_slots.push_back({info, std::move(tarvex), m_nextGeneration++});
}

void CVirtualUsbBus::attachForeign(quint16 vendorId, quint16 productId, quint8 busNumber, quint8 deviceAddress)
{
    QMutexLocker lock(&m_mutex);
    m_slots.push_back({{busNumber, deviceAddress, vendorId, productId}, nullptr, m_nextGeneration++});
}

void CVirtualUsbBus::detach(const std::shared_ptr<CVirtualTarvex>& tarvex)
{
    QMutexLocker lock(&m_mutex);
    m_slots.erase(std::remove_if(m_slots.begin(), m_slots.end(), [&](const Slot& s) { return s.tarvex == tarvex; }),
                  m_slots.end());
}

bool CVirtualUsbBus::isAttached(const std::shared_ptr<CVirtualTarvex>& tarvex) const
{
    QMutexLocker lock(&m_mutex);
    return std::any_of(m_slots.begin(), m_slots.end(), [&](const Slot& s) { return s.tarvex == tarvex; });
}

void CVirtualUsbBus::setLatency(std::chrono::microseconds latency)
{
    QMutexLocker lock(&m_mutex);
    m_latency = latency;
}

std::chrono::microseconds CVirtualUsbBus::latency() const
{
    QMutexLocker lock(&m_mutex);
    return m_latency;
}

int CVirtualUsbBus::enumerations() const
{
    QMutexLocker lock(&m_mutex);
    return m_enumerations;
}

int CVirtualUsbBus::opens() const
{
    QMutexLocker lock(&m_mutex);
    return m_opens;
}

int CVirtualUsbBus::openHandles() const
{
    QMutexLocker lock(&m_mutex);
    return m_openHandles;
}

bool CVirtualUsbBus::stillAttached(quint64 generation) const
{
    QMutexLocker lock(&m_mutex);
    return std::any_of(m_slots.begin(), m_slots.end(), [&](const Slot& s) { return s.generation == generation; });
}

std::vector<UsbDeviceInfo> CVirtualUsbBus::devices()
{
    QMutexLocker lock(&m_mutex);
    ++m_enumerations;
    std::vector<UsbDeviceInfo> list;
    for (const Slot& s : m_slots)
        list.push_back(s.info);
    return list;
}

void CVirtualUsbBus::setOpenError(int error)
{
    QMutexLocker lock(&m_mutex);
    m_openError = error;
}

std::unique_ptr<CUsbDeviceHandle> CVirtualUsbBus::open(const UsbDeviceInfo& device, int* error)
{
    QMutexLocker lock(&m_mutex);
    if (error)
        *error = m_openError != 0 ? m_openError : UsbResult::NotFound;
    for (const Slot& s : m_slots) {
        if (s.info.busNumber == device.busNumber && s.info.deviceAddress == device.deviceAddress) {
            if (m_openError != 0)
                return nullptr;
            if (error)
                *error = 0;
            ++m_opens;
            ++m_openHandles;
            if (s.tarvex)
                s.tarvex->beginSession();
            return std::make_unique<Handle>(shared_from_this(), s);
        }
    }
    return nullptr;
}

std::shared_ptr<CVirtualUsbBus> CVirtualUsbBus::withSampleProgrammer(std::shared_ptr<CVirtualTarvex>* tarvex)
{
    auto bus = std::make_shared<CVirtualUsbBus>();
    auto model = std::make_shared<CVirtualTarvex>();
    model->plugUnit(CVirtualTarvex::sampleIdentityBlock());
    bus->attach(model);
    if (tarvex)
        *tarvex = model;
    return bus;
}
