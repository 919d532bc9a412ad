// The direct TCP carrier of unit records against a local peer in the role of the remote service: the
// acceptance, record framing on the wire, the keep-alive, and unit records read from and written into the
// virtual unit through the device thread.
#include "CDeviceThread.h"
#include "CEepromEncryption.h"
#include "CManageEeprom.h"
#include "CMathServer.h"
#include "CMathServerConnect.h"
#include "CTextCipher.h"
#include "TestSupport.h"
#include "Timing.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

namespace {

const QString kConnected = QStringLiteral("Connected to Merrow ok ...");
const QString kLost = QStringLiteral("Lost communication with Merrow. Please reconnect ... ");
const QString kExchanging = QStringLiteral("Exchanging data with Merrow ... ");

// The remote service's side of the line: takes one connection at a time and keeps what it receives.
class Peer : public QObject
{
public:
    Peer()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* next = m_server.nextPendingConnection()) {
                socket = next;
                ++connections;
                received.clear();
                connect(next, &QTcpSocket::readyRead, this, [this, next] {
                    if (next == socket)
                        received += next->readAll();
                });
            }
        });
    }

    quint16 port() const { return m_server.serverPort(); }

    void send(const QByteArray& bytes)
    {
        if (socket) {
            socket->write(bytes);
            socket->flush();
        }
    }

    QPointer<QTcpSocket> socket;
    QByteArray received;
    int connections = 0;

private:
    QTcpServer m_server;
};

// Every log line and state the carrier reports, in order; states as "state <n>".
struct Events
{
    explicit Events(CMathServerConnect& client)
    {
        QObject::connect(&client, &CMathServerConnect::emitDebug, &client, [this](const QString& text) { lines << text; });
        QObject::connect(&client, &CMathServerConnect::emitMathThreadState, &client,
                         [this](CDataExchange::DataState state) { lines << QStringLiteral("state %1").arg(int(state)); });
    }
    QStringList lines;
};

QTcpSocket* clientSocket(CMathServerConnect& client)
{
    return client.findChild<QTcpSocket*>();
}

// Connects the client to the peer and has the peer accept it.
bool accepted(CMathServerConnect& client, Peer& peer)
{
    const int before = peer.connections;
    client.setPort(peer.port());
    client.connectToServer();
    if (!QTest::qWaitFor([&] { return peer.connections > before && peer.socket; }))
        return false;
    peer.send("Accepted");
    return QTest::qWaitFor([&] { return client.session() != nullptr; });
}

// A three-block unit memory as the unit stores it: plain words under the word cipher, the marker word
// (index 124) saying 1.
QByteArray storedMemory(quint32 seed)
{
    const int words = 3 * CEepromEncryption::BlockWords;
    QByteArray plain;
    for (int i = 0; i < words; ++i) {
        const quint32 word = i == CManageEeprom::MarkerWordIndex ? 1u : seed + quint32(i) * 0x01010101u;
        for (int shift = 24; shift >= 0; shift -= 8)
            plain += char((word >> shift) & 0xFF);
    }
    CEepromEncryption cipher(3);
    QByteArray stored;
    if (!cipher.setWords(plain))
        return {};
    cipher.encryptBlocks();
    if (!cipher.getBytes(stored, int(plain.size())))
        return {};
    return stored;
}

// The record that carries that memory: each block's word text under the text cipher.
QByteArray recordOf(const QByteArray& stored)
{
    QStringList items;
    for (int offset = 0; offset < stored.size(); offset += 4 * CEepromEncryption::BlockWords)
        items << QLatin1Char('<') + CTextCipher().encryptText(CDataExchange::unitDataText(stored.mid(offset, 256))) + QLatin1Char('>');
    return CManageEeprom::recordText(int(items.size()), items.join(QLatin1Char(';'))).toLatin1();
}

} // namespace

