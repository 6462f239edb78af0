#include "stop_signals.h"

#include <initializer_list>

#if !defined(_WIN32)
#include <signal.h>
#endif

namespace {

volatile std::sig_atomic_t stopSignal = 0;

extern "C" void RecordStopSignal(int signal)
{
    stopSignal = signal;
}

}  // namespace

#if defined(_WIN32)

namespace {

const int kStopSignals[] = {SIGINT, SIGTERM};

}  // namespace

void InstallStopHandlers()
{
    for (const int signal : kStopSignals) {
        if (std::signal(signal, RecordStopSignal) == SIG_IGN) {
            std::signal(signal, SIG_IGN);
        }
    }
}

#else

namespace {

// Every signal whose default ends the process and that can be caught: a
// dropped session (SIGHUP), a closed pipe, a timer, a user's own signals,
// the real-time ones. Left out are the faults of the program itself
// (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT), after which
// a handler that returns would run on in a broken state.
sigset_t StopSignalSet()
{
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGALRM, SIGTERM, SIGUSR1, SIGUSR2, SIGIO, SIGPROF,
                             SIGVTALRM, SIGXCPU, SIGXFSZ, SIGPWR, SIGSTKFLT}) {
        sigaddset(&set, signal);
    }
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) {
        sigaddset(&set, signal);
    }
    return set;
}

}  // namespace

void InstallStopHandlers()
{
    const sigset_t stopSignals = StopSignalSet();
    struct sigaction action {};
    action.sa_handler = RecordStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a waiting read returns with EINTR
    for (int signal = 1; signal < NSIG; ++signal) {
        if (sigismember(&stopSignals, signal) != 1) {
            continue;
        }
        struct sigaction previous {};
        if (sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) {
            continue;
        }
        sigaction(signal, &action, nullptr);
    }
}

StopSignalsHeld::StopSignalsHeld()
{
    const sigset_t held = StopSignalSet();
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
