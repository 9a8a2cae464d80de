#include "runner/case/interrupt_hooks.h"

#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

namespace nk {
namespace {

struct Hooks {
    std::mutex mutex;
    std::vector<std::function<void()>> list;
    bool closed = false;
};

// Never destroyed: the signal thread may use it while the process exits.
Hooks& hooks() {
    static Hooks* instance = new Hooks;
    return *instance;
}

std::atomic<bool> interrupted{false};

}  // namespace

void note_interrupt_arrived() { interrupted.store(true, std::memory_order_release); }

bool interrupt_arrived() { return interrupted.load(std::memory_order_acquire); }

bool on_interrupt(std::function<void()> hook) {
    Hooks& registry = hooks();
    std::lock_guard lock(registry.mutex);
    if (registry.closed) return false;
    registry.list.push_back(std::move(hook));
    return true;
}

void close_interrupt_hooks() {
    Hooks& registry = hooks();
    std::lock_guard lock(registry.mutex);
    registry.closed = true;
}

// Runs the hooks once; later calls find none, but wait until the first has
// finished them, so an interrupt during the end of a run still ends the
// process only once its clean-up is done.
void run_interrupt_hooks() {
    static std::mutex* running = new std::mutex;  // never destroyed, as hooks()
    std::lock_guard hold(*running);
    std::vector<std::function<void()>> to_run;
    {
        Hooks& registry = hooks();
        std::lock_guard lock(registry.mutex);
        registry.closed = true;
        to_run = std::move(registry.list);
    }
    for (const auto& hook : to_run) {
        try {
            hook();
        } catch (...) {
            // The process is ending; the remaining hooks still run.
        }
    }
}

}  // namespace nk
