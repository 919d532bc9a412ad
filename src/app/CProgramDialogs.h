#pragma once

#include "SInternetConnection.h"

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>

#include <memory>

class CAbout;
class CJournalThread;
class CHistoryDialog;
class CInternetConnection;
class CLogin;
class CNewVersionInfo;

// The program's small dialogs, each a window of its own without parent: the login, the proxy settings, About and
// the new-version notice. They speak the window's language.
class CProgramDialogs : public QObject
{
    Q_OBJECT

public:
    explicit CProgramDialogs(QObject* parent = nullptr);
    ~CProgramDialogs() override;

    CLogin* login() const { return m_login.get(); }
    CInternetConnection* proxy() const { return m_proxy.get(); }
    CNewVersionInfo* newVersion() const { return m_newVersion.get(); }

    void setLanguage(int language);
    // The stored proxy settings, into the proxy dialog.
    void setProxy(const SInternetConnection& stored);
    // `current` with what the proxy dialog changed (an emptied host, user or password keeps the one before).
    SInternetConnection proxyChosen(SInternetConnection current) const;
    // The proxy dialog, its connection test aimed at this server.
    void showProxy(const QString& server, const QString& trustedCa);
    void showAbout(const QRect& over);
    // The journal's history (one dialog, raised when asked for again), over `parent`; `workshop` on its receipts.
    void showHistory(CJournalThread* journal, const QString& workshop, QWidget* parent);
    // The notice of the program's release `version` (downloaded from `address`), over the window `over`; at start-up
    // only when it is newer than `installed`.
    void showVersionNotice(const QString& version, const QString& address, const QString& installed, bool atStartup,
                           const QRect& over);

private:
    std::unique_ptr<CLogin> m_login;
    std::unique_ptr<CInternetConnection> m_proxy;
    std::unique_ptr<CAbout> m_about;
    std::unique_ptr<CNewVersionInfo> m_newVersion;
    QPointer<CHistoryDialog> m_history; // the window's child, gone with it
};
