// Prints, in whole milliseconds, what a whole sequence with position targets spends in its
// prescribed waits: the whole-run benchmarks report the time a run takes beyond it.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "common/waits.hpp"

// With --without-input, those of a sequence that acts through the accessibility tree.
int main(int argc, char** argv) {
    const bool without_input = argc > 1 && std::strcmp(argv[1], "--without-input") == 0;
    std::printf("%ld\n", std::lround((without_input ? sa::SEQUENCE_WAITS_WITHOUT_INPUT : sa::SEQUENCE_WAITS) * 1000));
    return 0;
}