class TestCMathServer : public QObject
{
    Q_OBJECT

private slots:
    void acceptance_data();
    void acceptance();
    void recordFraming_data();
    void recordFraming();
    void oversizedRecordIsDropped();
    void sending_data();
    void sending();
    void peerGoneMidSession();
    void keepAliveLostOnce();
    void pingsKeepTheLinkAlive();
    void reconnectFromTheLostMessage();
    void receiverDeletesTheCarrier();
    void unitReadGoesToTheService();
    void serviceRecordIsWrittenToTheUnit();
};

void TestCMathServer::acceptance_data()
{
    QTest::addColumn<QByteArrayList>("reads");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("whole word") << QByteArrayList{"Accepted"} << true;
    QTest::newRow("split in two reads") << QByteArrayList{"Accep", "ted"} << false;
    QTest::newRow("wrong answer") << QByteArrayList{"Refused"} << false;
    QTest::newRow("with a line end") << QByteArrayList{"Accepted\r\n"} << false;
    QTest::newRow("lower case") << QByteArrayList{"accepted"} << false;
}

void TestCMathServer::acceptance()
{
    QFETCH(QByteArrayList, reads);
    QFETCH(bool, accepted);
    Peer peer;
    CMathServerConnect client(QStringLiteral("127.0.0.1"), nullptr);
    QCOMPARE(client.port(), CMathServerConnect::DefaultPort);
    client.setPort(peer.port());
    Events events(client);
    client.connectToServer();
    QTRY_VERIFY(peer.socket);

    // Every read cycle of the client answers with one line: wait for it before the next piece goes.
    for (const QByteArray& read : reads) {
        const auto before = events.lines.size();
        peer.send(read);
        QTRY_COMPARE(events.lines.size(), before + 1);
    }
    QStringList expected(reads.size(), QStringLiteral("Error connection."));
    if (accepted)
        expected.last() = kConnected;
    QCOMPARE(events.lines, expected);
    QCOMPARE(client.session() != nullptr, accepted);
}

void TestCMathServer::recordFraming_data()
{
    QTest::addColumn<QByteArrayList>("reads");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<int>("pongs");

    // A data record of four fields reaches the manager, which rejects it.
    QTest::newRow("ping and data record in one read")
        << QByteArrayList{"[ping][<Data>;<0x00>;<3>;<0>]"} << QStringList{"Receive error ... "} << 1;
    QTest::newRow("ping in any case") << QByteArrayList{"[PiNg]"} << QStringList{} << 1;
    QTest::newRow("records in order")
        << QByteArrayList{"[Message;<one>][ping][Message;<two>]"} << QStringList{"one", "two"} << 1;
    QTest::newRow("record in two pieces") << QByteArrayList{"[Message;<hel", "lo>]"} << QStringList{"hello"} << 0;
    // The piece that ends the record also starts the next one: the unfinished record is given up.
    QTest::newRow("piece ending a record starts another")
        << QByteArrayList{"[Message;<a", "b>][pi", "ng]"} << QStringList{} << 1;
    QTest::newRow("new record drops an unfinished one")
        << QByteArrayList{"[Message;<lost", "[Message;<kept>]"} << QStringList{"kept"} << 0;
    QTest::newRow("text outside records ignored")
        << QByteArrayList{"noise", "more]", "[Message;<x>]tail", "[ping]"} << QStringList{"x"} << 1;
    QTest::newRow("end before start closes nothing") << QByteArrayList{"x][ping]"} << QStringList{} << 1;
}

void TestCMathServer::recordFraming()
{
    QFETCH(QByteArrayList, reads);
    QFETCH(QStringList, lines);
    QFETCH(int, pongs);
    Peer peer;
    CMathServerConnect client(QStringLiteral("127.0.0.1"), nullptr);
    QVERIFY(accepted(client, peer));
    Events events(client);
    QSignalSpy readyRead(clientSocket(client), &QTcpSocket::readyRead);

    for (const QByteArray& read : reads) {
        const auto before = readyRead.count();
        peer.send(read);
        QTRY_VERIFY(readyRead.count() > before);
    }
    const QByteArray expectedPongs = QByteArray("[pong]").repeated(pongs);
    QTRY_COMPARE(peer.received, expectedPongs);
    QTRY_COMPARE(events.lines, lines);
    runEventLoopFor(30);
    QCOMPARE(events.lines, lines);
    QCOMPARE(peer.received, expectedPongs);
}

