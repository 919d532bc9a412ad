// The page's requests through CJavaScriptBridge::setStatus. The bridge starts from its fresh document, with
// the programmer known or not, and with receivers that answer from inside its signals through its slots as
// the main window does, or with nothing connected. Every document it sends must be JSON the page can read.
//
// A request's "url" goes to the desktop's opener: here the opener is an empty program name, which QProcess
// refuses before anything is started, so the bridge's own road (refusal, clean-up) still runs.
//
// Input: one flag byte, then up to eight requests separated by NUL bytes (UTF-8). Flag bit 0: the programmer
// is known; bit 1: the main window's receivers are connected.
#include "CExternalBrowser.h"
#include "CJavaScriptBridge.h"
#include "FuzzSupport.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QProcess>

namespace {

void connectMainWindow(CJavaScriptBridge& bridge)
{
    CJavaScriptBridge* b = &bridge;
    QObject::connect(b, &CJavaScriptBridge::emitSetLang, b, &CJavaScriptBridge::slotIsLang);
    QObject::connect(b, &CJavaScriptBridge::emitSetBypassMode, b, &CJavaScriptBridge::slotIsBypassMode);
    QObject::connect(b, &CJavaScriptBridge::emitSetUnitPower, b, &CJavaScriptBridge::slotIsUnitPower);
    QObject::connect(b, &CJavaScriptBridge::emitSetAutomaticFlash, b, &CJavaScriptBridge::slotIsAutomaticFlash);
    QObject::connect(b, &CJavaScriptBridge::emitSetSelfUpdate, b, &CJavaScriptBridge::slotIsSelfUpdate);
    QObject::connect(b, &CJavaScriptBridge::emitSetOptions, b, &CJavaScriptBridge::slotIsOptions);
    QObject::connect(b, &CJavaScriptBridge::emitSetMD5, b, [b](const QString& md5, bool startFlash, const QString&) {
        b->slotIsMd5(md5);
        if (startFlash) {
            b->slotIsStatus(1);
            SJsonData progress;
            progress.event = 6;
            progress.progress = 40;
            b->slotIsJsonOut(progress);
        }
    });
    QObject::connect(b, &CJavaScriptBridge::emitIsJsonIn, b, [b](const SJsonData& request) {
        if (request.request == 7) {
            b->slotIsOptions(QStringLiteral("1, 0, 1, 1, "));
        } else if (request.request == 10) {
            SJsonData answer = request;
            answer.md5 = QStringLiteral("0123456789abcdef0123456789abcdef");
            answer.progress = 100;
            b->slotIsJsonOut(answer);
            b->slotIsDataConfigStatus(request.configStatus);
            SJsonData error;
            error.event = 12;
            error.errorCode = 500;
            error.errorSubcode = request.configStatus;
            b->slotIsJsonOut(error);
        }
    });
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::makeCoreApplication();
    CExternalBrowser::setProgram(QString());
    // The opener must be refused before a process exists, or every request with a web address would start one.
    QProcess probe;
    probe.start(CExternalBrowser::program(), {QStringLiteral("https://example.org/")});
    FUZZ_CHECK(probe.state() == QProcess::NotRunning && probe.error() == QProcess::FailedToStart,
               QStringLiteral("an empty program name was started"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t flags = data[0];
    const QList<QByteArray> requests =
        QByteArray(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1)).split('\0').mid(0, 8);

    {
        CJavaScriptBridge bridge;
        QString request;
        int documents = 0;
        QObject::connect(&bridge, &CJavaScriptBridge::isStatus, &bridge, [&](const QString& json) {
            ++documents;
            QJsonParseError error;
            const QJsonDocument document = QJsonDocument::fromJson(json.toUtf8(), &error);
            FUZZ_CHECK(error.error == QJsonParseError::NoError && document.isObject(),
                       QStringLiteral("request:\n%1\nsent (%2):\n%3").arg(request, error.errorString(), json));
        });
        if (flags & 1) {
            bridge.slotIsUsbPlugged(1);
            bridge.setProgrammerSerial(QStringLiteral("0123456789ABCDEF"));
        }
        if (flags & 2)
            connectMainWindow(bridge);

        for (const QByteArray& bytes : requests) {
            request = QString::fromUtf8(bytes);
            bridge.setStatus(request);
        }
        bridge.getStatus();
        FUZZ_CHECK(documents >= 1, request);
        FUZZ_CHECK(QJsonDocument::fromJson(bridge.statusText().toUtf8()).isObject(), request);
    }
    // The refused openers go with deleteLater.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
