// The remote service's byte stream as CMathServer frames it into records ("[" ... "]"). The framing sits in
// the session's readyRead handler, so the bytes go over a real loopback connection made once per process: the
// input is written in pieces cut at input-chosen points, and each piece is handed over before the next one is
// written, so a record split across reads is taken in as the cuts say. A fresh session reads each input. The
// records it frames go to its record manager, whose hand-over to the unit write is cut; the USB backend
// refuses any use, so no record reaches a device.
//
// Input: one byte n (0 to 7 cuts, its low three bits), then n cut bytes (each a fraction of the stream), then
// the stream. With the five high bits of the first byte all set, the stream (its "]" taken out) is sent after
// a "[" over and over, until the unfinished record is longer than the most a session buffers.
#include "CManageEeprom.h"
#include "CMathServer.h"
#include "FuzzSupport.h"
#include "NoDeviceBackend.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>

namespace {

QTcpServer* g_listener = nullptr;
QTcpSocket* g_peer = nullptr;    // the remote service's end: writes the stream, takes the session's answers
QTcpSocket* g_session = nullptr; // our end, which the session reads
qint64 g_arrived = 0;            // bytes that reached our end so far

// Runs the event loop until `done` holds; a loopback connection that stalls for seconds is broken.
template <typename Done> void waitFor(Done done, const char* what)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (timer.elapsed() > 5000)
            fuzz::fail(__FILE__, __LINE__, what, QStringLiteral("the loopback connection stalled"));
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::makeCoreApplication();
    fuzz::NoDeviceBackend::install();
    g_listener = new QTcpServer;
    if (!g_listener->listen(QHostAddress::LocalHost, 0))
        fuzz::fail(__FILE__, __LINE__, "listen", g_listener->errorString());
    g_peer = new QTcpSocket;
    g_peer->connectToHost(QHostAddress::LocalHost, g_listener->serverPort());
    waitFor([] { return g_listener->hasPendingConnections() && g_peer->state() == QAbstractSocket::ConnectedState; },
            "connect");
    g_session = g_listener->nextPendingConnection();
    // Each piece goes out at once: with Nagle's algorithm a small write waits for the delayed ACK of the last.
    g_peer->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    g_session->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // Counted before the session reads: a read takes exactly what has arrived, nothing more comes in between.
    QObject::connect(g_session, &QTcpSocket::readyRead, [] { g_arrived += g_session->bytesAvailable(); });
    // The session's answers ("[pong]", records) are read and dropped.
    QObject::connect(g_peer, &QTcpSocket::readyRead, [] { g_peer->readAll(); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const size_t cutCount = std::min<size_t>(data[0] & 7, size - 1);
    QByteArray stream(reinterpret_cast<const char*>(data + 1 + cutCount), qsizetype(size - 1 - cutCount));
    if ((data[0] & 0xF8) == 0xF8 && !stream.isEmpty()) {
        // One record that does not end: its "]" are taken out, so the session buffers rather than decodes.
        stream.replace(']', ' ');
        stream = '[' + stream.repeated(CMathServer::MaxPendingChars / stream.size() + 2);
    }
    QList<qsizetype> cuts{0, stream.size()};
    for (size_t i = 0; i < cutCount; ++i)
        cuts << stream.size() * data[1 + i] / 256;
    std::sort(cuts.begin(), cuts.end());

    CMathServer session(g_session, nullptr, nullptr);
    QObject::disconnect(session.manager(), &CManageEeprom::emitProgrammingEeprom, session.manager(),
                        &CManageEeprom::slotProgrammingEeprom);
    int records = 0;
    QObject::connect(session.manager(), &CManageEeprom::emitProgrammingEeprom, [&](const QString&, const QString&) {
        ++records;
    });

    g_arrived = 0;
    qint64 written = 0;
    for (int i = 0; i + 1 < cuts.size(); ++i) {
        const QByteArray piece = stream.mid(cuts[i], cuts[i + 1] - cuts[i]);
        if (piece.isEmpty())
            continue;
        g_peer->write(piece);
        written += piece.size();
        waitFor([&] { return g_arrived == written && g_session->bytesAvailable() == 0; }, "piece");
    }
    // The records framed go to the manager queued.
    QCoreApplication::sendPostedEvents();
    FUZZ_CHECK(records <= stream.count('['), QString::fromLatin1(stream.left(2000)));
    return 0;
}
