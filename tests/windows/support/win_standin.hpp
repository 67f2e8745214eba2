#pragma once

#include <filesystem>
#include <map>
#include <string>

#include <windows.h>

#include "common/geometry.hpp"
#include "support/win_process.hpp"

namespace test {

// standin_messenger_win.exe with the title, shown and placed, with its window's and controls'
// rectangles as it measured them ("window", "icon", "field", "save"); killed when this goes.
struct StandIn {
    std::filesystem::path dir;
    Child child;
    std::map<std::string, sa::WindowRect> geometry;

    explicit StandIn(const std::string& title);
    ~StandIn();
    StandIn(const StandIn&) = delete;
    StandIn& operator=(const StandIn&) = delete;

    HWND window() const;
    // A control's window by its class and text ("Edit", nullptr for the field).
    HWND control(const wchar_t* window_class, const wchar_t* text) const;
};

// The middle of a rectangle, as a user would aim at it.
POINT centre(const sa::WindowRect& r);

}  // namespace test
