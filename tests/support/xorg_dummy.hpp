#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

#include "common/geometry.hpp"

namespace test {

// An Xorg server on its dummy video driver, whose outputs are real RandR CRTCs: unlike Xvfb it
// keeps the pointer on the monitors, as hardware does. Each monitor is one output's mode, at
// its place. Sets DISPLAY while it lives. `why_not` says why it could not start (not root, no
// Xorg, the server refused); then nothing runs.
struct XorgDummy {
    explicit XorgDummy(const std::vector<sa::WindowRect>& monitors);
    ~XorgDummy();
    XorgDummy(const XorgDummy&) = delete;
    XorgDummy& operator=(const XorgDummy&) = delete;

    std::string why_not;
    std::string display;
    std::string folder;  // its configuration and log
    pid_t server = -1;
};

}  // namespace test
