#pragma once

#include "SExeFrontEndInfo.h"
#include "SJsonData.h"
#include "STarvexUpdaterInfo.h"

#include <QObject>
#include <QString>

class CMyHttp;
class CUnitConfiguration;
class CUnitLink;
class CXmlParser;
class QTimer;

// Whether a programmer and a unit are there, from the detection's reports: the programmer found or lost (and why
// it could not be opened), the unit connected, identified from its own identity block, or gone. The page hears
// each change once; the window shows them.
class CUnitPresence : public QObject
{
    Q_OBJECT

public:
    // `catalogue`: the unit's firmware catalogue, which goes with the unit.
    CUnitPresence(CUnitLink* unit, CMyHttp* http, CUnitConfiguration* config, CXmlParser* catalogue,
                  QObject* parent = nullptr);

    // One report of the detection.
    void report(const STarvexUpdaterInfo& info);
    // No programmer could be opened; a negative `code` says why one on the bus could not be.
    void usbError(int code);
    // No programmer answers.
    void lost();
    // The page starts anew: the unit is identified to it again.
    void forgetIdentified() { m_identified = false; }
    // The last HTTP failure's code (a later unit leaving resets the client after one other than 500).
    void setLastHttpError(int code) { m_lastHttpError = code; }

    const STarvexUpdaterInfo& lastReport() const { return m_lastReport; }
    bool unitPresent() const { return m_present; }
    bool unitIdentified() const { return m_identified; }
    // The loss of the programmer was told (its label says so until it is back).
    bool lossReported() const { return m_lossReported; }
    // The unit was not unplugged since its last flash.
    bool notUnpluggedSinceFlash() const { return m_notUnpluggedSinceFlash; }
    // Why the programmer on the bus could not be opened (a UsbResult), or 0.
    int openError() const { return m_openError; }
    // The unit the server's files are for: its serial once identified, or the name of the unit's files asked for.
    QString unitIdText() const { return m_unitIdText; }
    void setUnitIdText(const QString& text) { m_unitIdText = text; }

signals:
    // The programmer answered (`firmware` empty when only its updater unit shows it is there).
    void programmerFound(const QString& firmware, const QString& serial);
    void programmerLost();
    void unitConnected();
    // The unit is gone; `wasIdentified`: the page had been told of it.
    void unitLeft(bool wasIdentified);
    // What was known of the unit is forgotten; `crcError`: the programmer saw a damaged transfer.
    void unitForgotten(bool crcError);
    // The unit in front of the programmer is identified, and the page told.
    void identified();

    // To the page and the poll.
    void pageJson(const SJsonData& data);
    void frontEndInfo(const SExeFrontEndInfo* info);
    void usbPlugged(int plugged);
    void updateStatus(int kind, int value);
    void serviceNumber(const QString& serial);
    void selfUpdate(int on);
    void unitPower(int on);
    void log(const QString& text);

private:
    // Marks a connected unit identified and tells the page, or tries again shortly (the identity read failed, or
    // the HTTP client is busy).
    void identify();
    void sendFrontEndInfo(quint32 code, const QString& version, const QString& serial);

    CUnitLink* m_unit;
    CMyHttp* m_http;
    CUnitConfiguration* m_config;
    CXmlParser* m_catalogue;
    QTimer* m_identifyRetry;
    STarvexUpdaterInfo m_lastReport;
    SExeFrontEndInfo m_frontEndInfo;
    QString m_unitIdText;
    int m_lastHttpError = 0;
    int m_openError = 0;
    bool m_lossReported = false;
    bool m_present = false;
    bool m_identified = false;
    bool m_firstReportSeen = false;
    bool m_notUnpluggedSinceFlash = false;
};
