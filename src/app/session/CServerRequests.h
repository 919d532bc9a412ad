#pragma once

#include "SInternetConnection.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class CMyHttp;
class QTimer;

// The update server's requests, one at a time through the HTTP client (whose answers, failures and progress
// reach answered(), failedWith() and progressed()): each request carries what is done with
// its answer, its failure and its progress. A request asked for while the client answers another waits its turn
// (looked at every half second); requests that wait under the same key are one, the later taking the earlier's
// place.
class CServerRequests : public QObject
{
    Q_OBJECT

public:
    struct Request
    {
        int kind = 0;                    // a CMyHttp::Kind
        // When set, run as the request goes: it gives the kind and may change the path; no kind (0) drops the
        // request.
        std::function<int(QString& path)> onSend;
        QString path;                    // below the server's address, or a whole address for a download
        QString key;                     // waiting requests with the same (non-empty) key are one
        std::function<void(int kind, const QString& text)> done;
        std::function<void(int kind, int code, int subcode, const QString& text)> failed;
        std::function<void(int kind, qint64 received, qint64 total)> progress;
    };

    explicit CServerRequests(CMyHttp* http, QObject* parent = nullptr);

    // The proxy every request goes through.
    void setConnection(const SInternetConnection& connection) { m_connection = connection; }

    // Sends at once when the client is idle and nothing waits; otherwise the request waits its turn.
    void send(Request request);
    // The client answers a request (whoever sent it).
    bool busy() const;
    // The kind of the request under way, or 0.
    int sentKind() const { return m_current ? m_current->kind : 0; }
    // A request of this key waits its turn.
    bool waiting(const QString& key) const;

    // What the HTTP client says of the request under way: its answer, its failure, its progress.
    void answered(const QString& text);
    void failedWith(int code, int subcode, const QString& text);
    void progressed(qint64 received, qint64 total);

signals:
    // Every failure of a request under way, before the request's own handler hears it.
    void failed(int code, int subcode, const QString& text);
    void log(const QString& text);

private:
    void sendNow(Request request);
    void sendNext();

    CMyHttp* m_http;
    SInternetConnection m_connection;
    std::optional<Request> m_current;
    QList<Request> m_waiting;
    QTimer* m_retry;
};
