#pragma once

#include "SInternetConnection.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QFile>
#include <QList>
#include <QNetworkCookie>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QSslError>
#include <QString>
#include <QUrl>

#include <functional>

class QNetworkAccessManager;
class QTimer;

// The one way the program talks to the update server outside the web page: catalogues, firmware files,
// the account login, EEPROM records, programming records and the self-update file. One request at a
// time; the caller sets the kind of the next request, starts it with a path and receives the whole answer
// by signal. A watchdog re-sends requests that stall. Every request goes through the proxy the user chose,
// carries the program's user agent and the web session's cookies, and trusts only verified certificates
// (the system's CAs and the one the settings name).
class CMyHttp : public QObject
{
    Q_OBJECT

public:
    // What the next request is and how its answer is used.
    enum Kind {
        None = 0,       // __NONE_
        Inc = 1,        // __INC_
        Fin = 2,        // __FIN_
        Xml = 3,        // __XML_
        Bin = 4,        // __BIN_: the firmware file
        Program = 5,    // __PROGRAM_: a programming record, posted
        Login = 6,      // __LOGIN_: the account login, posted
        File = 10,      // __FILE_: the self-update download, into the working folder's temp folder
        GetEeprom = 11, // __GET_EEPROM_
        PostEeprom = 12 // __POST_EEPROM_
    };

    static constexpr const char* ProgramVersion = "4.51";
    static constexpr const char* CatalogueOfTheProgram = "firmware/all/tarvex.xml";
    static constexpr const char* DownloadFileName = "copynewtarvex.bat";
    // The watchdog counts its ticks as seconds.
    static constexpr int ResendWithoutData = 31;
    static constexpr int ResendAfterError = 45;
    static constexpr int ResendAlways = 60;
    static constexpr int MaxResends = 3;
    // The longest answer held in memory, and the longest self-update file written to disk.
    static constexpr qint64 MaxAnswerInMemory = qint64(64) << 20;
    static constexpr qint64 MaxDownloadToFile = qint64(256) << 20;

    explicit CMyHttp(QObject* parent = nullptr);
    ~CMyHttp() override;

    void setHttpGetVar(int kind);
    int getHttpGetVar() const { return m_kind; }
    void setLogin(const QString& email, const QString& password);
    void setPostData(const QString& serial, const QString& data);
    QString postData() const { return m_data; }
    void setServiceNumber(const QString& serviceNumber) { m_serviceNumber = serviceNumber; }
    void setOsName(const QString& osName) { m_osName = osName; }
    void setCookies(const QList<QNetworkCookie>& cookies) { m_cookies = cookies; }
    QString userAgent() const;
    // "Ovelia Tarvex Manager/4.51 (<system>) <service number>", which the web page's requests carry too.
    static QString userAgentFor(const QString& osText, const QString& serviceNumber);
    // The proxy a manual (HTTP or SOCKS5) setting names, with its credentials when it asks for them.
    static QNetworkProxy manualProxy(const SInternetConnection& settings);
    // An address as a log or a question may show it: no user information, and every query value hidden
    // ("…/tarvex.xml?email=<hidden>&password=<hidden>"), for the query carries the account digest.
    static QString shownAddress(const QUrl& url);

    // The limit for an answer whose length the caller knows beforehand (a firmware file the catalogue lists):
    // that length and a margin for a server that writes its lines apart otherwise; 0 for an unknown length.
    static qint64 answerLimitFor(qint64 expectedSize);
    // The answer to the next request (httpRequest, httpRequestWithProxy) may be no longer than this many bytes,
    // below the cap for its kind; 0: the cap alone. Holds for that one request, its re-sends and redirects.
    void setAnswerSizeLimit(qint64 bytes) { m_nextAnswerLimit = bytes; }

    void httpRequest(const QString& path, int proxyType);
    void httpRequestWithProxy(const QString& path, int proxyType, const QString& host, int port, const QString& user,
                              const QString& password, bool socks5);

