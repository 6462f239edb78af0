// Signals that would end a run: Ctrl-C (SIGINT), SIGTERM, and natively every
// other signal that ends a process by default and can be caught (SIGHUP,
// SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1, ...). The handler only records the
// signal, so that the run stops after its current step, cleans up through
// the usual destructors (the private directory, the terminal's echo, the
// password, unfinished output files) and then dies by the same signal.
#pragma once

#include <csignal>

// Installs the handler for those signals, without SA_RESTART, so that a
// read waiting at the password prompt returns. A signal that was ignored
// when the program started stays ignored.
void InstallStopHandlers();

// The signal that asked the run to stop, or 0.
int StopSignal();

// Dies by the recorded signal with its default disposition, so that the
// shell sees death by that signal. Returns only when there is none.
void ExitByStopSignal();

#if !defined(_WIN32)
// Holds the stop signals back while it lives. A wait that lets them in
// under unblocked() (pselect) sees one that came just before it, where a
// plain read would wait on.
class StopSignalsHeld {
public:
    StopSignalsHeld();
    ~StopSignalsHeld();
    StopSignalsHeld(const StopSignalsHeld&) = delete;
    StopSignalsHeld& operator=(const StopSignalsHeld&) = delete;

    const sigset_t* unblocked() const { return &previous_; }

private:
    sigset_t previous_;
};
#endif
