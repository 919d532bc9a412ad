#include "CVirtualUnitSwitch.h"

#include "CVirtualTarvex.h"

#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int g_pipe[2] = {-1, -1};

void onUnixSignal(int number)
{
    const char byte = char(number);
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[0], &byte, 1);
}

} // namespace

CVirtualUnitSwitch::CVirtualUnitSwitch(std::shared_ptr<CVirtualTarvex> tarvex, QObject* parent)
    : QObject(parent)
    , m_tarvex(std::move(tarvex))
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_pipe) != 0)
        return;
    ::fcntl(g_pipe[0], F_SETFL, O_NONBLOCK);
    ::fcntl(g_pipe[1], F_SETFL, O_NONBLOCK); // onSignal reads until nothing is left
    m_notifier = new QSocketNotifier(g_pipe[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &CVirtualUnitSwitch::onSignal);
    struct sigaction action = {};
    action.sa_handler = onUnixSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGUSR1, &action, nullptr);
    sigaction(SIGUSR2, &action, nullptr);
}

CVirtualUnitSwitch::~CVirtualUnitSwitch()
{
    std::signal(SIGUSR1, SIG_DFL);
    std::signal(SIGUSR2, SIG_DFL);
    for (int& fd : g_pipe) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

void CVirtualUnitSwitch::onSignal()
{
    char byte = 0;
    while (::read(g_pipe[1], &byte, 1) == 1) {
        if (byte == SIGUSR1)
            m_tarvex->unplugUnit();
        else if (byte == SIGUSR2 && !m_tarvex->unitPlugged())
            m_tarvex->plugUnit(m_tarvex->identityBlock());
    }
}
