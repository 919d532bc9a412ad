#include "CJavaScriptBridge.h"

#include "CExternalBrowser.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QUrl>

#include <json/json.h>

// The page's start, for whoever times it (QT_LOGGING_RULES="tarvex.page.info=true"); quiet otherwise.
Q_LOGGING_CATEGORY(lcPage, "tarvex.page", QtWarningMsg)

namespace {

const Json::Value& member(const Json::Value& value, const char* key)
{
    return value.isObject() ? value[key] : Json::Value::nullSingleton();
}

// The text of a request value where the document holds a string. The page sends strings; numbers and booleans are
// taken as decimal text (booleans as 1 and 0, since every such field is a decimal number), and objects, arrays and
// null count as not given.
bool requestText(const Json::Value& value, std::string& text)
{
    switch (value.type()) {
    case Json::stringValue:
        text = value.asString();
        return true;
    case Json::intValue:
    case Json::uintValue:
    case Json::realValue:
        if (value.isInt64())
            text = std::to_string(value.asInt64());
        else if (value.isUInt64())
            text = std::to_string(value.asUInt64());
        else
            text = value.asString();
        return true;
    case Json::booleanValue:
        text = value.asBool() ? "1" : "0";
        return true;
    default:
        return false;
    }
}

// A document member as text. The one number that can stand where text is kept (error.code after a failed
// configuration transfer) reads as empty; asString() would throw on an object.
std::string textOf(const Json::Value& value)
{
    return value.isString() ? value.asString() : std::string();
}

int toInt(const std::string& text)
{
    return QString::fromStdString(text).trimmed().toInt();
}

int languageCode(const std::string& language)
{
    static const char* const names[] = {"en", "fr", "ru", "zh"};
    for (int i = 0; i < 4; ++i) {
        if (language == names[i])
            return i + 1;
    }
    return 0;
}

} // namespace

CJavaScriptBridge::CJavaScriptBridge(QObject* parent)
    : QObject(parent), m_status(std::make_unique<Json::Value>(Json::objectValue)),
      m_request(std::make_unique<Json::Value>())
{
    (*m_status)["language"] = "";
    resetStatus();
}

CJavaScriptBridge::~CJavaScriptBridge() = default;

void CJavaScriptBridge::setPlatformName(const QString& platform)
{
    m_platformName = platform;
}

void CJavaScriptBridge::setProgrammerSerial(const QString& serial)
{
    Json::Value& status = *m_status;
    m_programmerSerial = serial;
    status["tarvex"]["serial"] = serial.toStdString();
    status["tarvex"]["useragent"] = QStringLiteral("Tarvex/%1 (%2) %3")
                                        .arg(QCoreApplication::applicationVersion(), m_platformName, serial)
                                        .toStdString();
    if (status["usb"] == Json::Value(1))
        m_programmerUnknown = false;
}

QString CJavaScriptBridge::statusText() const
{
    Json::StyledWriter writer;
    return QString::fromStdString(writer.write(*m_status));
}

const Json::Value& CJavaScriptBridge::document() const
{
    return *m_status;
}

bool CJavaScriptBridge::pageServed() const
{
    return !m_callerCheck || m_callerCheck();
}

bool CJavaScriptBridge::callerAllowed(const char* call)
{
    if (pageServed())
        return true;
    emit emitDebug(QStringLiteral("%1 ignored: the page shown is not the update server's").arg(QLatin1String(call)));
    return false;
}

void CJavaScriptBridge::getStatus()
{
    if (!callerAllowed("getStatus"))
        return;
    // The page has its bridge and asks for the first time: it is ready (start-up is timed to this line).
    if (!m_statusAsked) {
        m_statusAsked = true;
        qCInfo(lcPage, "the page asked for its status: ready");
    }
    send();
}

void CJavaScriptBridge::setStatus(const QString& json)
{
    if (!callerAllowed("setStatus"))
        return;
    // A request the main window carries out is answered when its answer comes back through a slot.
    if (dispatch(json) && !m_replyPending)
        send();
}

void CJavaScriptBridge::openURL(const QString& link)
{
    if (!callerAllowed("openURL"))
        return;
    openOutside(link);
}

