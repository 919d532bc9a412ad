/*
 * Hands each parsed request, with a responder built for its socket, to the one handler given at
 * construction.
 */
#include "CHttpListener.h"

#include <QHttpServerResponder>

CHttpListener::CHttpListener(Handler handler, QObject* parent)
    : QAbstractHttpServer(parent), m_handler(std::move(handler))
{
}

bool CHttpListener::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket)
{
    // The responder is moved into the handler, which then owns the answer and may write it later,
    // from a timer.
    m_handler(request, makeResponder(request, socket));
    return true;
}

void CHttpListener::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket)
{
    // Never reached: handleRequest() takes every request.
    makeResponder(request, socket).write(QHttpServerResponder::StatusCode::NotFound);
}
