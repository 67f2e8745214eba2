#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <windows.h>

#include "desktop/window.hpp"
#include "support/win_process.hpp"

namespace test {

// One window of window_fixture.exe, as it reported it.
struct FixtureWindow {
    HWND handle = nullptr;
    sa::WindowRect rect;
    bool visible = false;
    std::string title;
};

// window_fixture.exe with one window per spec ("show:<title>", "hide:<title>" or "min:<title>",
// shown minimised), started and ready; killed when this goes.
struct Fixture {
    std::filesystem::path dir;
    Child child;
    std::vector<FixtureWindow> windows;

    explicit Fixture(const std::vector<std::string>& specs, const std::vector<std::string>& options = {});
    ~Fixture();
    Fixture(const Fixture&) = delete;
    Fixture& operator=(const Fixture&) = delete;

    std::vector<std::string> clicks() const { return read_lines(dir / "clicks"); }
    std::vector<std::string> keys() const { return read_lines(dir / "keys"); }
};

// Brings the window to the front and waits until the system says it is there.
bool bring_to_front(HWND window);

// The fixture window that the system has in front, or -1.
int foreground_index(const Fixture& fixture);

std::string to_text(const sa::WindowRect& r);

}  // namespace test
