// The stop signals on POSIX systems: blocked in every thread, waited for with sigwait.
#include "machine/os/stop_signals.h"

#include <pthread.h>
#include <signal.h>

namespace machine::os {

namespace {

sigset_t stop_signals() {
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    return stop;
}

}  // namespace

void hold_stop_signals() {
    const sigset_t stop = stop_signals();
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
}

int wait_for_stop_signal() {
    const sigset_t stop = stop_signals();
    int signal_number = 0;
    sigwait(&stop, &signal_number);
    return signal_number;
}

}  // namespace machine::os
