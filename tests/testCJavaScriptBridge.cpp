/*
 * Tests CJavaScriptBridge, which trades JSON status documents with a web page: the page calls
 * setStatus and getStatus, the bridge answers by emitting isStatus with a whole document, and it
 * forwards settings to the main window through its emitSet and emitIsJsonIn signals. The main
 * window's slotIs, slotIsJsonOut and slotExeFrontEndInfo calls feed state back, which either goes
 * out at once or waits for the next document. Fixture spies on isStatus as the sent documents and
 * on every other signal except emitDebug, so each test also sees what must not go out. field reads
 * one member of a sent document by dotted path, keeping numbers apart from strings. Whether a
 * document goes out often depends on the programmer being known, which Fixture can arrange.
 */
#include "CJavaScriptBridge.h"

// The bridge links the opener privately; only its fake program is set here.
#include "CExternalBrowser.h"
#include "FakeBrowser.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaMethod>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <map>
#include <memory>

namespace {

// The programmer serial that the sent documents must carry back in their serial and user-agent
// members.
const QString kSerial = QStringLiteral("0123456789ABCDEF");

// A member of a sent document by dotted path, as text that tells the JSON types apart: a string as it is,
// a number as "#n", a missing member as "<absent>".
QString field(const QString& documentText, const QString& path)
{
    // Text that is not a JSON object yields an empty object, and toObject on any non-object does
    // too, so a bad document, or a path through a non-object, ends at "<absent>"; so does the
    // empty text that last() returns when nothing was sent.
    QJsonValue value = QJsonDocument::fromJson(documentText.toUtf8()).object();
    for (const QString& key : path.split(QLatin1Char('.')))
        value = value.toObject().value(key);
    if (value.isString())
        return value.toString();
    if (value.isDouble())
        return QStringLiteral("#%1").arg(value.toDouble());
    if (value.isUndefined())
        return QStringLiteral("<absent>");
    // Any other type, such as a boolean, null, an array or an object, is written as compact JSON
    // wrapped in a one-element array, so true reads as "[true]".
    return QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact));
}

// Every signal meant for the main window, spied on together, so that a test also sees what should not go out.
class MainWindowSignals
{
public:
    // Walks only the bridge's own methods, starting at methodOffset so QObject's signals are left
    // out, and spies on each signal except isStatus, which Fixture spies on as the sent documents,
    // and emitDebug. The spies are keyed by the bare method name, without parameters.
    explicit MainWindowSignals(CJavaScriptBridge& bridge)
    {
        const QMetaObject* meta = bridge.metaObject();
        for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
            const QMetaMethod method = meta->method(i);
            if (method.methodType() == QMetaMethod::Signal && method.name() != "isStatus" &&
                method.name() != "emitDebug")
                m_spies.emplace(method.name(), std::make_unique<QSignalSpy>(&bridge, method));
        }
    }

    // map::at throws for a name that has no spy, such as isStatus, so a mistyped signal name ends
    // the test with an exception.
    QSignalSpy& operator[](const QByteArray& name) { return *m_spies.at(name); }

    // One name per emission.
    QStringList emitted() const
    {
        QStringList names;
        for (const auto& [name, spy] : m_spies) {
            for (int i = 0; i < spy->count(); ++i)
                names << QString::fromLatin1(name);
        }
        return names;
    }

    void clear()
    {
        for (auto& entry : m_spies)
            entry.second->clear();
    }

private:
    std::map<QByteArray, std::unique_ptr<QSignalSpy>> m_spies;
};

// A bridge with spies on the documents it sends and on the signals to the main window.
struct Fixture
{
    // Plugs the programmer in before setting its serial, the order that programmerKnown shows
    // sends nothing, then clears both spies so every test starts from zero counts.
    explicit Fixture(bool programmerKnown = false)
    {
        if (programmerKnown) {
            bridge.slotIsUsbPlugged(1);
            bridge.setProgrammerSerial(kSerial);
        }
        clear();
    }

    void clear()
    {
        sent.clear();
        toMain.clear();
    }
    // The text of the most recent document, or an empty string when none was sent, which field
    // reads as "<absent>".
    QString last() const { return sent.isEmpty() ? QString() : sent.last().at(0).toString(); }

    CJavaScriptBridge bridge;
    // The bridge is declared before both spies, so it is built before they take its address and
    // outlives them on destruction.
    QSignalSpy sent{&bridge, &CJavaScriptBridge::isStatus};
    MainWindowSignals toMain{bridge};
};

