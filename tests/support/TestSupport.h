#pragma once

#include "CVirtualTarvex.h"
#include "CVirtualUsbBus.h"

#include <QList>
#include <QString>

#include <memory>

// Shrinks every interval of the program for the life of the object.
class ScaledTime
{
public:
    explicit ScaledTime(double factor);
    ~ScaledTime();
    ScaledTime(const ScaledTime&) = delete;
    ScaledTime& operator=(const ScaledTime&) = delete;

private:
    double m_previous;
};

// A virtual bus installed as the program's USB backend, with one programmer (and, unless told
// otherwise, the sample unit plugged in). Uninstalls itself when it goes.
class VirtualProgrammer
{
public:
    explicit VirtualProgrammer(quint16 productId = 0x4605, bool withUnit = true);
    ~VirtualProgrammer();
    VirtualProgrammer(const VirtualProgrammer&) = delete;
    VirtualProgrammer& operator=(const VirtualProgrammer&) = delete;

    CVirtualUsbBus& bus() { return *m_bus; }
    CVirtualTarvex& tarvex() { return *m_tarvex; }
    const std::shared_ptr<CVirtualTarvex>& tarvexPtr() const { return m_tarvex; }

    void unplugProgrammer();
    void plugProgrammer();

    // The transfer log as short lines ("c0 31 0000 0000 8"), easy to compare and to read in a failure.
    QStringList log() const;
    // How many logged transfers used this request (and request type, unless -1).
    int count(quint8 request, int requestType = -1) const;
    // How many logged transfers were one of the four pieces of a page or a firmware step, whose requests
    // follow `firstRequest` (FirmwarePiece, WritePagePiece).
    int countPieces(quint8 firstRequest, int requestType) const;

private:
    std::shared_ptr<CVirtualUsbBus> m_bus;
    std::shared_ptr<CVirtualTarvex> m_tarvex;
};

QString describe(const CVirtualTarvex::Transfer& t);

// Runs this thread's event loop for the time given, so that every timer due meanwhile fires. (QTest::qWait
// sleeps between its rounds of events and may return before a timer that fell due in the last sleep.)
void runEventLoopFor(int ms);

// Runs `rounds` short transactions (open, programmer info, unit identity, close) on this thread and on a
// second one at the same time, as the detection thread and the GUI thread do, against the installed
// backend and the sample programmer. Returns how many transactions saw a wrong answer.
int transactionsFromTwoThreads(int rounds);
