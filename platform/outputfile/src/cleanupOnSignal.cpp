// Temporaries removed by a terminating signal.  The handler runs at any
// moment, so it only reads slots through lock-free atomics and calls
// async-signal-safe functions (unlinkat, getpid, sigaction, raise).

#include "outputFileRecord.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace outputfile {
namespace {

// Enough for every thread of a many-file run of the tool with two results
// open each.
constexpr int kSlots = 256;
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGXFSZ};

enum SlotState : int { kFree = 0, kFilling = 1, kArmed = 2 };

struct Slot {
    std::atomic<int> state{kFree};
    pid_t owner = 0;  // a forked child must not remove its parent's files
    int dirfd = -1;
    char name[NAME_MAX + 1] = {};
};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the slots");

Slot slots[kSlots];

void removeTemporaries()
{
    const pid_t self = ::getpid();
    for (Slot& s : slots)
        if (s.state.load(std::memory_order_acquire) == kArmed && s.owner == self)
            ::unlinkat(s.dirfd, s.name, 0);
}

void onTerminatingSignal(int sig)
{
    const int saved = errno;
    removeTemporaries();
    // End the process as the signal's default action would; the signal is
    // blocked while this handler runs and arrives as soon as it returns.
    struct sigaction fallback;
    std::memset(&fallback, 0, sizeof fallback);
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(sig, &fallback, nullptr);
    ::raise(sig);
    errno = saved;
}

void installWhereDefault()
{
    for (const int sig : kSignals) {
        struct sigaction current;
        if (::sigaction(sig, nullptr, &current) != 0) continue;
        if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) continue;
        struct sigaction ours;
        std::memset(&ours, 0, sizeof ours);
        ours.sa_handler = onTerminatingSignal;
        ours.sa_mask = terminatingSignals();
        ::sigaction(sig, &ours, nullptr);
    }
}

}  // namespace

sigset_t terminatingSignals()
{
    sigset_t set;
    sigemptyset(&set);
    for (const int sig : kSignals) sigaddset(&set, sig);
    return set;
}

SignalsHeld::SignalsHeld()
{
    const sigset_t set = terminatingSignals();
    ::pthread_sigmask(SIG_BLOCK, &set, &previous_);
}

SignalsHeld::~SignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

int rememberTemporary(int dirfd, const char* name)
{
    if (std::strlen(name) > NAME_MAX) return -1;
    installWhereDefault();
    for (int i = 0; i < kSlots; ++i) {
        int expected = kFree;
        if (!slots[i].state.compare_exchange_strong(expected, kFilling, std::memory_order_acq_rel))
            continue;
        slots[i].owner = ::getpid();
        slots[i].dirfd = dirfd;
        std::strcpy(slots[i].name, name);
        slots[i].state.store(kArmed, std::memory_order_release);
        return i;
    }
    return -1;
}

void forgetTemporary(int slot)
{
    if (slot >= 0 && slot < kSlots) slots[slot].state.store(kFree, std::memory_order_release);
}

}  // namespace outputfile
