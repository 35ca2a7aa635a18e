#include "tools/task_program/stop_signals.h"

#include <pthread.h>
#include <signal.h>

#include <cerrno>

namespace xcptask {
namespace {

sigset_t stopSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    // The reader of the output went away (xcp_task | head): stop as cleanly as on SIGHUP rather
    // than die without DISCONNECT, or measure on for no one.
    sigaddset(&set, SIGPIPE);
    return set;
}

}  // namespace

void blockStopSignals() {
    // An ignored SIGPIPE (inherited from a parent) would be thrown away, not kept pending for
    // waitForStopSignal; SIGHUP stays as it came, so that nohup keeps its meaning.
    signal(SIGPIPE, SIG_DFL);
    const sigset_t set = stopSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int waitForStopSignal(std::chrono::milliseconds timeout) {
    const sigset_t set = stopSet();
    const auto ms = timeout.count() < 0 ? 0 : timeout.count();
    timespec wait{static_cast<time_t>(ms / 1000), static_cast<long>((ms % 1000) * 1000000)};
    for (;;) {
        const int signal = sigtimedwait(&set, nullptr, &wait);
        if (signal > 0) return signal;
        // EINTR: another signal; the remaining time is not known, so a short wait is accepted.
        if (errno != EINTR) return 0;
    }
}

bool StopRequest::waitFor(std::chrono::milliseconds timeout) {
    if (signal_ != 0) return true;
    signal_ = waitForStopSignal(timeout);
    if (signal_ != 0) when_ = Clock::now();
    return signal_ != 0;
}

bool StopRequest::another() {
    return signal_ != 0 && waitForStopSignal(std::chrono::milliseconds(0)) != 0;
}

std::string stopSignalName(int signal) {
    switch (signal) {
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        case SIGHUP:
            return "SIGHUP";
        case SIGPIPE:
            return "SIGPIPE";
        default:
            return "signal " + std::to_string(signal);
    }
}

}  // namespace xcptask
