#include "CEmulatedUsbBus.h"

#include "CVirtualTarvex.h"
#include "TarvexRequests.h"
#include "UsbTypes.h"

#include <QMutex>
#include <QMutexLocker>

#include <umockdev.h>

#include <sys/ioctl.h>
#include <linux/usbdevice_fs.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <deque>
#include <map>
#include <vector>

namespace {

// A URB between its submit and its reap. The two data objects are umockdev's local copies of the
// client's struct usbdevfs_urb and of its buffer (setup bytes, then the data stage); we hold a reference
// to each, and whatever we write into them reaches the client when the reap completes.
struct Urb
{
    UMockdevIoctlData* urb = nullptr;
    UMockdevIoctlData* buffer = nullptr;
    int status = 0;
    int actualLength = 0; // data stage only, as the kernel reports it
    QByteArray reply;     // IN: the bytes that follow the setup bytes
};

void release(Urb& u)
{
    g_clear_object(&u.buffer);
    g_clear_object(&u.urb);
}

// What one open file of the node has in flight. The kernel keeps URBs per open file too: a reap only
// ever returns the caller's own URBs, which matters as soon as two handles are open.
struct ClientUrbs
{
    std::vector<Urb> pending; // submitted, never answered: waiting for a discard
    std::deque<Urb> completed;
};

// One /dev/bus/usb node. It keeps its ioctl handler once attached, so a device pulled out and plugged in
// again at the same position reuses it.
struct Node
{
    QString devnode;
    QString syspath;
    UMockdevIoctlBase* handler = nullptr;

    QMutex mutex; // guards everything below: the handler runs on umockdev's worker thread
    bool present = false;
    std::shared_ptr<CVirtualTarvex> model; // null: a foreign device
    std::map<UMockdevIoctlClient*, ClientUrbs> clients;
    QStringList unanswered;
};

void complete(UMockdevIoctlClient* client, long result, int error)
{
    umockdev_ioctl_client_complete(client, result, error);
}

void submitUrb(Node& node, UMockdevIoctlClient* client, UMockdevIoctlData* arg)
{
    Urb u;
    u.urb = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr);
    if (!u.urb) {
        complete(client, -1, EFAULT);
        return;
    }
    const auto* urb = reinterpret_cast<const usbdevfs_urb*>(u.urb->data);
    // The programmer is reached through endpoint 0 only; libusb submits nothing else to it.
    if (urb->type != USBDEVFS_URB_TYPE_CONTROL || (urb->endpoint & 0x7F) != 0 || urb->buffer_length < 8) {
        release(u);
        complete(client, -1, EINVAL);
        return;
    }
    u.buffer = umockdev_ioctl_data_resolve(u.urb, offsetof(usbdevfs_urb, buffer), gsize(urb->buffer_length), nullptr);
    if (!u.buffer) {
        release(u);
        complete(client, -1, EFAULT);
        return;
    }
    const UsbSetup setup = UsbSetup::fromBytes(u.buffer->data);
    if (8 + int(setup.length) > urb->buffer_length) {
        release(u);
        complete(client, -1, EINVAL);
        return;
    }

    std::shared_ptr<CVirtualTarvex> model;
    {
        QMutexLocker lock(&node.mutex);
        model = node.model;
    }
    CVirtualTarvex::Reply reply = CVirtualTarvex::Reply::Stall;
    if (model) {
        // Outside our lock: the model's transfer observer may call back into test code.
        const QByteArray out =
            setup.isIn() ? QByteArray() : QByteArray(reinterpret_cast<const char*>(u.buffer->data) + 8, setup.length);
        const CVirtualTarvex::ControlResult result = model->control(setup, out);
        reply = result.reply;
        if (reply == CVirtualTarvex::Reply::Ok) {
            if (setup.isIn()) {
                u.reply = result.data.left(setup.length);
                u.actualLength = int(u.reply.size());
            } else {
                u.actualLength = result.length;
            }
        }
    }

    QMutexLocker lock(&node.mutex);
    ClientUrbs& urbs = node.clients[client];
    switch (reply) {
    case CVirtualTarvex::Reply::Ok:
        urbs.completed.push_back(u);
        break;
    case CVirtualTarvex::Reply::Stall:
        u.status = -EPIPE;
        urbs.completed.push_back(u);
        break;
    case CVirtualTarvex::Reply::NoAnswer:
        urbs.pending.push_back(u);
        break;
    }
    lock.unlock();
    complete(client, 0, 0);
}

