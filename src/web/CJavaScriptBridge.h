#pragma once

#include "SExeFrontEndInfo.h"
#include "SJsonData.h"

#include <QObject>
#include <QProcess>
#include <QString>

#include <functional>
#include <memory>
#include <string>

namespace Json {
class Value;
}

// The object the page's scripts see as "qtObj". The page reads the whole status document, asks for changes by
// sending the keys it wants changed, and gets the whole document again after each change. Changes the main window
// must carry out go out as signals; its answers come back through the slots and are written into the document.
//
// jsoncpp stays out of this header: the web view and the main window include it without jsoncpp's include path.
class CJavaScriptBridge : public QObject
{
    Q_OBJECT

public:
    explicit CJavaScriptBridge(QObject* parent = nullptr);
    ~CJavaScriptBridge() override;

    // Fills "%2" of the user agent.
    void setPlatformName(const QString& platform);
    // Stores the programmer's serial and the user agent built from it; sends nothing.
    void setProgrammerSerial(const QString& serial);
    // Whether the page now shown may use the bridge (the update server's own); every call of the page is
    // checked with it, and no document goes to a page that fails it. Without one, every page may.
    void setCallerCheck(std::function<bool()> check) { m_callerCheck = std::move(check); }
    // Opens an http(s) address in the desktop browser: the program's own request, not the page's.
    void openOutside(const QString& link);

    // The document as the page gets it (styled JSON).
    QString statusText() const;
    const Json::Value& document() const;

public slots:
    // The page's calls.
    void getStatus();
    void setStatus(const QString& json);
    void openURL(const QString& link);

    // The main window's answers.
    void slotIsStatus(int status);
    void slotIsOptions(const QString& text);
    void slotIsDataConfig(const QString& text);
    void slotIsDataConfigStatus(int status);
    void slotIsDataConfigProgress(int progress);
    void slotIsLang(int language);
    void slotIsBootEnable(int value);
    void slotIsUsbPlugged(int value);
    void slotIsFirmwareVersion(const QString& version);
    void slotIsBypassMode(int mode);
    void slotIsSelfUpdate(int value);
    void slotIsUnitPower(int value);
    void slotIsAutomaticFlash(int value);
    void slotIsJsonOut(const SJsonData& data);
    void slotExeFrontEndInfo(const SExeFrontEndInfo* info);
    void slotIsProtocol(int protocol);
    void slotIsMd5(const QString& md5);
    void slotIsBadVersion(int version);

signals:
    // To the page (isStatus), then to the main window; the declaration order is part of the published object.
    void isStatus(const QString& json);
    void emitSetLang(int language);
    void emitSetMD5(const QString& md5, bool startFlash, const QString& version);
    void emitSetOptions(const QString& options);
    void emitSetBypassMode(int mode);
    void emitSetSelfUpdate(int value);
    void emitIsJsonIn(const SJsonData& data);
    void emitSetUnitPower(int value);
    void emitSetAutomaticFlash(int value);
    void emitDebug(const QString& text);
    void emitSetDomain(const QString& domain);

private slots:
    void slotProcessError(QProcess::ProcessError error);
    void slotProcessFinished(int exitCode, QProcess::ExitStatus exitStatus);

private:
    // Whether the page now shown is one the bridge serves; callerAllowed also says so in the log.
    bool pageServed() const;
    bool callerAllowed(const char* call);
    bool dispatch(const QString& json);
    void dispatchFirmware(const Json::Value& firmware);
    void dispatchConfig(const Json::Value& config);
    void dispatchOptions(const Json::Value& options, bool& respond);
    void copyRequestError(const Json::Value& request);
    void forwardOptionsStatus(Json::Value& target, const std::string& status);

    void resetStatus();
    void resetDevice();
    void send();
    void dropProcess(QProcess* process);

    std::unique_ptr<Json::Value> m_status;
    std::unique_ptr<Json::Value> m_request;
    QString m_programmerSerial;
    QString m_platformName;
    bool m_dispatching = false;
    bool m_programmerUnknown = true;
    bool m_replyPending = false;
    bool m_statusAsked = false; // the page asked for its status once: it is ready
    bool m_bypassMode = false;
    std::function<bool()> m_callerCheck;
};