void CJavaScriptBridge::openOutside(const QString& link)
{
    // The desktop's opener picks the browser; anything but an http(s) address is refused there and starts nothing.
    QProcess* process = CExternalBrowser::open(QUrl(link), this);
    if (!process) {
        emit emitDebug(QStringLiteral("Not opened in the browser (http and https addresses only): %1").arg(link));
        return;
    }
    connect(process, &QProcess::errorOccurred, this, &CJavaScriptBridge::slotProcessError);
    connect(process, &QProcess::finished, this, &CJavaScriptBridge::slotProcessFinished);
    // A start that failed before the connections existed would otherwise keep the object until the bridge goes.
    if (process->state() == QProcess::NotRunning)
        dropProcess(process);
}

void CJavaScriptBridge::slotIsStatus(int status)
{
    (*m_status)["device"]["firmware"]["update"]["status"] = std::to_string(status);
    send();
}

void CJavaScriptBridge::slotIsOptions(const QString& text)
{
    (*m_status)["device"]["options"]["data"] = text.toStdString();
    send();
}

void CJavaScriptBridge::slotIsDataConfig(const QString& text)
{
    (*m_status)["device"]["data"] = text.toStdString();
    send();
}

void CJavaScriptBridge::slotIsDataConfigStatus(int status)
{
    Json::Value& doc = *m_status;
    if (status == 3 || status == 4)
        status = 3;
    const bool failed = status == 1 || status == 2 || status == 5;
    // The transfer's own status is the error code, and the page gets it as a number.
    if (failed)
        doc["error"]["code"] = status;
    doc["device"]["config"]["update"]["status"] = std::to_string(status);
    send();
    // An error goes out in one document only.
    if (failed) {
        doc["error"]["code"] = "";
        doc["error"]["subcode"] = "";
    }
}

void CJavaScriptBridge::slotIsDataConfigProgress(int progress)
{
    (*m_status)["device"]["config"]["update"]["progress"] = std::to_string(progress);
    send();
}

void CJavaScriptBridge::slotIsLang(int language)
{
    static const char* const names[] = {"en", "fr", "ru", "zh"};
    if (language >= 1 && language <= 4)
        (*m_status)["language"] = names[language - 1];
    // While a request is dispatched the answer goes out with its reply.
    if (!m_dispatching)
        send();
}

void CJavaScriptBridge::slotIsBootEnable(int value)
{
    (*m_status)["selfupdate"] = std::to_string(value);
    send();
}

void CJavaScriptBridge::slotIsUsbPlugged(int value)
{
    (*m_status)["usb"] = value;
    if (value == 0) {
        m_programmerUnknown = true;
        m_programmerSerial.clear();
        resetStatus();
        send();
    }
    if (!m_programmerSerial.isEmpty())
        m_programmerUnknown = false;
    if (!m_programmerUnknown)
        send();
}

void CJavaScriptBridge::slotIsFirmwareVersion(const QString& version)
{
    (*m_status)["device"]["firmware"]["version"] = version.toStdString();
    if (!m_programmerUnknown)
        send();
}

void CJavaScriptBridge::slotIsBypassMode(int mode)
{
    m_bypassMode = mode != 0;
    (*m_status)["specialunit"] = std::to_string(mode);
    if (!m_programmerUnknown)
        send();
}

void CJavaScriptBridge::slotIsSelfUpdate(int value)
{
    (*m_status)["selfupdate"] = std::to_string(value);
    if (!m_programmerUnknown)
        send();
}

void CJavaScriptBridge::slotIsUnitPower(int value)
{
    (*m_status)["unitpower"] = std::to_string(value);
    if (!m_programmerUnknown)
        send();
}

void CJavaScriptBridge::slotIsAutomaticFlash(int value)
{
    (*m_status)["automaticflash"] = std::to_string(value);
    if (!m_programmerUnknown)
        send();
}

