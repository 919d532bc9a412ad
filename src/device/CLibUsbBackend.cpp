/*
 * Wraps libusb for the device code: a shared Context owns the libusb context and a mutex,
 * devices() lists what is attached, and open() looks a device up by bus and address and returns a
 * Handle for control transfers. Each Handle holds a shared_ptr to the Context, so libusb_exit runs
 * only after the backend and every handle are gone. Opening and closing take the same mutex. When
 * libusb_init failed, ctx stays null: devices() returns an empty list and open() returns null with
 * NotFound.
 */
#include "CLibUsbBackend.h"

#include "CUsbDeviceHandle.h"

#include <QLoggingCategory>

#include <libusb.h>

#include <mutex>

Q_LOGGING_CATEGORY(lcLibUsb, "tarvex.usb.libusb", QtInfoMsg)

// The libusb context lives as long as the backend and every handle opened through it.
class CLibUsbBackend::Context
{
public:
    Context()
    {
        // On failure ctx is set back to null and error keeps libusb's name for the code; every
        // later call tests ctx before using it.
        const int rc = libusb_init(&ctx);
        if (rc < 0) {
            error = QString::fromUtf8(libusb_error_name(rc));
            ctx = nullptr;
        }
    }
    ~Context()
    {
        if (ctx)
            libusb_exit(ctx);
    }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    libusb_context* ctx = nullptr;
    QString error;
    // Opening and closing are serialised: two threads doing both at the same moment is the one thing
    // that has proved unreliable (on emulated devices), and it costs nothing on real ones.
    std::mutex openCloseMutex;
};

class CLibUsbBackend::Handle : public CUsbDeviceHandle
{
public:
    Handle(std::shared_ptr<Context> context, libusb_device_handle* handle)
        : m_context(std::move(context))
        , m_handle(handle)
    {
    }
    ~Handle() override { close(); }

    int controlTransfer(quint8 requestType, quint8 request, quint16 value, quint16 index, unsigned char* data,
                        quint16 length, unsigned int timeoutMs) override
    {
        // A closed handle refuses transfers with LIBUSB_ERROR_INVALID_PARAM instead of handing
        // libusb a null handle.
        if (!m_handle)
            return LIBUSB_ERROR_INVALID_PARAM;
        return libusb_control_transfer(m_handle, requestType, request, value, index, data, length, timeoutMs);
    }

    int close() override
    {
        // A second close, such as the destructor's after an explicit one, finds the handle null
        // and returns 0.
        if (!m_handle)
            return 0;
        std::lock_guard<std::mutex> lock(m_context->openCloseMutex);
        libusb_close(m_handle);
        m_handle = nullptr;
        return 0;
    }

private:
    // Keeps the libusb context alive for as long as this handle exists.
    std::shared_ptr<Context> m_context;
    libusb_device_handle* m_handle;
};

CLibUsbBackend::CLibUsbBackend()
    : m_context(std::make_shared<Context>())
{
    if (!m_context->ctx)
        qCWarning(lcLibUsb) << "libusb could not start:" << m_context->error;
}

CLibUsbBackend::~CLibUsbBackend() = default;

bool CLibUsbBackend::isAvailable() const
{
    return m_context->ctx != nullptr;
}

QString CLibUsbBackend::initError() const
{
    return m_context->error;
}

std::vector<UsbDeviceInfo> CLibUsbBackend::devices()
{
    std::vector<UsbDeviceInfo> list;
    if (!m_context->ctx)
        return list;
    libusb_device** devs = nullptr;
    const ssize_t count = libusb_get_device_list(m_context->ctx, &devs);
    if (count < 0) {
        qCWarning(lcLibUsb) << "device list failed:" << libusb_error_name(int(count));
        return list;
    }
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device_descriptor desc{};
        // A device whose descriptor cannot be read is left out, not allowed to fail the whole
        // listing.
        if (libusb_get_device_descriptor(devs[i], &desc) < 0)
            continue;
        list.push_back({libusb_get_bus_number(devs[i]), libusb_get_device_address(devs[i]), desc.idVendor,
                        desc.idProduct});
    }
    // The 1 releases each device's reference; the entries copied into list hold none.
    libusb_free_device_list(devs, 1);
    return list;
}

std::unique_ptr<CUsbDeviceHandle> CLibUsbBackend::open(const UsbDeviceInfo& device, int* error)
{
    // NotFound covers both a missing context and no device at that bus and address; a failed
    // listing reports libusb's negative count instead, a failed open its rc.
    int why = UsbResult::NotFound;
    if (error)
        *error = why;
    if (!m_context->ctx)
        return nullptr;
    libusb_device** devs = nullptr;
    const ssize_t count = libusb_get_device_list(m_context->ctx, &devs);
    if (count < 0) {
        if (error)
            *error = int(count);
        return nullptr;
    }
    libusb_device_handle* handle = nullptr;
    for (ssize_t i = 0; i < count; ++i) {
        if (libusb_get_bus_number(devs[i]) != device.busNumber ||
            libusb_get_device_address(devs[i]) != device.deviceAddress)
            continue;
        // Held only around libusb_open, for the one matching device.
        std::lock_guard<std::mutex> lock(m_context->openCloseMutex);
        const int rc = libusb_open(devs[i], &handle);
        if (rc < 0) {
            qCWarning(lcLibUsb) << "cannot open device" << device.busNumber << device.deviceAddress << ":"
                                << libusb_error_name(rc);
            handle = nullptr;
            why = rc;
        }
        // Stops at the first device with that bus and address, whether its open succeeded or not.
        break;
    }
    // The opened handle stays valid here, because libusb_open takes its own reference to the
    // device.
    libusb_free_device_list(devs, 1);
    if (!handle) {
        if (error)
            *error = why;
        return nullptr;
    }
    if (error)
        *error = 0;
    return std::make_unique<Handle>(m_context, handle);
}
