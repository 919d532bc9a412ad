#pragma once

#include "CUsbBackend.h"

#include <QString>

// The real USB backend, on libusb-1.0 with synchronous control transfers. The only place that includes
// libusb's header.
class CLibUsbBackend : public CUsbBackend
{
public:
    CLibUsbBackend();
    ~CLibUsbBackend() override;

    // False when libusb could not start (no USB support on this system); the backend then lists nothing.
    bool isAvailable() const;
    QString initError() const;

    std::vector<UsbDeviceInfo> devices() override;
    std::unique_ptr<CUsbDeviceHandle> open(const UsbDeviceInfo& device, int* error = nullptr) override;

private:
    class Context;
    class Handle;
    std::shared_ptr<Context> m_context;
};
