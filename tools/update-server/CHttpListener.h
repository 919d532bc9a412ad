#pragma once

#include <QAbstractHttpServer>

#include <functional>

class QHttpServerRequest;
class QHttpServerResponder;

// Hands every parsed request, with its responder, to one function. The update server decides on the raw
// path itself (Qt's router splits and decodes paths its own way, and would hide what a client really sent).
class CHttpListener : public QAbstractHttpServer
{
    Q_OBJECT

public:
    using Handler = std::function<void(const QHttpServerRequest&, QHttpServerResponder&&)>;

    explicit CHttpListener(Handler handler, QObject* parent = nullptr);

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    Handler m_handler;
};