void CJavaScriptBridge::slotIsJsonOut(const SJsonData& data)
{
    Json::Value& doc = *m_status;
    Json::Value& error = doc["error"];
    bool sendMarked = false;
    bool clearError = false;
    switch (data.event) {
    case 6:
        doc["device"]["firmware"]["update"]["progress"] = std::to_string(data.progress);
        sendMarked = true;
        break;
    case 10:
        doc["device"]["config"]["update"]["progress"] = std::to_string(data.progress);
        sendMarked = true;
        break;
    case 11:
        doc["tarvex"]["fwversion"] = data.firmwareVersion.toStdString();
        sendMarked = !m_programmerUnknown;
        break;
    case 12:
        error["code"] = std::to_string(data.errorCode);
        if (data.errorCode == 500)
            error["subcode"] = std::to_string(data.errorSubcode);
        if (data.errorCode == 22)
            error["retries"] = std::to_string(data.retries);
        clearError = true;
        sendMarked = !m_programmerUnknown;
        break;
    default:
        break;
    }

    const bool configAnswer =
        data.request == 10 && (data.configStatus == 1 || data.configStatus == 2 || data.configStatus == 3);
    if (configAnswer) {
        Json::Value& config = doc["device"]["config"];
        config["md5"] = data.md5.toStdString();
        if (data.configStatus == 2)
            config["update"]["progress"] = std::to_string(data.progress);
    }
    if (configAnswer || sendMarked)
        send();

    // An error goes out in one document only (or in none while the programmer is unknown).
    if (clearError) {
        error["code"] = "";
        error["subcode"] = "";
        error["retries"] = "";
    }
}

void CJavaScriptBridge::slotExeFrontEndInfo(const SExeFrontEndInfo* info)
{
    if (!info)
        return;
    Json::Value& doc = *m_status;
    if (info->code & SExeFrontEndInfo::VersionValid)
        doc["device"]["firmware"]["version"] = info->version.toStdString();
    if (info->code & SExeFrontEndInfo::SerialValid) {
        doc["device"]["serial"] = info->serial.toStdString();
        // No serial means no unit: nothing else about it holds either.
        if (info->serial.isEmpty())
            resetDevice();
    }
    if (info->code & SExeFrontEndInfo::SignatureValid)
        doc["tarvex"]["signature"] = info->signature.toStdString();
    if (!m_programmerUnknown)
        send();
}

void CJavaScriptBridge::slotIsProtocol(int) {}

void CJavaScriptBridge::slotIsMd5(const QString&) {}

void CJavaScriptBridge::slotIsBadVersion(int) {}

void CJavaScriptBridge::slotProcessError(QProcess::ProcessError)
{
    auto* process = qobject_cast<QProcess*>(sender());
    if (process)
        emit emitDebug(QStringLiteral("The browser could not be run: %1").arg(process->errorString()));
    dropProcess(process);
}

void CJavaScriptBridge::slotProcessFinished(int, QProcess::ExitStatus)
{
    dropProcess(qobject_cast<QProcess*>(sender()));
}