// An answer carrying only an event kind, every other field left at its default; the tests below
// pair 6 with a progress value and 12 with error fields.
SJsonData eventAnswer(int kind)
{
    SJsonData data;
    data.event = kind;
    return data;
}

} // namespace

class TestCJavaScriptBridge : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void publishedInterface();
    void language_data();
    void language();
    void slotIsLang_data();
    void slotIsLang();
    void settingsForwarded_data();
    void settingsForwarded();
    void bypassModeAskedAgainUntilConfirmed_data();
    void bypassModeAskedAgainUntilConfirmed();
    void configStatusForwardedOnce_data();
    void configStatusForwardedOnce();
    void optionsStatusForwardedEveryTime_data();
    void optionsStatusForwardedEveryTime();
    void optionsDataNeedsTheUnitsOptions();
    void firmwareHandedOver_data();
    void firmwareHandedOver();
    void errorSentOnce_data();
    void errorSentOnce();
    void configTransferStatus_data();
    void configTransferStatus();
    void pageErrorCode_data();
    void pageErrorCode();
    void programmerKnown_data();
    void programmerKnown();
    void unplugResets_data();
    void unplugResets();
    void frontEndInfo();
    void invalidRequestAnswered_data();
    void invalidRequestAnswered();
    void url_data();
    void url();
};

void TestCJavaScriptBridge::initTestCase()
{
    // The application version enters the user agent that programmerKnown expects, so it is set
    // once before any test runs.
    QCoreApplication::setApplicationVersion(QStringLiteral("4.51"));
}

// Signals are collected from methodOffset in declaration order, so both the set and the order of
// the bridge's signals are checked; indexOfMethod finds only methods known to the meta-object, and
// each of the three calls must also be public.
void TestCJavaScriptBridge::publishedInterface()
{
    // The page reaches what the web channel publishes: public methods and the signals, in this order.
    const QStringList expectedSignals{
        "isStatus(QString)",       "emitSetLang(int)",       "emitSetMD5(QString,bool,QString)",
        "emitSetOptions(QString)", "emitSetBypassMode(int)", "emitSetSelfUpdate(int)",
        "emitIsJsonIn(SJsonData)", "emitSetUnitPower(int)",  "emitSetAutomaticFlash(int)",
        "emitDebug(QString)",      "emitSetDomain(QString)"};
    const QMetaObject& meta = CJavaScriptBridge::staticMetaObject;
    QStringList declared;
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        if (meta.method(i).methodType() == QMetaMethod::Signal)
            declared << QString::fromLatin1(meta.method(i).methodSignature());
    }
    QCOMPARE(declared, expectedSignals);

    for (const char* call : {"getStatus()", "setStatus(QString)", "openURL(QString)"}) {
        const int index = meta.indexOfMethod(call);
        QVERIFY2(index >= 0, call);
        QCOMPARE(meta.method(index).access(), QMetaMethod::Public);
    }
}

// The bridge starts at code 1, which the unchanged row shows is en: fr is forwarded as 2, the
// unknown de is forwarded as 0, and en forwards nothing.
void TestCJavaScriptBridge::language_data()
{
    QTest::addColumn<QString>("asked");
    QTest::addColumn<QStringList>("emitted");
    QTest::addColumn<int>("code");

    QTest::newRow("changed") << "fr" << QStringList{"emitSetLang"} << 2;
    QTest::newRow("unknown name") << "de" << QStringList{"emitSetLang"} << 0;
    QTest::newRow("unchanged") << "en" << QStringList{} << 0;
}

void TestCJavaScriptBridge::language()
{
    QFETCH(QString, asked);
    QFETCH(QStringList, emitted);
    QFETCH(int, code);

    Fixture f;
    f.bridge.slotIsLang(1);
    f.clear();
    // The main window answers at once, from inside the signal.
    connect(&f.bridge, &CJavaScriptBridge::emitSetLang, &f.bridge, &CJavaScriptBridge::slotIsLang);

    f.bridge.setStatus(QStringLiteral(R"({"language":"%1"})").arg(asked));

    QCOMPARE(f.toMain.emitted(), emitted);
    if (!emitted.isEmpty())
        QCOMPARE(f.toMain["emitSetLang"].at(0).at(0).toInt(), code);
    QCOMPARE(f.sent.count(), 1);
    QCOMPARE(field(f.last(), "language"), asked);
}

