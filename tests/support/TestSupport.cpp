/*
 * Implements the test helpers declared alongside. ScaledTime sets the program's time scale and
 * restores the earlier one. VirtualProgrammer attaches a virtual programmer to a virtual bus and
 * installs that bus as the USB backend for its lifetime; its log, count and countPieces read that
 * device's transfer log. The rest are an event-loop runner and a two-thread stress of short
 * transactions.
 */
#include "TestSupport.h"

#include "TarvexRequests.h"

#include "CDataExchange.h"
#include "Timing.h"

#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <atomic>

// The earlier scale is read in the initializer, before setScale changes it, so that the destructor
// can put it back.
ScaledTime::ScaledTime(double factor)
    : m_previous(Timing::scale())
{
    Timing::setScale(factor);
}

ScaledTime::~ScaledTime()
{
    Timing::setScale(m_previous);
}

VirtualProgrammer::VirtualProgrammer(quint16 productId, bool withUnit)
    : m_bus(std::make_shared<CVirtualUsbBus>())
    , m_tarvex(std::make_shared<CVirtualTarvex>(productId))
{
    // The unit is plugged before the programmer is attached, so the programmer appears on the bus
    // with the unit already in it.
    if (withUnit)
        m_tarvex->plugUnit(CVirtualTarvex::sampleIdentityBlock());
    m_bus->attach(m_tarvex);
    CUsbBackend::install(m_bus);
}

VirtualProgrammer::~VirtualProgrammer()
{
    CUsbBackend::install(nullptr);
}

void VirtualProgrammer::unplugProgrammer()
{
    m_bus->detach(m_tarvex);
}

void VirtualProgrammer::plugProgrammer()
{
    // The check keeps a repeated plugProgrammer from attaching the same device twice.
    if (!m_bus->isAttached(m_tarvex))
        m_bus->attach(m_tarvex);
}

QString describe(const CVirtualTarvex::Transfer& t)
{
    // The request number and the length print in decimal; the request type, value and index print
    // in zero-padded hex.
    QString line = QStringLiteral("%1 %2 %3 %4 %5")
                       .arg(t.setup.requestType, 2, 16, QChar('0'))
                       .arg(t.setup.request)
                       .arg(t.setup.value, 4, 16, QChar('0'))
                       .arg(t.setup.index, 4, 16, QChar('0'))
                       .arg(t.setup.length);
    if (t.reply == CVirtualTarvex::Reply::Stall)
        line += QStringLiteral(" stall");
    else if (t.reply == CVirtualTarvex::Reply::NoAnswer)
        line += QStringLiteral(" silent");
    return line;
}

void runEventLoopFor(int ms)
{
    QEventLoop loop;
    // A precise timer keeps the loop from quitting noticeably earlier or later than asked.
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

QStringList VirtualProgrammer::log() const
{
    QStringList lines;
    for (const auto& t : m_tarvex->transferLog())
        lines << describe(t);
    return lines;
}

int VirtualProgrammer::count(quint8 request, int requestType) const
{
    int n = 0;
    for (const auto& t : m_tarvex->transferLog()) {
        if (t.setup.request == request && (requestType < 0 || t.setup.requestType == requestType))
            ++n;
    }
    return n;
}

int VirtualProgrammer::countPieces(quint8 firstRequest, int requestType) const
{
    int n = 0;
    // One request per piece, each one above the last, all counted with the same request type.
    for (int piece = 0; piece < Tarvex::PiecesPerPage; ++piece)
        n += count(quint8(firstRequest + piece), requestType);
    return n;
}

int transactionsFromTwoThreads(int rounds)
{
    // Atomic because both threads add to it at once.
    std::atomic<int> failures{0};
    auto work = [&] {
        for (int i = 0; i < rounds; ++i) {
            CDataExchange link;
            link.openTarvex();
            QByteArray block;
            // The sample programmer must report info 8, firmware text "3.05" and a 64-byte
            // identity equal to the sample block; any mismatch counts the round as one failure.
            if (link.readTarvexInfo() != 8 || link.tarvexFirmwareText() != QLatin1String("3.05") ||
                link.readUnitIdentity(&block) != 64 || block != CVirtualTarvex::sampleIdentityBlock())
                ++failures;
            link.closeTarvex();
        }
    };
    std::unique_ptr<QThread> other(QThread::create(work));
    other->start();
    work();
    // A second thread still busy after 60 s makes every round count as failed.
    if (!other->wait(60000))
        return rounds;
    return failures.load();
}
