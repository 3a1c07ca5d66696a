// Temporaries removed by a terminating signal.  The handler runs at any
// moment and in any thread, so it only reads slots and counters through
// lock-free atomics and calls async-signal-safe functions (unlinkat, getpid,
// poll, sigaction, raise).  It first lets every SignalsHeld step under way
// in other threads end, and no new one begins once it has started: a commit's
// renames are all done or all undone, and no temporary exists that it does
// not know of, when it removes them.

#include "outputFileRecord.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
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
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler sets the ending flag");

Slot slots[kSlots];

// Threads inside a SignalsHeld step, and whether a handler has begun.
std::atomic<int> stepsUnderWay{0};
std::atomic<bool> ending{false};
// This thread's depth of nested steps: only the outermost counts.
thread_local int stepDepth = 0;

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
    // The thread running this is in no step (steps block the signals), so
    // the others' steps can end; the seq_cst pair with the step's entry
    // makes one side see the other.
    ending.store(true);
    while (stepsUnderWay.load() != 0) ::poll(nullptr, 0, 1);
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

// A child forked while another thread was inside a step has only the
// forking thread: nothing is under way in it.
void afterForkInChild()
{
    stepsUnderWay.store(0);
    ending.store(false);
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
    if (stepDepth++ > 0) return;
    stepsUnderWay.fetch_add(1);
    if (ending.load()) {
        // A handler is removing the temporaries and ending the process: this
        // thread starts nothing more and waits for the end, holding no step.
        stepsUnderWay.fetch_sub(1);
        for (;;) ::pause();
    }
}

SignalsHeld::~SignalsHeld()
{
    if (--stepDepth == 0) stepsUnderWay.fetch_sub(1);
    ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

void prepareSignalCleanup()
{
    static std::atomic<bool> forkHandled{false};
    if (!forkHandled.exchange(true)) ::pthread_atfork(nullptr, nullptr, afterForkInChild);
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

int rememberTemporary(int dirfd, const char* name)
{
    if (std::strlen(name) > NAME_MAX) return -1;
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