// The bridge starts at 3; the out-of-range 7 is not taken, so the document still names the
// language of 3, ru.
void TestCJavaScriptBridge::slotIsLang_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("language");

    QTest::newRow("fr") << 2 << "fr";
    QTest::newRow("zh") << 4 << "zh";
    QTest::newRow("out of range") << 7 << "ru";
}

void TestCJavaScriptBridge::slotIsLang()
{
    QFETCH(int, code);
    QFETCH(QString, language);

    Fixture f;
    f.bridge.slotIsLang(3);
    f.clear();
    f.bridge.slotIsLang(code);
    // Sent even while the programmer is unknown, and even when nothing changed.
    QCOMPARE(f.sent.count(), 1);
    QCOMPARE(field(f.last(), "language"), language);
}

// The value may come as a string, number or boolean, with true taken as 1, while an object is
// ignored and the stored value stays "0". An unchanged value, or the object, forwards nothing and
// is answered at once; forwarded settings wait for the main window, except selfupdate, which is
// answered at once.
void TestCJavaScriptBridge::settingsForwarded_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QByteArray>("signal");
    QTest::addColumn<QVariant>("argument");
    QTest::addColumn<bool>("answeredAtOnce");

    QTest::newRow("unitpower") << R"({"unitpower":"1"})"
                               << "unitpower"
                               << "1" << QByteArray("emitSetUnitPower") << QVariant(1) << false;
    QTest::newRow("unitpower number") << R"({"unitpower":1})"
                                      << "unitpower"
                                      << "1" << QByteArray("emitSetUnitPower") << QVariant(1) << false;
    QTest::newRow("unitpower boolean") << R"({"unitpower":true})"
                                       << "unitpower"
                                       << "1" << QByteArray("emitSetUnitPower") << QVariant(1) << false;
    QTest::newRow("unitpower object") << R"({"unitpower":{"value":"1"}})"
                                      << "unitpower"
                                      << "0" << QByteArray() << QVariant() << true;
    QTest::newRow("unitpower unchanged") << R"({"unitpower":"0"})"
                                         << "unitpower"
                                         << "0" << QByteArray() << QVariant() << true;
    QTest::newRow("automaticflash") << R"({"automaticflash":"3"})"
                                    << "automaticflash"
                                    << "3" << QByteArray("emitSetAutomaticFlash") << QVariant(3) << false;
    QTest::newRow("specialunit") << R"({"specialunit":"2"})"
                                 << "specialunit"
                                 << "2" << QByteArray("emitSetBypassMode") << QVariant(2) << false;
    QTest::newRow("domain") << R"({"domain":"eu.tarvex.example"})"
                            << "domain"
                            << "eu.tarvex.example" << QByteArray("emitSetDomain")
                            << QVariant(QStringLiteral("eu.tarvex.example")) << false;
    // The self-update setting is answered at once, like the language.
    QTest::newRow("selfupdate") << R"({"selfupdate":"1"})"
                                << "selfupdate"
                                << "1" << QByteArray("emitSetSelfUpdate") << QVariant(1) << true;
}

void TestCJavaScriptBridge::settingsForwarded()
{
    QFETCH(QString, request);
    QFETCH(QString, path);
    QFETCH(QString, stored);
    QFETCH(QByteArray, signal);
    QFETCH(QVariant, argument);
    QFETCH(bool, answeredAtOnce);

    Fixture f(true);
    f.bridge.setStatus(request);

    // Exactly the row's signal goes to the main window, or nothing, so no other setting leaks out.
    QCOMPARE(f.toMain.emitted(), signal.isEmpty() ? QStringList() : QStringList{QString::fromLatin1(signal)});
    if (!signal.isEmpty())
        QCOMPARE(f.toMain[signal].at(0).at(0), argument);
    QCOMPARE(f.sent.count(), answeredAtOnce ? 1 : 0);
    // getStatus makes the bridge send its whole current document, which shows what was stored.
    f.bridge.getStatus();
    QCOMPARE(field(f.last(), path), stored);
}

// A repeated specialunit request is forwarded again unless the main window has confirmed the mode
// with slotIsBypassMode.
void TestCJavaScriptBridge::bypassModeAskedAgainUntilConfirmed_data()
{
    QTest::addColumn<bool>("confirmed");
    QTest::addColumn<int>("forwarded");

    QTest::newRow("not confirmed") << false << 2;
    QTest::newRow("confirmed") << true << 1;
}