void reapUrb(Node& node, UMockdevIoctlClient* client, UMockdevIoctlData* arg)
{
    Urb u;
    {
        QMutexLocker lock(&node.mutex);
        auto it = node.clients.find(client);
        if (it == node.clients.end() || it->second.completed.empty()) {
            lock.unlock();
            // Every URB is answered at submit or never, so a blocking reap would only wait for a discard;
            // umockdev's thread must not wait, and libusb reaps without delay anyway.
            complete(client, -1, EAGAIN);
            return;
        }
        u = it->second.completed.front();
        it->second.completed.pop_front();
    }

    auto* urb = reinterpret_cast<usbdevfs_urb*>(u.urb->data);
    urb->status = u.status;
    urb->actual_length = u.actualLength;
    if (!u.reply.isEmpty())
        std::memcpy(u.buffer->data + 8, u.reply.constData(), size_t(u.reply.size()));

    // The reap argument is where the kernel stores the URB's address: point it at the URB.
    UMockdevIoctlData* slot = umockdev_ioctl_data_resolve(arg, 0, sizeof(void*), nullptr);
    if (!slot) {
        release(u);
        complete(client, -1, EFAULT);
        return;
    }
    umockdev_ioctl_data_set_ptr(slot, 0, u.urb);
    complete(client, 0, 0);
    g_object_unref(slot);
    release(u);
}

void discardUrb(Node& node, UMockdevIoctlClient* client, UMockdevIoctlData* arg)
{
    // The argument is the URB's address in the client.
    const gulong address = *reinterpret_cast<const gulong*>(arg->data);
    QMutexLocker lock(&node.mutex);
    auto it = node.clients.find(client);
    if (it != node.clients.end()) {
        std::vector<Urb>& pending = it->second.pending;
        for (auto p = pending.begin(); p != pending.end(); ++p) {
            if (p->urb->client_addr == address) {
                Urb u = *p;
                pending.erase(p);
                u.status = -ENOENT;
                it->second.completed.push_back(u);
                lock.unlock();
                complete(client, 0, 0);
                return;
            }
        }
    }
    lock.unlock();
    complete(client, -1, EINVAL); // already completed, or never submitted
}

gboolean onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer data)
{
    Node& node = **static_cast<std::shared_ptr<Node>*>(data);
    const gulong request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);

    bool present = false;
    {
        QMutexLocker lock(&node.mutex);
        present = node.present;
    }
    // Once the device is gone, the kernel refuses everything but collecting what was already in flight.
    if (!present && request != USBDEVFS_REAPURB && request != USBDEVFS_REAPURBNDELAY &&
        request != USBDEVFS_DISCARDURB) {
        complete(client, -1, ENODEV);
        return TRUE;
    }

    switch (request) {
    case USBDEVFS_SUBMITURB:
        submitUrb(node, client, arg);
        return TRUE;
    case USBDEVFS_REAPURB:
    case USBDEVFS_REAPURBNDELAY:
        reapUrb(node, client, arg);
        return TRUE;
    case USBDEVFS_DISCARDURB:
        discardUrb(node, client, arg);
        return TRUE;
    case USBDEVFS_GET_CAPABILITIES: {
        UMockdevIoctlData* caps = umockdev_ioctl_data_resolve(arg, 0, sizeof(guint32), nullptr);
        if (!caps) {
            complete(client, -1, EFAULT);
            return TRUE;
        }
        const guint32 value = USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION |
                              USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
        std::memcpy(caps->data, &value, sizeof value);
        complete(client, 0, 0);
        g_object_unref(caps);
        return TRUE;
    }
    case USBDEVFS_CLAIMINTERFACE:
    case USBDEVFS_RELEASEINTERFACE:
        complete(client, 0, 0);
        return TRUE;
    case USBDEVFS_GETDRIVER:
        complete(client, -1, ENODATA); // no kernel driver is bound to a programmer
        return TRUE;
    default:
        break;
    }
    {
        QMutexLocker lock(&node.mutex);
        node.unanswered << QStringLiteral("ioctl 0x%1 on %2").arg(request, 0, 16).arg(node.devnode);
    }
    complete(client, -1, ENOTTY);
    return TRUE;
}

void dropNodeRef(gpointer data, GClosure*)
{
    delete static_cast<std::shared_ptr<Node>*>(data);
}

// A file closed (libusb_close, or the process letting go): umockdev drops its client object, and
// whatever that file left in flight goes with it.
void onClientGone(gpointer data, GObject* client)
{
    auto* node = static_cast<std::shared_ptr<Node>*>(data);
    {
        QMutexLocker lock(&(*node)->mutex);
        auto it = (*node)->clients.find(reinterpret_cast<UMockdevIoctlClient*>(client));
        if (it != (*node)->clients.end()) {
            for (Urb& u : it->second.pending)
                release(u);
            for (Urb& u : it->second.completed)
                release(u);
            (*node)->clients.erase(it);
        }
    }
    delete node;
}

