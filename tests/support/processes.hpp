#pragma once

#include <chrono>

#include <sys/types.h>

namespace test {

// True once the process has ended (reaped or a zombie) within `timeout`.
bool process_ends(pid_t pid, std::chrono::milliseconds timeout = std::chrono::seconds(5));

}  // namespace test