void TestCJavaScriptBridge::bypassModeAskedAgainUntilConfirmed()
{
    QFETCH(bool, confirmed);
    QFETCH(int, forwarded);

    Fixture f(true);
    f.bridge.setStatus(QStringLiteral(R"({"specialunit":"1"})"));
    if (confirmed)
        f.bridge.slotIsBypassMode(1);
    // Same text as stored either way; only the main window's own mode tells the two apart.
    f.bridge.setStatus(QStringLiteral(R"({"specialunit":"1"})"));

    QCOMPARE(f.toMain["emitSetBypassMode"].count(), forwarded);
    // The total equal to the bypass count shows that no other signal went out.
    QCOMPARE(f.toMain.emitted().size(), forwarded);
}

// The number 2 and the string "2" count as the same status, so the second request is forwarded
// only when it names another status, such as 3.
void TestCJavaScriptBridge::configStatusForwardedOnce_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<int>("forwarded");

    QTest::newRow("number, then text") << "2"
                                       << R"("2")" << 1;
    QTest::newRow("text, then number") << R"("2")"
                                       << "2" << 1;
    QTest::newRow("text twice") << R"("2")"
                                << R"("2")" << 1;
    QTest::newRow("another status") << R"("2")"
                                    << R"("3")" << 2;
}

void TestCJavaScriptBridge::configStatusForwardedOnce()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(int, forwarded);

    Fixture f(true);
    // %1 is inserted as it stands, so an unquoted row yields a JSON number and a quoted one a
    // string.
    const QString request = QStringLiteral(R"({"device":{"config":{"update":{"status":%1,"progress":"77"}}}})");
    f.bridge.setStatus(request.arg(first));
    f.bridge.setStatus(request.arg(second));

    QSignalSpy& in = f.toMain["emitIsJsonIn"];
    QCOMPARE(in.count(), forwarded);
    // Only the first forwarded request is checked; it carries request 10 and status 2 whatever the
    // row.
    const auto data = in.at(0).at(0).value<SJsonData>();
    QCOMPARE(data.request, 10);
    QCOMPARE(data.configStatus, 2);
    // The page waits for the main window's answer.
    QCOMPARE(f.sent.count(), 0);

    SJsonData answer;
    answer.request = 10;
    answer.configStatus = 2;
    answer.md5 = QStringLiteral("c0ffee");
    answer.progress = 40;
    // The main window's answer with request 10 releases the page: one document goes out with the
    // answer's md5 and its progress as the string "40". Its status is still the page's last one,
    // so the "another status" row sends "3" although the answer says 2.
    f.bridge.slotIsJsonOut(answer);
    QCOMPARE(f.sent.count(), 1);
    QCOMPARE(field(f.last(), "device.config.md5"), QStringLiteral("c0ffee"));
    QCOMPARE(field(f.last(), "device.config.update.progress"), QStringLiteral("40"));
    QCOMPARE(field(f.last(), "device.config.update.status"), forwarded == 1 ? QStringLiteral("2") : "3");

    // The answer ended the wait: the next plain request is answered at once again.
    f.bridge.setStatus(QStringLiteral("{}"));
    QCOMPARE(f.sent.count(), 2);
}

// Unlike the config status, an options status is forwarded every time, even when both requests are
// identical, with request 7 and status 4.
void TestCJavaScriptBridge::optionsStatusForwardedEveryTime_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("statusPath");
    QTest::addColumn<QString>("progressPath");

    QTest::newRow("status") << R"({"device":{"options":{"status":"4"}}})"
                            << "device.options.status"
                            << "device.options.progress";
    QTest::newRow("update status") << R"({"device":{"options":{"update":{"status":4,"progress":"9"}}}})"
                                   << "device.options.update.status"
                                   << "device.options.update.progress";
}

void TestCJavaScriptBridge::optionsStatusForwardedEveryTime()
{
    QFETCH(QString, request);
    QFETCH(QString, statusPath);
    QFETCH(QString, progressPath);

    Fixture f(true);
    f.bridge.setStatus(request);
    f.bridge.setStatus(request);

    QSignalSpy& in = f.toMain["emitIsJsonIn"];
    QCOMPARE(in.count(), 2);
    for (const QList<QVariant>& arguments : in) {
        const auto data = arguments.at(0).value<SJsonData>();
        QCOMPARE(data.request, 7);
        QCOMPARE(data.optionsStatus, 4);
    }
    QCOMPARE(f.sent.count(), 0);
    f.bridge.getStatus();
    QCOMPARE(field(f.last(), statusPath), QStringLiteral("4"));
    // The progress stays "0", even though the update row sent "9".
    QCOMPARE(field(f.last(), progressPath), QStringLiteral("0"));
}