bool CJavaScriptBridge::dispatch(const QString& json)
{
    m_dispatching = true;
    bool respond = true;
    emit emitDebug(json);

    // A text that is not valid JSON is not reported: whatever the reader filled in is acted on, and the page gets
    // the document back as usual.
    *m_request = Json::Value();
    Json::Reader reader;
    reader.parse(json.toStdString(), *m_request, true);
    // A copy: the main window may answer from inside the signals below and the next request must not change it.
    const Json::Value request = *m_request;
    Json::Value& doc = *m_status;
    std::string text;

    // Fixed order. Except for "url", a value equal to the document's is ignored.
    if (requestText(member(request, "url"), text))
        openOutside(QString::fromStdString(text));

    // The main window answers through slotIsLang, which leaves the sending to this request's reply.
    if (requestText(member(request, "language"), text) && text != textOf(doc["language"])) {
        doc["language"] = text;
        emit emitSetLang(languageCode(text));
    }

    // Asked again while the main window has not yet confirmed a mode is asked for again.
    if (requestText(member(request, "specialunit"), text)) {
        const int mode = toInt(text);
        if (text != textOf(doc["specialunit"]) || (mode != 0) != m_bypassMode) {
            respond = false;
            doc["specialunit"] = text;
            emit emitSetBypassMode(mode);
        }
    }

    if (requestText(member(request, "unitpower"), text) && text != textOf(doc["unitpower"])) {
        respond = false;
        doc["unitpower"] = text;
        emit emitSetUnitPower(toInt(text));
    }

    if (requestText(member(request, "selfupdate"), text) && text != textOf(doc["selfupdate"])) {
        doc["selfupdate"] = text;
        emit emitSetSelfUpdate(toInt(text));
    }

    if (requestText(member(request, "automaticflash"), text) && text != textOf(doc["automaticflash"])) {
        respond = false;
        doc["automaticflash"] = text;
        emit emitSetAutomaticFlash(toInt(text));
    }

    if (requestText(member(request, "domain"), text) && text != textOf(doc["domain"])) {
        respond = false;
        doc["domain"] = text;
        emit emitSetDomain(QString::fromStdString(text));
    }

    bool errorCopied = false;
    const Json::Value& device = member(request, "device");
    if (json.contains(QLatin1String("device")) && device.isObject() && !device.empty()) {
        // Member order is jsoncpp's: sorted by name.
        for (const std::string& name : device.getMemberNames()) {
            const Json::Value& part = device[name];
            if (name == "firmware") {
                dispatchFirmware(part);
            } else if (name == "config") {
                dispatchConfig(part);
            } else if (name == "options") {
                dispatchOptions(part, respond);
            } else if (name == "error") {
                copyRequestError(request);
                errorCopied = true;
            }
        }
    }
    // A top-level "error" without "device.error" is taken as well.
    if (!errorCopied)
        copyRequestError(request);

    m_dispatching = false;
    return respond;
}

void CJavaScriptBridge::dispatchFirmware(const Json::Value& firmware)
{
    if (!firmware.isObject())
        return;
    Json::Value& stored = (*m_status)["device"]["firmware"];
    bool versionGiven = false;
    bool md5Given = false;
    int flashStatus = 0;
    std::string text;
    for (const std::string& name : firmware.getMemberNames()) {
        const Json::Value& value = firmware[name];
        if (name == "version") {
            if (requestText(value, text)) {
                versionGiven = true;
                if (text != textOf(stored["version"]))
                    stored["version"] = text;
            }
        } else if (name == "update" && value.isObject()) {
            for (const std::string& updateName : value.getMemberNames()) {
                const Json::Value& item = value[updateName];
                if (updateName == "md5") {
                    if (requestText(item, text)) {
                        md5Given = true;
                        if (text != textOf(stored["update"]["md5"]))
                            stored["update"]["md5"] = text;
                    } else if (item.isObject() && !item.empty()) {
                        // Counts as an MD5 given, but there is no text to keep.
                        md5Given = true;
                    }
                } else if (updateName == "status" && requestText(item, text)) {
                    stored["update"]["status"] = text;
                    flashStatus = toInt(text);
                }
            }
        }
    }

    // Hands the firmware to use to the main window; a status of 1 or more starts flashing at once.
    if (flashStatus >= 1 || (versionGiven && md5Given)) {
        stored["update"]["progress"] = "0";
        emit emitSetMD5(QString::fromStdString(textOf(stored["update"]["md5"])), flashStatus != 0,
                        QString::fromStdString(textOf(stored["version"])));
    }
}

void CJavaScriptBridge::dispatchConfig(const Json::Value& config)
{
    if (!config.isObject())
        return;
    std::string text;
    for (const std::string& name : config.getMemberNames()) {
        const Json::Value& value = config[name];
        Json::Value& stored = (*m_status)["device"]["config"];
        if (name == "data" || name == "md5") {
            if (requestText(value, text) && text != textOf(stored[name]))
                stored[name] = text;
        } else if (name == "update" && value.isObject()) {
            // The status may come as a number or as text; both are compared as decimal text, so the same status
            // is forwarded once.
            if (!requestText(value["status"], text))
                continue;
            stored["update"]["progress"] = "0";
            if (text == textOf(stored["update"]["status"]))
                continue;
            stored["update"]["status"] = text;
            stored["update"]["progress"] = "0";
            SJsonData data;
            data.request = 10;
            data.configStatus = toInt(text);
            m_replyPending = true;
            emit emitIsJsonIn(data);
        }
    }
}