// A peer that opens a record and never ends it does not make the client buffer without end.
void TestCMathServer::oversizedRecordIsDropped()
{
    Peer peer;
    CMathServerConnect client(QStringLiteral("127.0.0.1"), nullptr);
    QVERIFY(accepted(client, peer));
    Events events(client);
    peer.send("[Message;<" + QByteArray(CMathServer::MaxPendingChars + 100000, 'a'));
    QTRY_VERIFY(!events.lines.isEmpty());
    QVERIFY2(events.lines.first().startsWith(QLatin1String("Dropped an unfinished record")), qPrintable(events.lines.first()));
    QTRY_COMPARE(peer.socket->bytesToWrite(), 0);
    peer.send("[Message;<after>]");
    QTRY_COMPARE(events.lines.size(), 2);
    QCOMPARE(events.lines.last(), QStringLiteral("after"));
}

void TestCMathServer::sending_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("keep-alive") << QStringLiteral("[pong]") << QStringList{};
    QTest::newRow("unit record") << QString::fromLatin1(recordOf(storedMemory(0x10203040))) << QStringList{kExchanging};
}

void TestCMathServer::sending()
{
    QFETCH(QString, text);
    QFETCH(QStringList, lines);
    Peer peer;
    CMathServerConnect client(QStringLiteral("127.0.0.1"), nullptr);
    QVERIFY(accepted(client, peer));
    Events events(client);
    client.session()->slotSendEeprom(text);
    QTRY_COMPARE(peer.received, text.toLatin1());
    QCOMPARE(events.lines, lines);
}

// The service goes away: nothing more is written, and the user hears that the record did not go.
void TestCMathServer::peerGoneMidSession()
{
    Peer peer;
    CMathServerConnect client(QStringLiteral("127.0.0.1"), nullptr);
    QVERIFY(accepted(client, peer));
    Events events(client);
    peer.socket->close();
    QTRY_COMPARE(clientSocket(client)->state(), QAbstractSocket::UnconnectedState);
    client.session()->slotSendEeprom(QStringLiteral("[pong]"));
    client.session()->slotSendEeprom(QString::fromLatin1(recordOf(storedMemory(1))));
    QCOMPARE(events.lines.size(), 1);
    QVERIFY(!events.lines.contains(kExchanging));
}

void TestCMathServer::keepAliveLostOnce()
{
    ScaledTime time(0.001);
    const int period = Timing::ms(Timing::Interval::KeepAliveWatch);
    Peer peer;
    CMathServerConnect client(QStringLiteral("127.0.0.1"), nullptr);
    QElapsedTimer clock;
    clock.start();
    QVERIFY(accepted(client, peer));
    Events events(client);
    QTRY_COMPARE(events.lines.size(), 1);
    QCOMPARE(events.lines.first(), kLost);
    // The fourth silent period, not the third.
    QVERIFY2(clock.elapsed() >= 3 * period + period / 2, qPrintable(QString::number(clock.elapsed())));
    // Said once: the watch has stopped.
    runEventLoopFor(5 * period);
    QCOMPARE(events.lines, QStringList{kLost});
}

void TestCMathServer::pingsKeepTheLinkAlive()
{
    ScaledTime time(0.002);
    const int period = Timing::ms(Timing::Interval::KeepAliveWatch);
    Peer peer;
    CMathServerConnect client(QStringLiteral("127.0.0.1"), nullptr);
    QVERIFY(accepted(client, peer));
    Events events(client);

    // Three silent periods, then pings at a third of the period for several more.
    runEventLoopFor(3 * period + period / 2);
    QTimer pinger;
    connect(&pinger, &QTimer::timeout, &peer, [&peer] { peer.send("[ping]"); });
    pinger.start(period / 3);
    runEventLoopFor(6 * period);
    pinger.stop();
    QElapsedTimer sinceLastPing;
    sinceLastPing.start();
    QVERIFY(peer.received.startsWith("[pong][pong][pong]"));
    QCOMPARE(events.lines, QStringList{});

    // Silent again: four more periods.
    QTRY_COMPARE(events.lines, QStringList{kLost});
    QVERIFY2(sinceLastPing.elapsed() >= 3 * period, qPrintable(QString::number(sinceLastPing.elapsed())));
}

