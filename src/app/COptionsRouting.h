#pragma once

#include <QObject>
#include <Qt>
#include <QString>

#include <memory>

class CDeviceThread;
class COptions;
class CRemoteStarterOptions;
class CUnitLink;

// The unit's options, read and written for the page or for the technician, through the dialog that fits the unit:
// the bypass dialog for a bypass unit and for a remote starter with an antenna or GPS model, the remote-starter
// dialog for other remote starters. The detection poll pauses while the unit is read or written. Nothing is read
// or written while a flash holds the programmer. The two dialogs are its own: windows of their own, without
// parent, their work on the device thread.
class COptionsRouting : public QObject
{
    Q_OBJECT

public:
    // The program's dialogs are windows of their own: title bar, system menu, minimise and maximise buttons.
    static constexpr Qt::WindowFlags DialogFlags =
        Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint;

    // `language`: the dialogs' first language; `folder`: the working folder (the remote-starter dialog keeps what
    // it saved there).
    COptionsRouting(CDeviceThread* device, int language, const QString& folder, const CUnitLink* unit,
                    QObject* parent = nullptr);
    ~COptionsRouting() override;

    COptions* bypassDialog() const { return m_bypass.get(); }
    CRemoteStarterOptions* remoteStarterDialog() const { return m_remoteStarter.get(); }
    void setLanguage(int language);

    // The last read is for the page (not for a dialog the technician opened).
    bool forPage() const { return m_forPage; }

    // The technician opens the unit's options (remote-starter mode, a unit present).
    void openForUser(bool unitPresent);
    // The page asks for the options, or sends them to be written.
    void readForPage();
    void writeFromPage(const QString& text);
    // The page asks for what the remote-starter dialog saved last.
    void lastSavedForPage();
    // A dialog finished its read, or its save.
    void readFinished();
    void saveFinished();

signals:
    // The unit's options are being written (`text`: what is written), and how that ended.
    void writeStarted(const QString& text);
    void writeEnded(bool written);
    // The detection poll runs (true) or pauses (false).
    void polling(bool on);
    // The options, as the page reads them.
    void optionsForPage(const QString& text);
    // The remote-starter options are opened for a unit with an antenna or GPS model or not.
    void openingRemoteStarter(bool antennaOrGps);

private:
    // The unit's description names an antenna or GPS model: its options are the bypass kind, in the other layout.
    bool antennaOrGps() const;
    // The option text of the remote-starter dialog's last read (or of `values`), for the page.
    QString remoteStarterText(const QByteArray& values) const;

    std::unique_ptr<COptions> m_bypass;
    std::unique_ptr<CRemoteStarterOptions> m_remoteStarter;
    const CUnitLink* m_unit;
    bool m_forPage = false;
    bool m_savedByPage = false;
};
