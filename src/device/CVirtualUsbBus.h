#pragma once

#include "CUsbBackend.h"

#include <QMutex>

#include <chrono>

class CVirtualTarvex;

// The in-process USB bus the virtual programmer sits on: a backend that lists the models attached to it
// (and any foreign devices a test adds), opens them and passes each control transfer to the model.
// Thread-safe.
class CVirtualUsbBus : public CUsbBackend, public std::enable_shared_from_this<CVirtualUsbBus>
{
public:
    CVirtualUsbBus() = default;

    // Plugs a programmer into the bus at the given position.
    void attach(std::shared_ptr<CVirtualTarvex> tarvex, quint8 busNumber = 1, quint8 deviceAddress = 4);
    // Plugs in a device that is not a programmer (it stalls every request).
    void attachForeign(quint16 vendorId, quint16 productId, quint8 busNumber, quint8 deviceAddress);
    // Pulls a programmer out; its open handles fail from then on with UsbResult::NoDevice.
    void detach(const std::shared_ptr<CVirtualTarvex>& tarvex);
    bool isAttached(const std::shared_ptr<CVirtualTarvex>& tarvex) const;

    // Every open fails with this UsbResult from now on (0: opens work), as when this user may not open the
    // programmer (Access) or another program holds it (Busy).
    void setOpenError(int error);

    // Time every control transfer takes.
    void setLatency(std::chrono::microseconds latency);

    int enumerations() const;
    int opens() const;
    int openHandles() const; // opened and not yet closed

    std::vector<UsbDeviceInfo> devices() override;
    std::unique_ptr<CUsbDeviceHandle> open(const UsbDeviceInfo& device, int* error = nullptr) override;

    // A bus with one programmer and a unit plugged into it, as the demo uses.
    static std::shared_ptr<CVirtualUsbBus> withSampleProgrammer(std::shared_ptr<CVirtualTarvex>* tarvex = nullptr);

private:
    class Handle;
    struct Slot
    {
        UsbDeviceInfo info;
        std::shared_ptr<CVirtualTarvex> tarvex; // null for a foreign device
        quint64 generation = 0;                 // tells a re-plugged device from the one a handle opened
    };

    bool stillAttached(quint64 generation) const;
    std::chrono::microseconds latency() const;

    mutable QMutex m_mutex;
    std::vector<Slot> m_slots;
    quint64 m_nextGeneration = 1;
    std::chrono::microseconds m_latency{0};
    int m_enumerations = 0;
    int m_opens = 0;
    int m_openHandles = 0;
    int m_openError = 0;
};