// Options data is accepted only after the main window has reported the unit's options through
// slotIsOptions.
void TestCJavaScriptBridge::optionsDataNeedsTheUnitsOptions()
{
    Fixture f(true);
    const QString request = QStringLiteral(R"({"device":{"options":{"data":"A=2"}}})");

    // Nothing known of the unit's options yet: refused with error 90, answered at once.
    f.bridge.setStatus(request);
    QCOMPARE(f.toMain.emitted(), QStringList());
    QCOMPARE(f.sent.count(), 1);
    // The refusal is carried as error code 90, and the data is not stored.
    QCOMPARE(field(f.last(), "error.code"), QStringLiteral("90"));
    QCOMPARE(field(f.last(), "device.options.data"), QString());

    f.bridge.slotIsOptions(QStringLiteral("A=1"));
    f.clear();
    f.bridge.setStatus(request);
    // With options known, the data goes to the main window, the page waits for its answer, and the
    // stored data replaces the earlier one.
    QCOMPARE(f.toMain.emitted(), QStringList{"emitSetOptions"});
    QCOMPARE(f.toMain["emitSetOptions"].at(0).at(0).toString(), QStringLiteral("A=2"));
    QCOMPARE(f.sent.count(), 0);
    f.bridge.getStatus();
    // The refused request's error code is gone by the time of the later document.
    QCOMPARE(field(f.last(), "error.code"), QString());
    QCOMPARE(field(f.last(), "device.options.data"), QStringLiteral("A=2"));
}

// A status of 1, as text or number, hands the firmware over and asks for flashing; an md5 member
// of any type hands it over without flashing, but only a string replaces the stored abc. A version
// alone, or status 0, stores the version and hands nothing over.
void TestCJavaScriptBridge::firmwareHandedOver_data()
{
    QTest::addColumn<QString>("firmware");
    QTest::addColumn<bool>("handedOver");
    QTest::addColumn<QString>("md5");
    QTest::addColumn<bool>("startFlash");
    QTest::addColumn<QString>("version");

    QTest::newRow("status 1 alone") << R"({"update":{"status":"1"}})" << true << "abc" << true << "1.2";
    QTest::newRow("status 1 as number") << R"({"update":{"status":1}})" << true << "abc" << true << "1.2";
    QTest::newRow("version and md5") << R"({"version":"1.3","update":{"md5":"def"}})" << true << "def" << false
                                     << "1.3";
    QTest::newRow("md5 as object") << R"({"version":"1.3","update":{"md5":{"value":"def"}}})" << true << "abc" << false
                                   << "1.3";
    QTest::newRow("version alone") << R"({"version":"1.3"})" << false << "abc" << false << "1.3";
    QTest::newRow("status 0 alone") << R"({"update":{"status":"0"}})" << false << "abc" << false << "1.2";
}

void TestCJavaScriptBridge::firmwareHandedOver()
{
    QFETCH(QString, firmware);
    QFETCH(bool, handedOver);
    QFETCH(QString, md5);
    QFETCH(bool, startFlash);
    QFETCH(QString, version);

    // Stores version 1.2 and md5 abc, then reports progress 40, so each row can show whether
    // handing over resets the progress to "0".
    Fixture f(true);
    f.bridge.setStatus(QStringLiteral(R"({"device":{"firmware":{"version":"1.2","update":{"md5":"abc"}}}})"));
    SJsonData progress = eventAnswer(6);
    progress.progress = 40;
    f.bridge.slotIsJsonOut(progress);
    f.clear();

    f.bridge.setStatus(QStringLiteral(R"({"device":{"firmware":%1}})").arg(firmware));

    QCOMPARE(f.toMain.emitted(), handedOver ? QStringList{"emitSetMD5"} : QStringList());
    if (handedOver)
        QCOMPARE(f.toMain["emitSetMD5"].at(0), (QVariantList{md5, startFlash, version}));
    // Every row is answered at once with one document, whether or not the firmware was handed
    // over.
    QCOMPARE(f.sent.count(), 1);
    QCOMPARE(field(f.last(), "device.firmware.update.md5"), md5);
    QCOMPARE(field(f.last(), "device.firmware.version"), version);
    QCOMPARE(field(f.last(), "device.firmware.update.progress"), handedOver ? QStringLiteral("0") : "40");
}