// The user reconnects as soon as the link is reported lost: the session that reported it goes while it
// is still emitting, and a new one starts once the service accepts again.
void TestCMathServer::reconnectFromTheLostMessage()
{
    ScaledTime time(0.001);
    Peer peer;
    CMathServerConnect client(QStringLiteral("127.0.0.1"), nullptr);
    QVERIFY(accepted(client, peer));
    QPointer<CMathServer> first = client.session();
    QPointer<CManageEeprom> firstManager = first->manager();
    connect(&client, &CMathServerConnect::emitDebug, this, [&client](const QString& text) {
        if (text == kLost)
            client.connectToServer();
    });
    QTRY_COMPARE(peer.connections, 2);
    QVERIFY(first.isNull());
    QVERIFY(firstManager.isNull());
    QVERIFY(!client.session());

    peer.send("Accepted");
    QTRY_VERIFY(client.session());
    peer.send("[ping]");
    QTRY_COMPARE(peer.received, QByteArray("[pong]"));
}

// The window may close the carrier as soon as it hears that a write has ended, before the log line
// that follows the state.
void TestCMathServer::receiverDeletesTheCarrier()
{
    Peer peer;
    auto* client = new CMathServerConnect(QStringLiteral("127.0.0.1"), nullptr);
    QVERIFY(accepted(*client, peer));
    QPointer<CMathServerConnect> watch(client);
    QStringList lines;
    connect(client, &CMathServerConnect::emitDebug, this, [&lines](const QString& text) { lines << text; });
    connect(client, &CMathServerConnect::emitMathThreadState, this, [client] { delete client; });
    QPointer<CMathServer> session = client->session();
    session->slotManageEepromState(CManageEeprom::Programmed);
    QVERIFY(watch.isNull());
    QVERIFY(session.isNull());
    QCOMPARE(lines, QStringList{});
}

// The unit's memory, read on the device thread, reaches the service as one record.
void TestCMathServer::unitReadGoesToTheService()
{
    const QByteArray stored = storedMemory(0x5A000000);
    VirtualProgrammer vp;
    vp.tarvex().setMemory(stored);
    CDeviceThread device;
    Peer peer;
    CMathServerConnect client(QStringLiteral("127.0.0.1"), &device);
    QVERIFY(accepted(client, peer));
    ScaledTime time(0.01); // the exchange's waits; the keep-alive watch already runs at full length
    Events events(client);

    client.requestUnitData();
    QTRY_COMPARE(peer.received, recordOf(stored));
    QCOMPARE(events.lines, QStringList{kExchanging});
}

// A record from the service is checked and its words are written into the unit as they came.
void TestCMathServer::serviceRecordIsWrittenToTheUnit()
{
    const QByteArray stored = storedMemory(0x00112233);
    VirtualProgrammer vp;
    vp.tarvex().setMemory(CVirtualTarvex::sampleMemory(int(stored.size())));
    QVERIFY(vp.tarvex().memory() != stored);
    CDeviceThread device;
    Peer peer;
    CMathServerConnect client(QStringLiteral("127.0.0.1"), &device);
    QVERIFY(accepted(client, peer));
    ScaledTime time(0.01);
    Events events(client);

    peer.send(recordOf(stored));
    const QStringList expected{"Updating data ... ", "state 5", "Completed ... "};
    QTRY_COMPARE(events.lines, expected);
    QCOMPARE(vp.tarvex().memory(), stored);
}

QTEST_GUILESS_MAIN(TestCMathServer)
#include "testCMathServer.moc"
