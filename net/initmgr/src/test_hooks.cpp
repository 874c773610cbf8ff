/*
 * Keeps one process-wide set of test hooks behind an atomic flag: storing a set raises the flag
 * with release order, and readers that see it raised get a pointer, otherwise null.
 */
#include "InitSeqTestHooks.h"

#include "seq_state.h"

#include <atomic>

namespace tvr::initmgr {
namespace {

testing::Hooks g_hooks;
std::atomic<bool> g_hooksSet{false};

}  // namespace

const testing::Hooks* activeHooks() { return g_hooksSet.load(std::memory_order_acquire) ? &g_hooks : nullptr; }

namespace testing {

void setHooks(Hooks hooks) {
    g_hooksSet.store(false, std::memory_order_release);
    g_hooks = std::move(hooks);
    g_hooksSet.store(true, std::memory_order_release);
}

void clearHooks() {
    g_hooksSet.store(false, std::memory_order_release);
    g_hooks = {};
}

}  // namespace testing
}  // namespace tvr::initmgr
