/*
 * Sends the server's requests one at a time through a single HTTP client. The client's own request
 * kind counts as the busy state: sendNow() sets it, and answered() clears it. A request that
 * cannot go at once waits in a list; a single-shot timer runs sendNext() until the list is empty.
 * The client's completion, error and progress must be routed to answered(), failedWith() and
 * progressed(), which pass them on to the handlers of the request under way.
 */
#include "CServerRequests.h"

#include "CMyHttp.h"
#include "Timing.h"

#include <QTimer>

CServerRequests::CServerRequests(CMyHttp* http, QObject* parent)
    : QObject(parent)
    , m_http(http)
    , m_retry(new QTimer(this))
{
    m_retry->setSingleShot(true);
    m_retry->setInterval(Timing::ms(Timing::Interval::RequestRetry));
    connect(m_retry, &QTimer::timeout, this, &CServerRequests::sendNext);
}

bool CServerRequests::busy() const
{
    // This reads the client rather than m_current, so a request someone else started through the
    // client also counts as busy.
    return m_http->getHttpGetVar() != CMyHttp::None;
}

bool CServerRequests::waiting(const QString& key) const
{
    for (const Request& r : m_waiting) {
        if (r.key == key)
            return true;
    }
    return false;
}

void CServerRequests::send(Request request)
{
    // It goes at once only when nothing waits, so a new request cannot pass one already in the
    // list.
    if (!busy() && m_waiting.isEmpty()) {
        sendNow(std::move(request));
        return;
    }
    // In the order asked; one waiting request of a key, the latest.
    bool placed = false;
    if (!request.key.isEmpty()) {
        for (Request& r : m_waiting) {
            if (r.key == request.key) {
                // The later request takes the earlier one's place in the list. Example: waiting
                // [A, B(k)], send B'(k), result [A, B'].
                r = request;
                placed = true;
                break;
            }
        }
    }
    if (!placed)
        m_waiting.append(std::move(request));
    m_retry->start();
}

void CServerRequests::sendNext()
{
    if (m_waiting.isEmpty())
        return;
    // Still answering: try again after another interval.
    if (busy()) {
        m_retry->start();
        return;
    }
    sendNow(m_waiting.takeFirst());
    if (!m_waiting.isEmpty())
        m_retry->start();
}

void CServerRequests::sendNow(Request request)
{
    if (request.onSend) {
        request.kind = request.onSend(request.path);
        // A dropped request leaves the client's kind untouched. The timer is restarted so the
        // requests behind it still go.
        if (request.kind == CMyHttp::None) {
            if (!m_waiting.isEmpty())
                m_retry->start();
            return;
        }
    }
    // Set before the request starts, so busy() is true from here until the answer.
    m_http->setHttpGetVar(request.kind);
    const QString path = request.path;
    const SInternetConnection c = m_connection;
    m_current = std::move(request);
    // Only a manual proxy passes host and port; its user and password go only when it asks for
    // authentication.
    if (c.type == SInternetConnection::ManualProxy) {
        m_http->httpRequestWithProxy(path, c.type, c.host, c.port, c.authentication ? c.user : QString(),
                                     c.authentication ? c.password : QString(), c.socks5);
    } else {
        m_http->httpRequest(path, c.type);
    }
}

void CServerRequests::answered(const QString& text)
{
    // An answer after the client was set free by someone else is nobody's.
    const int kind = m_http->getHttpGetVar();
    std::optional<Request> answered;
    // m_current is emptied before the handler runs. If a request reaches sendNow() from inside the
    // handler, it becomes m_current and keeps the client busy.
    answered.swap(m_current);
    if (kind != CMyHttp::None && answered && answered->done)
        answered->done(kind, text);
    // The client is free, unless the answer's handler sent the next request already.
    if (!m_current)
        m_http->setHttpGetVar(CMyHttp::None);
}

void CServerRequests::failedWith(int code, int subcode, const QString& text)
{
    // A code of zero or less is ignored, and the request under way stays current.
    if (code <= 0)
        return;
    std::optional<Request> failedRequest;
    failedRequest.swap(m_current);
    emit failed(code, subcode, text);
    if (failedRequest && failedRequest->failed)
        failedRequest->failed(failedRequest->kind, code, subcode, text);
}

void CServerRequests::progressed(qint64 received, qint64 total)
{
    // The handler gets the client's kind, so an ".eeprom" request can tell an upload from a fetch.
    if (m_current && m_current->progress)
        m_current->progress(m_http->getHttpGetVar(), received, total);
}