// What an error carries depends on its code: 22 sends retries and an empty subcode, 500 sends the
// subcode and no retries member, and 31 sends only an empty subcode. With the programmer unknown
// nothing goes out, and the last two columns are not checked.
void TestCJavaScriptBridge::errorSentOnce_data()
{
    QTest::addColumn<bool>("programmerKnown");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("subcode");
    QTest::addColumn<int>("retries");
    QTest::addColumn<QString>("sentSubcode");
    QTest::addColumn<QString>("sentRetries");

    QTest::newRow("retries") << true << 22 << 0 << 3 << ""
                             << "3";
    QTest::newRow("subcode") << true << 500 << 7 << 0 << "7"
                             << "<absent>";
    QTest::newRow("plain") << true << 31 << 7 << 3 << ""
                           << "<absent>";
    QTest::newRow("programmer unknown") << false << 22 << 0 << 3 << ""
                                        << "";
}

void TestCJavaScriptBridge::errorSentOnce()
{
    QFETCH(bool, programmerKnown);
    QFETCH(int, code);
    QFETCH(int, subcode);
    QFETCH(int, retries);
    QFETCH(QString, sentSubcode);
    QFETCH(QString, sentRetries);

    Fixture f(programmerKnown);
    SJsonData error = eventAnswer(12);
    error.errorCode = code;
    error.errorSubcode = subcode;
    error.retries = retries;
    f.bridge.slotIsJsonOut(error);

    QCOMPARE(f.sent.count(), programmerKnown ? 1 : 0);
    if (programmerKnown) {
        QCOMPARE(field(f.last(), "error.code"), QString::number(code));
        QCOMPARE(field(f.last(), "error.subcode"), sentSubcode);
        QCOMPARE(field(f.last(), "error.retries"), sentRetries);
    }
    // The error is sent once and then dropped: the next document has empty code, subcode and
    // retries, even in the row where it never went out.
    f.bridge.getStatus();
    QCOMPARE(field(f.last(), "error.code"), QString());
    QCOMPARE(field(f.last(), "error.subcode"), QString());
    QCOMPARE(field(f.last(), "error.retries"), QString());
}

// Statuses 2 and 5 are reported with the same number as the error code, 4 is reported as status 3,
// and 0 passes through with no error.
void TestCJavaScriptBridge::configTransferStatus_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("sentStatus");
    QTest::addColumn<QString>("sentError");

    QTest::newRow("failed 2") << 2 << "2"
                              << "#2";
    QTest::newRow("failed 5") << 5 << "5"
                              << "#5";
    QTest::newRow("4 is done") << 4 << "3"
                               << "";
    QTest::newRow("running") << 0 << "0"
                             << "";
}

void TestCJavaScriptBridge::configTransferStatus()
{
    QFETCH(int, status);
    QFETCH(QString, sentStatus);
    QFETCH(QString, sentError);

    Fixture f;
    // A default Fixture is used, so the transfer status goes out even while the programmer is
    // unknown.
    f.bridge.slotIsDataConfigStatus(status);
    QCOMPARE(f.sent.count(), 1);
    QCOMPARE(field(f.last(), "device.config.update.status"), sentStatus);
    QCOMPARE(field(f.last(), "error.code"), sentError);
    f.bridge.getStatus();
    // The error code is cleared once it has been sent.
    QCOMPARE(field(f.last(), "error.code"), QString());
}

// An error code may come at the top level or inside device, with the top level winning when both
// are present; a number is stored as the string "9".
void TestCJavaScriptBridge::pageErrorCode_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("stored");

    QTest::newRow("top level") << R"({"error":{"code":"7"}})"
                               << "7";
    QTest::newRow("inside device") << R"({"device":{"error":{"code":"8"}}})"
                                   << "8";
    QTest::newRow("both, top level wins") << R"({"error":{"code":"7"},"device":{"error":{"code":"8"}}})"
                                          << "7";
    QTest::newRow("number") << R"({"error":{"code":9}})"
                            << "9";
}

void TestCJavaScriptBridge::pageErrorCode()
{
    QFETCH(QString, request);
    QFETCH(QString, stored);

    Fixture f(true);
    f.bridge.setStatus(request);
    QCOMPARE(f.sent.count(), 1);
    QCOMPARE(field(f.last(), "error.code"), stored);
}

// The serial-then-plugged order sends one document on plugging, the reverse order sends none, and
// without plugging the programmer stays unknown.
void TestCJavaScriptBridge::programmerKnown_data()
{
    QTest::addColumn<bool>("serialFirst");
    QTest::addColumn<bool>("plugged");
    QTest::addColumn<int>("sentByPlugging");
    QTest::addColumn<bool>("known");

    QTest::newRow("plugged, then serial") << false << true << 0 << true;
    QTest::newRow("serial, then plugged") << true << true << 1 << true;
    QTest::newRow("serial, never plugged") << true << false << 0 << false;
}

