#pragma once

#include <string>

namespace test {

// "[LEVEL] message" of a log line, after checking its time stamp's layout; the line itself
// when the layout is wrong, so that a comparison shows it.
std::string strip_time(const std::string& line);

}  // namespace test
