#include "stop_signals.h"

#if !defined(_WIN32)
#include <signal.h>
#endif

namespace {

volatile std::sig_atomic_t stopSignal = 0;

extern "C" void RecordStopSignal(int signal)
{
    stopSignal = signal;
}

const int kStopSignals[] = {SIGINT, SIGTERM};

}  // namespace

#if defined(_WIN32)

void InstallStopHandlers()
{
    for (const int signal : kStopSignals) {
        if (std::signal(signal, RecordStopSignal) == SIG_IGN) {
            std::signal(signal, SIG_IGN);
        }
    }
}

#else

void InstallStopHandlers()
{
    struct sigaction action {};
    action.sa_handler = RecordStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a waiting read returns with EINTR
    for (const int signal : kStopSignals) {
        struct sigaction previous {};
        if (sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) {
            continue;
        }
        sigaction(signal, &action, nullptr);
    }
}

StopSignalsHeld::StopSignalsHeld()
{
    sigset_t held;
    sigemptyset(&held);
    for (const int signal : kStopSignals) {
        sigaddset(&held, signal);
    }
    sigprocmask(SIG_BLOCK, &held, &previous_);
}

StopSignalsHeld::~StopSignalsHeld()
{
    sigprocmask(SIG_SETMASK, &previous_, nullptr);
}

#endif

int StopSignal()
{
    return stopSignal;
}

void ExitByStopSignal()
{
    const int signal = stopSignal;
    if (signal == 0) {
        return;
    }
    std::signal(signal, SIG_DFL);
#if !defined(_WIN32)
    sigset_t pending;
    sigemptyset(&pending);
    sigaddset(&pending, signal);
    sigprocmask(SIG_UNBLOCK, &pending, nullptr);
#endif
    std::raise(signal);
}