void TestCJavaScriptBridge::programmerKnown()
{
    QFETCH(bool, serialFirst);
    QFETCH(bool, plugged);
    QFETCH(int, sentByPlugging);
    QFETCH(bool, known);

    Fixture f;
    // The platform name appears in parentheses in the user agent, between the application name and
    // version and the serial.
    f.bridge.setPlatformName(QStringLiteral("Linux x86_64"));
    if (serialFirst)
        f.bridge.setProgrammerSerial(kSerial);
    if (plugged)
        f.bridge.slotIsUsbPlugged(1);
    if (!serialFirst)
        f.bridge.setProgrammerSerial(kSerial);
    QCOMPARE(f.sent.count(), sentByPlugging);

    // Quiet while the programmer is unknown; the page sees the change with the next document.
    f.bridge.slotIsUnitPower(2);
    // The change goes out at once only when the programmer is known, yet getStatus shows the
    // stored unit power in every row.
    QCOMPARE(f.sent.count(), sentByPlugging + (known ? 1 : 0));
    f.bridge.getStatus();
    QCOMPARE(field(f.last(), "unitpower"), QStringLiteral("2"));
    QCOMPARE(field(f.last(), "tarvex.serial"), kSerial);
    QCOMPARE(field(f.last(), "tarvex.useragent"), QStringLiteral("Tarvex/4.51 (Linux x86_64) ") + kSerial);
}

// An unplug keeps self-update state 1 but resets any other state, such as 2, to "0".
void TestCJavaScriptBridge::unplugResets_data()
{
    QTest::addColumn<int>("selfUpdate");
    QTest::addColumn<QString>("keptSelfUpdate");

    QTest::newRow("self-update under way") << 1 << "1";
    QTest::newRow("other self-update state") << 2 << "0";
}

void TestCJavaScriptBridge::unplugResets()
{
    QFETCH(int, selfUpdate);
    QFETCH(QString, keptSelfUpdate);

    // Sets language, self-update, unit power, the page's config data and the unit's version and
    // serial, so the unplug document can show which of them are kept.
    Fixture f(true);
    f.bridge.slotIsLang(2);
    f.bridge.slotIsBootEnable(selfUpdate);
    f.bridge.slotIsUnitPower(3);
    f.bridge.setStatus(QStringLiteral(R"({"device":{"config":{"data":"page text"}}})"));
    SExeFrontEndInfo info;
    info.code = SExeFrontEndInfo::VersionValid | SExeFrontEndInfo::SerialValid;
    info.version = QStringLiteral("2.0");
    info.serial = QStringLiteral("U1");
    f.bridge.slotExeFrontEndInfo(&info);
    f.clear();

    // Unplugging sends one document with usb as the number 0: the language and the page's config
    // data are kept, the unit power goes back to "0", and both serials and the firmware version
    // are emptied.
    f.bridge.slotIsUsbPlugged(0);
    QCOMPARE(f.sent.count(), 1);
    const QString sent = f.last();
    QCOMPARE(field(sent, "usb"), QStringLiteral("#0"));
    QCOMPARE(field(sent, "language"), QStringLiteral("fr"));
    QCOMPARE(field(sent, "selfupdate"), keptSelfUpdate);
    QCOMPARE(field(sent, "unitpower"), QStringLiteral("0"));
    QCOMPARE(field(sent, "tarvex.serial"), QString());
    QCOMPARE(field(sent, "device.serial"), QString());
    QCOMPARE(field(sent, "device.firmware.version"), QString());
    QCOMPARE(field(sent, "device.config.data"), QStringLiteral("page text"));

    // The programmer is unknown again.
    f.bridge.slotIsUnitPower(1);
    // After the unplug, the unit power change sends nothing, so the count stays at 1.
    QCOMPARE(f.sent.count(), 1);
}