    // The last answer as it arrived, byte for byte: the firmware decoder reads this instead of the text.
    QByteArray responseBytes() const { return m_response; }
    int lastErrorCode() const { return m_lastErrorCode; }
    int resendCount() const { return m_resendCount; }
    int appliedProxyType() const { return m_appliedProxyType; }

    // Certificates of this CA (a PEM file) are trusted besides the system's; empty: the system's only.
    void setTrustedCa(const QString& pemFile);
    // Where the self-update file goes ("temp" inside it); the working folder unless set.
    void setWorkingFolder(const QString& folder) { m_workingFolder = folder; }
    QString downloadFilePath() const;
    // Asked before a redirect is followed (the window asks the user); declined unless set. A redirect declined
    // ends the request with an error (500, OperationCanceledError).
    void setRedirectQuestion(std::function<bool(const QUrl&)> ask) { m_askRedirect = std::move(ask); }

signals:
    // The answer as text; for a firmware file (Bin) an empty text: its bytes are in responseBytes(), and no
    // text copy of them is made.
    void emitHttpReceiveCompleted(const QString& text);
    void emitHttpUpdateDataProgress(qint64 received, qint64 total);
    void emitHttpError(int code, int networkError, const QString& errorText);
    void emitDebug(const QString& text);
    void emitHttpConnectionRetry(int seconds);
    void emitHttpRetryDownload(int count);

public slots:
    void slotChangingInternetConnectionType(const SInternetConnection& settings);
    void slotSetDomain(const QString& domain);
    void slotHttpFinished();
    void slotHttpReadyRead();
    void slotUpdateDataProgress(qint64 received, qint64 total);
    void slotStateDebug(QAbstractSocket::SocketState state);
    void slotDebug(const QString& text);
    void slotTimerRequestDone();
    void slotIsDownloadingTimeout();
    void handleSslErrors(QNetworkReply* reply, const QList<QSslError>& errors);

private:
    void begin(const QString& path, int proxyType);
    void send(const QString& path, int proxyType);
    // Ends the request in flight with an error: no watchdog or deadline left running, the client idle.
    void fail(int code, int networkError, const QString& text);
    qint64 answerLimit() const;
    // Ends the request once its answer is, or is announced to be, longer than it may be.
    bool refuseOversize(qint64 length, bool announced);
    void checkAnnouncedLength();
    // Log and error texts without a credential: addresses without their query values, the account digest,
    // the password fields and the proxy password hidden.
    QString scrubbed(const QString& text) const;
    void debug(const QString& text);
    void resendCurrentRequest();
    void dropReply(bool abort);
    void applyProxy();
    QUrl requestUrl(const QString& path) const;
    QByteArray requestBody() const;

    int m_kind = None;
    int m_kindCopy = None; // what a re-send restores
    QNetworkAccessManager* m_manager = nullptr;
    QPointer<QNetworkReply> m_reply;
    QByteArray m_response;
    QString m_domain;
    QTimer* m_timerRequest;
    QTimer* m_eepromDeadline;
    QTimer* m_deadline; // the whole request, re-sends and redirects included
    int m_elapsedSeconds = 0;
    bool m_dataSeen = false;
    bool m_eepromPending = false;
    QList<QNetworkCookie> m_cookies;
    QString m_osName;
    QString m_serviceNumber;
    int m_appliedProxyType = SInternetConnection::NoProxy;
    QString m_email;
    QString m_password;
    QString m_serial;
    QString m_data;
    QString m_lastPath;
    int m_lastProxyType = 0;
    SInternetConnection m_connection;
    QFile m_downloadFile;
    int m_lastErrorCode = 0;
    int m_resendCount = 0;
    bool m_catalogueRequest = false;
    quint64 m_generation = 0; // tells a stale announcement from the current request's
    QString m_trustedCa;
    QString m_workingFolder;
    std::function<bool(const QUrl&)> m_askRedirect;
    qint64 m_nextAnswerLimit = 0;
    qint64 m_answerLimit = 0; // the caller's, for the request in flight; 0: none
    qint64 m_received = 0;    // bytes of the current attempt's answer
    QUrl m_requestUrl;
};
