/*
 * Waits for a process to end by polling its /proc entry every 10 ms until the deadline.
 */
#include "support/processes.hpp"

#include <fstream>
#include <string>
#include <thread>

namespace test {

bool process_ends(pid_t pid, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) return true;
        // The state follows the parenthesised name, which may itself hold spaces.
        const auto close = line.rfind(')');
        // Z marks a process that has exited but is not yet reaped; in "7 (a b) Z 1" it stands two
        // places after the last parenthesis.
        if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace test
