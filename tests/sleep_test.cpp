#include <chrono>

#include <gtest/gtest.h>

#include "common/sleep.hpp"

namespace {

// The sequence's waits give the messenger its time: ending a wait early, even by the part spent
// awake, would take some of it away.
TEST(Sleep, AnExactSleepNeverEndsBeforeItsTime) {
    for (const double seconds : {-1.0, 0.0, 0.0002, 0.0006, 0.003, 0.02}) {
        SCOPED_TRACE(seconds);
        const auto start = std::chrono::steady_clock::now();
        sa::sleep_seconds_exactly(seconds);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        EXPECT_GE(took.count(), seconds);
    }
}

}  // namespace
