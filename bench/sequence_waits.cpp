// Prints, in whole milliseconds, what a whole sequence with position targets spends in its
// prescribed waits: the whole-run benchmarks report the time a run takes beyond it.
#include <cmath>
#include <cstdio>

#include "common/waits.hpp"

int main() {
    std::printf("%ld\n", std::lround(sa::SEQUENCE_WAITS * 1000));
    return 0;
}
