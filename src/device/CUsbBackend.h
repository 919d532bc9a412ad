#pragma once

#include "UsbTypes.h"

#include <memory>
#include <vector>

class CUsbDeviceHandle;

// The one seam between the program and USB: list devices, open one. Two implementations exist, libusb
// for real hardware and the in-process virtual programmer. The program installs one at start-up;
// tests and tools install their own.
class CUsbBackend
{
public:
    virtual ~CUsbBackend() = default;

    // Devices present now, in no particular order.
    virtual std::vector<UsbDeviceInfo> devices() = 0;

    // Opens the device that enumeration reported; null when it is gone or cannot be opened, and then `error`
    // (when given) holds why, as a UsbResult: Access when this user may not open it, Busy when another
    // program holds it, NoDevice or NotFound when it went away.
    virtual std::unique_ptr<CUsbDeviceHandle> open(const UsbDeviceInfo& device, int* error = nullptr) = 0;

    // The backend every new device transaction uses. Safe to call from any thread.
    static std::shared_ptr<CUsbBackend> installed();
    static void install(std::shared_ptr<CUsbBackend> backend);
};