// The code flags say which fields of the info hold, and each flagged field is copied into the
// document, which is sent at once.
void TestCJavaScriptBridge::frontEndInfo()
{
    Fixture f(true);
    SExeFrontEndInfo info;
    info.code = SExeFrontEndInfo::VersionValid | SExeFrontEndInfo::SerialValid | SExeFrontEndInfo::SignatureValid;
    info.version = QStringLiteral("2.0");
    info.serial = QStringLiteral("U1");
    info.signature = QStringLiteral("5A5A");
    f.bridge.slotExeFrontEndInfo(&info);
    QCOMPARE(f.sent.count(), 1);
    QCOMPARE(field(f.last(), "device.firmware.version"), QStringLiteral("2.0"));
    QCOMPARE(field(f.last(), "device.serial"), QStringLiteral("U1"));
    QCOMPARE(field(f.last(), "tarvex.signature"), QStringLiteral("5A5A"));

    // The unit is gone: nothing about it holds, but the programmer's signature stays.
    f.bridge.slotIsStatus(2);
    // This time only the serial flag is set, and the serial is empty; the document shows no
    // version and update status "0", while the earlier signature remains.
    info.code = SExeFrontEndInfo::SerialValid;
    info.serial.clear();
    f.bridge.slotExeFrontEndInfo(&info);
    QCOMPARE(field(f.last(), "device.firmware.version"), QString());
    QCOMPARE(field(f.last(), "device.firmware.update.status"), QStringLiteral("0"));
    QCOMPARE(field(f.last(), "tarvex.signature"), QStringLiteral("5A5A"));
}

// Text that is not JSON, is cut short, holds an array or a string, or is empty.
void TestCJavaScriptBridge::invalidRequestAnswered_data()
{
    QTest::addColumn<QString>("request");

    QTest::newRow("not JSON") << "unit power please";
    QTest::newRow("cut short") << R"({"unitpower":)";
    QTest::newRow("array") << R"(["unitpower","1"])";
    QTest::newRow("string") << R"("device")";
    QTest::newRow("empty") << "";
}

void TestCJavaScriptBridge::invalidRequestAnswered()
{
    QFETCH(QString, request);

    Fixture f(true);
    f.bridge.setStatus(request);
    QCOMPARE(f.toMain.emitted(), QStringList());
    QCOMPARE(f.sent.count(), 1);
    // Nothing is forwarded and the bridge answers with its unchanged current document, the same
    // text that statusText returns.
    QCOMPARE(f.last(), f.bridge.statusText());
}

// Only http and https links are opened; the javascript and file schemes and a link that starts
// like a command-line option are refused.
void TestCJavaScriptBridge::url_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<bool>("opened");

    QTest::newRow("https") << "https://tarvex.example/help?a=1&b=two%20words" << true;
    QTest::newRow("http") << "http://tarvex.example/" << true;
    QTest::newRow("javascript") << "javascript:alert(1)" << false;
    QTest::newRow("file") << "file:///etc/passwd" << false;
    QTest::newRow("option-like") << "--help" << false;
}

void TestCJavaScriptBridge::url()
{
    QFETCH(QString, link);
    QFETCH(bool, opened);

    // The browser records how it was run, and isValid must hold before the rest of the test relies
    // on that record.
    FakeBrowser browser;
    QVERIFY(browser.isValid());
    Fixture f(true);
    QSignalSpy debug(&f.bridge, &CJavaScriptBridge::emitDebug);
    if (!opened)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Refused to open")));

    // Building the request as a QJsonObject puts the link into the JSON with proper escaping,
    // query string and percent sign included.
    f.bridge.setStatus(QString::fromUtf8(QJsonDocument(QJsonObject{{"url", link}}).toJson()));

    // Answered at once; the link is not kept.
    QCOMPARE(f.sent.count(), 1);
    QCOMPARE(field(f.last(), "url"), QString());
    if (opened) {
        // The opener runs as a separate process, so QTRY_VERIFY keeps the event loop running and
        // polls until it has run or the timeout ends.
        QTRY_VERIFY(browser.ran());
        // The recorded arguments must be "1" followed by the link, unchanged, as a single
        // argument.
        QCOMPARE(browser.record(), (QStringList{"1", link}));
        // The finished opener is let go.
        QTRY_VERIFY(f.bridge.findChildren<QProcess*>().isEmpty());
    } else {
        QVERIFY(f.bridge.findChildren<QProcess*>().isEmpty());
        QVERIFY(!browser.ran());
        // A refused link must also be reported on emitDebug with a message that starts with "Not
        // opened".
        bool logged = false;
        for (const QList<QVariant>& arguments : debug)
            logged = logged || arguments.at(0).toString().startsWith(QLatin1String("Not opened"));
        QVERIFY(logged);
    }
}

// QTEST_GUILESS_MAIN creates only a core application, since the bridge needs no widgets.
QTEST_GUILESS_MAIN(TestCJavaScriptBridge)
#include "testCJavaScriptBridge.moc"
