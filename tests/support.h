// Shared fixtures of the test suite: the leak check every test ends with, and the
// out-of-memory loop that fails each allocation of an operation in turn; with them
// the model of the wire format (wire_model.h) that the fuzz harnesses share.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <functional>

#include "wire_model.h"
#include "zelplatform.h"

namespace zeltest {

// Every test ends with as many live blocks as it started with.
class LeakChecked : public ::testing::Test {
  protected:
    void SetUp() override { live_before_ = slab_live_blocks(); }
    void TearDown() override {
        slab_fail_nth(0);
        size_t live = slab_live_blocks();
        if (live != live_before_) {
            slab_report_live(stderr);
        }
        EXPECT_EQ(live, live_before_) << "blocks leaked by this test";
    }

  private:
    size_t live_before_ = 0;
};

// How many allocation calls `op` makes when nothing fails.
inline size_t count_allocations(const std::function<void()> &op) {
    size_t before = slab_alloc_calls();
    op();
    return slab_alloc_calls() - before;
}

// Runs `attempt(k)` for each k in 1..n. `attempt` sets up its own state, calls
// slab_fail_nth(k) right before the operation under test, and checks the outcome;
// the failure is disarmed after each attempt. `n` is normally count_allocations()
// of an undisturbed run.
inline void for_each_allocation_failure(size_t n, const std::function<void(size_t)> &attempt) {
    for (size_t k = 1; k <= n; ++k) {
        SCOPED_TRACE(::testing::Message() << "allocation " << k << " of " << n << " fails");
        attempt(k);
        slab_fail_nth(0);
    }
}

} // namespace zeltest
