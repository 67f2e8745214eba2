#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "status_automation/log.hpp"
#include "support/log_lines.hpp"

namespace test {

// Sends the log to a file of its own for one test and reads its lines back without time stamps.
struct LogCapture {
    LogCapture() {
        char tmpl[] = "/tmp/sa-log-XXXXXX";
        dir = ::mkdtemp(tmpl);
        sa::_setup_logging(dir);
    }
    ~LogCapture() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::vector<std::string> lines() const {
        std::ifstream in(dir / sa::LOG_FILE);
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) out.push_back(strip_time(line));
        return out;
    }
    std::filesystem::path dir;
};

}  // namespace test
