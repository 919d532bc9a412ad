#pragma once

#include "SInternetConnection.h"

#include <QObject>
#include <QString>

class CConnectionTest;
class QTimer;

// The server's page in the view: asks for it (later again while a load runs), watches each load, loads it again
// when it stalls, and tells a server that cannot be reached; while it cannot, it looks at the server every half
// minute with a plain request and loads the page again once the server answers. What the view reports of its
// loads comes in through started(), progressed(), finished() and failed().
class CPageLoad : public QObject
{
    Q_OBJECT

public:
    static constexpr int MaxStalledReloads = 2; // page loads that stalled and were started again, before giving up

    explicit CPageLoad(QObject* parent = nullptr);

    // The server whose page is loaded, and how to reach it for the look while it is away.
    void setServer(const QString& domain, const QString& trustedCa);
    void setConnection(const SInternetConnection& connection) { m_connection = connection; }

    // The page shown before the server's.
    void showStartPage();
    // Loads the server's page, or, while a load runs, tries again a moment later. `fresh`: a load that runs is
    // not waited for (the server changed, or the page is tried again).
    void load(bool fresh = false);
    // Loads the server's page a moment from now unless it was ever asked for.
    void loadSoonUnlessRequested();
    // The page is tried again at once, while the server is told unreachable.
    void retry();

    // The view's reports.
    void started();
    void progressed(int percent);
    void finished(bool ok);
    void failed(int cause, int code, const QString& text);
    // One look at a load under way (a second after it started, and every second while it runs).
    void verify();

    bool requested() const { return m_requested; }
    bool loading() const { return m_loading; }
    bool unreachable() const { return m_unreachable; }

signals:
    // The view loads this (a path below the server, or the server's address).
    void loadLink(const QString& link);
    // The server cannot be reached (`cause` a PageLoadFailure cause, `code` its detail), or can again.
    void unreachableChanged(bool unreachable, int cause, int code);
    // The page is being tried again while the server is told unreachable.
    void retrying();
    void log(const QString& text);

private:
    void loadLater(bool xmlPage);

    QString m_domain;
    QString m_trustedCa;
    SInternetConnection m_connection;
    QTimer* m_look;
    CConnectionTest* m_probe;
    bool m_requested = false;
    bool m_loading = false;
    bool m_unreachable = false;
    int m_checks = 0;  // looks at the load under way since its last progress
    int m_stalled = 0; // loads in a row that stalled
    int m_progress = 0;
    int m_progressBefore = 0;
    int m_reports = 0;
    int m_reportsBefore = 0;
};
