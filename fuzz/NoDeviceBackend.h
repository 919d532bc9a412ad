#pragma once

// A USB backend for the fuzzers whose code could reach the programmer: any attempt to list or open a device
// is a finding, since a received record must never turn into device traffic in these runs.

#include "CUsbBackend.h"
#include "CUsbDeviceHandle.h"
#include "FuzzSupport.h"

#include <memory>
#include <vector>

namespace fuzz {

class NoDeviceBackend : public CUsbBackend
{
public:
    std::vector<UsbDeviceInfo> devices() override
    {
        fail(__FILE__, __LINE__, "no device traffic", QStringLiteral("the programmer was looked for"));
    }
    std::unique_ptr<CUsbDeviceHandle> open(const UsbDeviceInfo&, int*) override
    {
        fail(__FILE__, __LINE__, "no device traffic", QStringLiteral("the programmer was opened"));
    }

    static void install() { CUsbBackend::install(std::make_shared<NoDeviceBackend>()); }
};

} // namespace fuzz