// umockdev 0.17 declares a "client-vanished" signal, but emits neither it nor a change of the client's
// "connected" property when the file is closed; the client object itself does go then.
void onClientConnected(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer data)
{
    // Each open file is a new conversation with the programmer, as on the in-process bus.
    std::shared_ptr<CVirtualTarvex> model;
    {
        Node& node = **static_cast<std::shared_ptr<Node>*>(data);
        QMutexLocker lock(&node.mutex);
        model = node.model;
    }
    if (model)
        model->beginSession();
    g_object_weak_ref(G_OBJECT(client), onClientGone,
                      new std::shared_ptr<Node>(*static_cast<std::shared_ptr<Node>*>(data)));
}

QString takeError(GError* error)
{
    const QString text = error ? QString::fromUtf8(error->message) : QStringLiteral("unknown error");
    g_clear_error(&error);
    return text;
}

// The device descriptor, then the one configuration: one vendor-specific interface without endpoints,
// since every transfer goes through endpoint 0.
QByteArray descriptors(quint16 vendorId, quint16 productId)
{
    // clang-format off
    const quint8 bytes[] = {
        // device: USB 2.0, class per interface, 64-byte endpoint 0, release 1.00, no strings, 1 configuration
        18, 1, 0x00, 0x02, 0, 0, 0, 64,
        quint8(vendorId & 0xFF), quint8(vendorId >> 8), quint8(productId & 0xFF), quint8(productId >> 8),
        0x00, 0x01, 0, 0, 0, 1,
        // configuration 1: 18 bytes in all, 1 interface, bus-powered, 100 mA
        9, 2, 18, 0, 1, 1, 0, 0x80, 50,
        // interface 0: no endpoints, vendor-specific class
        9, 4, 0, 0, 0, 0xFF, 0, 0, 0,
    };
    // clang-format on
    return QByteArray(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

} // namespace

struct CEmulatedUsbBus::Private
{
    UMockdevTestbed* testbed = nullptr;
    mutable QMutex mutex;
    std::map<QString, std::shared_ptr<Node>> nodes; // by device node
    QString error;

    bool add(std::shared_ptr<CVirtualTarvex> model, quint16 vendorId, quint16 productId, quint8 busNumber,
             quint8 deviceAddress);
    bool fail(const QString& text)
    {
        error = text;
        return false;
    }
};

bool CEmulatedUsbBus::Private::add(std::shared_ptr<CVirtualTarvex> model, quint16 vendorId, quint16 productId,
                                   quint8 busNumber, quint8 deviceAddress)
{
    QMutexLocker lock(&mutex);
    const QString devnode = QString::asprintf("/dev/bus/usb/%03u/%03u", uint(busNumber), uint(deviceAddress));
    std::shared_ptr<Node>& node = nodes[devnode];
    if (!node) {
        node = std::make_shared<Node>();
        node->devnode = devnode;
        node->syspath = QString::asprintf("/sys/devices/emulated/usb%u/%u-%u", uint(busNumber), uint(busNumber),
                                          uint(deviceAddress));
        node->handler = umockdev_ioctl_base_new();
        g_signal_connect_data(node->handler, "handle-ioctl", G_CALLBACK(onIoctl), new std::shared_ptr<Node>(node),
                              dropNodeRef, GConnectFlags(0));
        g_signal_connect_data(node->handler, "client-connected", G_CALLBACK(onClientConnected),
                              new std::shared_ptr<Node>(node), dropNodeRef, GConnectFlags(0));
        // Before the node exists, so that no open can reach it unanswered.
        GError* error = nullptr;
        if (!umockdev_testbed_attach_ioctl(testbed, devnode.toUtf8().constData(), node->handler, &error)) {
            g_clear_object(&node->handler);
            nodes.erase(devnode);
            return fail(QStringLiteral("cannot attach to %1: %2").arg(devnode, takeError(error)));
        }
    }
    {
        QMutexLocker nodeLock(&node->mutex);
        if (node->present)
            return fail(QStringLiteral("%1 is taken").arg(devnode));
        node->model = std::move(model);
        node->present = true;
    }

    const QString description = QStringLiteral("P: %1\n"
                                               "N: %2\n"
                                               "E: SUBSYSTEM=usb\n"
                                               "E: DEVTYPE=usb_device\n"
                                               "E: DRIVER=usb\n"
                                               "E: DEVNAME=%3\n"
                                               "E: BUSNUM=%4\n"
                                               "E: DEVNUM=%5\n"
                                               "A: busnum=%6\\n\n"
                                               "A: devnum=%7\\n\n"
                                               "A: idVendor=%8\\n\n"
                                               "A: idProduct=%9\\n\n"
                                               "A: bConfigurationValue=1\\n\n"
                                               "A: speed=12\\n\n"
                                               "H: descriptors=%10\n")
                                    .arg(node->syspath.mid(4), devnode.mid(5), devnode)
                                    .arg(uint(busNumber), 3, 10, QChar('0'))
                                    .arg(uint(deviceAddress), 3, 10, QChar('0'))
                                    .arg(uint(busNumber))
                                    .arg(uint(deviceAddress))
                                    .arg(uint(vendorId), 4, 16, QChar('0'))
                                    .arg(uint(productId), 4, 16, QChar('0'))
                                    .arg(QString::fromLatin1(descriptors(vendorId, productId).toHex()));
    GError* error = nullptr;
    if (!umockdev_testbed_add_from_string(testbed, description.toUtf8().constData(), &error)) {
        QMutexLocker nodeLock(&node->mutex);
        node->present = false;
        node->model.reset();
        return fail(QStringLiteral("cannot add %1: %2").arg(devnode, takeError(error)));
    }
    // umockdev sends the "add" event itself, which is how a libusb already running learns of the device.
    return true;
}

CEmulatedUsbBus::CEmulatedUsbBus() : d(std::make_unique<Private>())
{
    d->testbed = umockdev_testbed_new();
}

CEmulatedUsbBus::~CEmulatedUsbBus()
{
    // The testbed first: it stops serving the nodes, then the handlers (and with them our nodes) can go.
    g_clear_object(&d->testbed);
    for (auto& entry : d->nodes) {
        Node& node = *entry.second;
        QMutexLocker lock(&node.mutex);
        for (auto& client : node.clients) {
            for (Urb& u : client.second.pending)
                release(u);
            for (Urb& u : client.second.completed)
                release(u);
        }
        node.clients.clear();
        g_clear_object(&node.handler);
    }
}

bool CEmulatedUsbBus::addProgrammer(std::shared_ptr<CVirtualTarvex> model, quint8 busNumber, quint8 deviceAddress)
{
    const quint16 productId = model->productId();
    return d->add(std::move(model), Tarvex::VendorId, productId, busNumber, deviceAddress);
}

bool CEmulatedUsbBus::addForeignDevice(quint16 vendorId, quint16 productId, quint8 busNumber, quint8 deviceAddress)
{
    return d->add(nullptr, vendorId, productId, busNumber, deviceAddress);
}

bool CEmulatedUsbBus::removeDevice(quint8 busNumber, quint8 deviceAddress)
{
    QMutexLocker lock(&d->mutex);
    const QString devnode = QString::asprintf("/dev/bus/usb/%03u/%03u", uint(busNumber), uint(deviceAddress));
    auto it = d->nodes.find(devnode);
    if (it == d->nodes.end())
        return d->fail(QStringLiteral("nothing at %1").arg(devnode));
    Node& node = *it->second;
    {
        QMutexLocker nodeLock(&node.mutex);
        if (!node.present)
            return d->fail(QStringLiteral("nothing at %1").arg(devnode));
        node.present = false;
        node.model.reset();
    }
    const QByteArray syspath = node.syspath.toUtf8();
    // The event carries the device's properties, read from sysfs: send it while they are still there.
    umockdev_testbed_uevent(d->testbed, syspath.constData(), "remove");
    umockdev_testbed_remove_device(d->testbed, syspath.constData());
    return true;
}

bool CEmulatedUsbBus::removeProgrammer(const std::shared_ptr<CVirtualTarvex>& model)
{
    QString devnode;
    {
        QMutexLocker lock(&d->mutex);
        for (const auto& entry : d->nodes) {
            QMutexLocker nodeLock(&entry.second->mutex);
            if (entry.second->present && entry.second->model == model)
                devnode = entry.first;
        }
        if (devnode.isEmpty())
            return d->fail(QStringLiteral("the programmer is not on the bus"));
    }
    const QStringList parts = devnode.split('/');
    return removeDevice(quint8(parts.at(4).toUInt()), quint8(parts.at(5).toUInt()));
}

QString CEmulatedUsbBus::errorText() const
{
    QMutexLocker lock(&d->mutex);
    return d->error;
}

QStringList CEmulatedUsbBus::unansweredRequests() const
{
    QMutexLocker lock(&d->mutex);
    QStringList all;
    for (const auto& entry : d->nodes) {
        QMutexLocker nodeLock(&entry.second->mutex);
        all += entry.second->unanswered;
    }
    return all;
}
