#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>

#include <memory>
#include <vector>

class CHttpListener;
class QHttpServerRequest;
class QHttpServerResponder;

// The reference update server: HTTPS on 127.0.0.1 only, serving the files of a data folder and answering
// the login, the programming report and the EEPROM backup the way the maker's server does. The page the
// program shows (index.html, app.js, app.css, noconnect/index.html) is compiled in and served at "/" unless
// the data folder holds a file of the same name. Tests run it on their own thread and event loop; it
// records every request and can be told to misbehave.
class CUpdateServer : public QObject
{
    Q_OBJECT

public:
    struct Options
    {
        QString dataFolder;
        QString certificateFile;
        QString keyFile;
        quint16 port = 0; // 0: any free port
    };

    enum class Fault
    {
        None,
        StallWithoutData, // take the request and never answer while the fault stays
        DelayFirstByte,   // the status line and headers at once, the body after the delay
        CloseMidBody,     // announce the whole body, send half of it, then close the connection
        Error500,
        Error500WithoutBody, // a 500 answer with no body at all: the client sees no data before the error
        Redirect, // 302 to the address given
        Trickle,  // the status line and headers at once, then one byte of the body every delayMs
        HugeBody, // 200 with a body of bodySize filler bytes, its length announced, written as the client takes it
        HugeBodyUnannounced, // as HugeBody without a Content-Length: the body ends when the connection closes
    };

    struct Seen
    {
        QByteArray method;
        QString path;  // decoded, without the leading '/'
        QString query; // as sent, percent-encoding kept
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers;

        // The value of a header (names compare without regard to case); empty when it was not sent.
        QByteArray header(const QByteArray& name) const;
    };

    // The one account the server knows.
    static constexpr const char* AccountEmail = "tech@example.org";
    static constexpr const char* AccountPassword = "tarvex";

    explicit CUpdateServer(QObject* parent = nullptr);
    ~CUpdateServer() override;

    bool start(const Options& options);
    // Closes every connection; a stalled request is dropped unanswered.
    void stop();
    bool isListening() const;
    quint16 port() const { return m_port; }
    QUrl baseUrl() const; // "https://127.0.0.1:<port>/"
    QString errorText() const { return m_error; }

    // Misbehaves on the next `times` requests (-1: all of them) whose path (without the leading '/') is
    // `path`, or on any request when `path` is empty. A later fault for the same path comes after it.
    // `bodySize` is the length of a HugeBody answer.
    void setFault(const QString& path, Fault fault, int delayMs = 0, const QString& redirectTo = QString(),
                  int times = -1, qint64 bodySize = 0);
    // Ends every fault; the requests stalled so far get their answers now.
    void clearFaults();

    QList<Seen> requests() const { return m_requests; }
    void clearRequests() { m_requests.clear(); }

    // The EEPROM backup kept for a serial (upper- or lower-case alike), as a POST left it.
    // The EEPROM records the server keeps, one per serial: at most MaxEepromRecords of at most MaxEepromBytes
    // each, the oldest forgotten first, so that posts cannot fill the server's memory.
    static constexpr int MaxEepromRecords = 128;
    static constexpr int MaxEepromBytes = 256 * 1024;
    QByteArray storedEeprom(const QString& serial) const;
    void setStoredEeprom(const QString& serial, const QByteArray& text);

signals:
    // After the request was added to requests(), before it is answered.
    void requestSeen();

private:
    struct FaultRule
    {
        QString path;
        Fault fault = Fault::None;
        int delayMs = 0;
        QString redirectTo;
        int remaining = -1;
        qint64 bodySize = 0;
    };
    struct Reply;
    struct Pending;

    void onRequest(const QHttpServerRequest& request, QHttpServerResponder&& responder);
    Reply answer(const Seen& request);
    Reply serveFile(const QString& path) const;
    Reply login(const QByteArray& body) const;
    Reply eeprom(const Seen& request, const QString& serial);
    FaultRule takeFault(const QString& path);
    void deliver(const std::shared_ptr<Pending>& pending, const FaultRule& rule);
    void trickle(const std::shared_ptr<Pending>& pending, int periodMs);
    void pour(const std::shared_ptr<Pending>& pending, qint64 size, bool announced);

    CHttpListener* m_http = nullptr;
    QString m_dataFolder;
    quint16 m_port = 0;
    QString m_error;
    QList<FaultRule> m_faults;
    QList<Seen> m_requests;
    QHash<QString, QByteArray> m_eeprom;
    QList<QString> m_eepromOrder; // serials, oldest record first
    std::vector<std::shared_ptr<Pending>> m_stalled;
};
