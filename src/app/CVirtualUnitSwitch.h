#pragma once

#include <QObject>

#include <memory>

class CVirtualTarvex;
class QSocketNotifier;

// Plugs and unplugs the virtual programmer's unit from outside the program, for demonstrations and
// scripted runs: SIGUSR1 pulls the unit out, SIGUSR2 plugs the sample unit back in. The signal handler only
// writes a byte into a pipe; the unit changes on the GUI thread, and nothing runs while no signal comes.
class CVirtualUnitSwitch : public QObject
{
    Q_OBJECT

public:
    explicit CVirtualUnitSwitch(std::shared_ptr<CVirtualTarvex> tarvex, QObject* parent = nullptr);
    ~CVirtualUnitSwitch() override;

private:
    void onSignal();

    std::shared_ptr<CVirtualTarvex> m_tarvex;
    QSocketNotifier* m_notifier = nullptr;
};
