#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/log.hpp"
#include "platform/system.hpp"
#include "status_automation/log.hpp"
#include "support/log_lines.hpp"
#include "support/temp_dir.hpp"

namespace test {

// A log file's lines without time stamps, split at the system's own line end, so that a wrong
// line end shows in a comparison.
inline std::vector<std::string> read_log_lines(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string end(sa::platform::line_end());
    std::vector<std::string> out;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t stop = text.find(end, start);
        if (stop == std::string::npos) {
            out.push_back("(no line end) " + text.substr(start));
            break;
        }
        out.push_back(strip_time(text.substr(start, stop - start)));
        start = stop + end.size();
    }
    return out;
}

// Sends the log to a file of its own for one test and reads its lines back without time stamps.
struct LogCapture {
    LogCapture() : dir(make_temp_dir("sa-log-")) { sa::_setup_logging(dir); }
    ~LogCapture() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::vector<std::string> lines() const { return read_log_lines(dir / sa::LOG_FILE); }
    std::filesystem::path dir;
};

}  // namespace test
