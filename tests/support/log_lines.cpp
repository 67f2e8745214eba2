/*
 * Cuts the time stamp from a log line by matching the whole line against one layout.
 */
#include "support/log_lines.hpp"

#include <regex>

namespace test {

std::string strip_time(const std::string& line) {
    static const std::regex layout(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d (\[(INFO|WARNING|ERROR)\] .*)$)");
    std::smatch m;
    return std::regex_match(line, m, layout) ? m[1].str() : line;
}

}  // namespace test