void CJavaScriptBridge::dispatchOptions(const Json::Value& options, bool& respond)
{
    if (!options.isObject())
        return;
    std::string text;
    for (const std::string& name : options.getMemberNames()) {
        const Json::Value& value = options[name];
        Json::Value& stored = (*m_status)["device"]["options"];
        Json::Value& errorCode = (*m_status)["error"]["code"];
        if (name == "data") {
            if (!requestText(value, text))
                continue;
            // Options cannot be changed before the unit's own option data is known.
            if (textOf(stored["data"]).empty()) {
                errorCode = "90";
                continue;
            }
            if (textOf(errorCode) == "90")
                errorCode = "";
            if (text != textOf(stored["data"])) {
                respond = false;
                stored["data"] = text;
                emit emitSetOptions(QString::fromStdString(text));
            }
        } else if (name == "status") {
            // Unlike the configuration status, the same options status is forwarded every time.
            if (requestText(value, text))
                forwardOptionsStatus(stored, text);
        } else if (name == "update" && value.isObject()) {
            if (requestText(value["status"], text))
                forwardOptionsStatus(stored["update"], text);
        }
    }
}

void CJavaScriptBridge::forwardOptionsStatus(Json::Value& target, const std::string& status)
{
    target["progress"] = "0";
    target["status"] = status;
    SJsonData data;
    data.request = 7;
    data.optionsStatus = toInt(status);
    m_replyPending = true;
    emit emitIsJsonIn(data);
}

void CJavaScriptBridge::copyRequestError(const Json::Value& request)
{
    // Whether the page sends "error.code" at the top level or inside "device" is not settled, so either is taken;
    // the top-level one wins when both are there.
    std::string code;
    if (!requestText(member(member(request, "error"), "code"), code) &&
        !requestText(member(member(member(request, "device"), "error"), "code"), code))
        return;
    Json::Value& errorCode = (*m_status)["error"]["code"];
    if (code != textOf(errorCode))
        errorCode = code;
}

void CJavaScriptBridge::resetStatus()
{
    Json::Value& doc = *m_status;
    doc["usb"] = 0;
    doc["url"] = "";
    Json::Value& tarvex = doc["tarvex"];
    tarvex["serial"] = "";
    tarvex["fwversion"] = "";
    tarvex["useragent"] = "";
    tarvex["signature"] = "";
    doc["specialunit"] = "0";
    doc["unitpower"] = "0";
    doc["automaticflash"] = "0";
    // A self-update under way outlives the programmer.
    if (textOf(doc["selfupdate"]) != "1")
        doc["selfupdate"] = "0";
    resetDevice();
}

void CJavaScriptBridge::resetDevice()
{
    Json::Value& doc = *m_status;
    Json::Value& device = doc["device"];
    device["serial"] = "";
    Json::Value& firmware = device["firmware"];
    firmware["version"] = "";
    firmware["internal"] = "";
    firmware["public"] = "";
    firmware["update"]["status"] = "0";
    firmware["update"]["progress"] = "0";
    firmware["update"]["md5"] = "";
    Json::Value& config = device["config"];
    config["update"]["status"] = "0";
    config["update"]["progress"] = "0";
    config["md5"] = "";
    device["data"] = "0";
    Json::Value& options = device["options"];
    options["data"] = "";
    options["status"] = "0";
    options["update"]["status"] = "0";
    doc["code"] = 0;
    doc["error"]["code"] = "";
    doc["error"]["subcode"] = "";
    doc["domain"] = "";
}

void CJavaScriptBridge::send()
{
    m_replyPending = false;
    // The document (serials, signature, the unit's records) goes to the update server's page only.
    if (!pageServed())
        return;
    const QString text = statusText();
    emit isStatus(text);
    QString line = text;
    line.remove(QLatin1Char('\n'));
    line.remove(QLatin1Char('\r'));
    emit emitDebug(line);
}

void CJavaScriptBridge::dropProcess(QProcess* process)
{
    if (!process)
        return;
    disconnect(process, nullptr, this, nullptr);
    process->deleteLater();
}
