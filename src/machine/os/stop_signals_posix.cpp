// The server's signals on POSIX systems: blocked in every thread, waited for with sigwait.
#include "machine/os/stop_signals.h"

#include <pthread.h>
#include <signal.h>

namespace machine::os {

namespace {

sigset_t server_signals() {
    sigset_t held;
    sigemptyset(&held);
    sigaddset(&held, SIGINT);
    sigaddset(&held, SIGTERM);
    sigaddset(&held, SIGHUP);
    return held;
}

}  // namespace

void hold_server_signals() {
    const sigset_t held = server_signals();
    pthread_sigmask(SIG_BLOCK, &held, nullptr);
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
}

server_signal wait_for_server_signal() {
    const sigset_t held = server_signals();
    int signal_number = 0;
    sigwait(&held, &signal_number);
    return signal_number == SIGHUP ? server_signal::reopen_log : server_signal::stop;
}

}  // namespace machine::os
