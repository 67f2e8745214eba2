// The accessibility bus of the test's own D-Bus session (tests/a11y_session.sh), published on
// the display as a desktop session's bus launcher does: toolkits look for it there.
#pragma once

#include <stdexcept>
#include <string>

#include "support/x_desktop.hpp"

namespace test {

inline void publish_accessibility_bus() {
    std::string reply;
    run_tool({"gdbus", "call", "--session", "--dest", "org.a11y.Bus", "--object-path", "/org/a11y/bus", "--method",
              "org.a11y.Bus.GetAddress"},
             &reply);
    const auto from = reply.find('\''), to = reply.rfind('\'');
    if (from == std::string::npos || from == to) throw std::runtime_error("no accessibility bus: " + reply);
    if (run_tool({"xprop", "-root", "-f", "AT_SPI_BUS", "8s", "-set", "AT_SPI_BUS",
                  reply.substr(from + 1, to - from - 1)}) != 0)
        throw std::runtime_error("xprop could not set AT_SPI_BUS");
}

}  // namespace test
