#pragma once

#include <string>
#include <vector>

#include "common/geometry.hpp"

namespace sa::platform {

// Settings of the synthetic input facility, fixed at start-up before anything else runs.
struct InputSettings {
    bool fail_safe = true;        // a pointer in a screen corner makes the next action fail
    double pause_seconds = 0.15;  // slept after every click, key chord and key press
};

void configure_input(const InputSettings& settings);
const InputSettings& input_settings();

// The outcome of one synthetic action. `aborted` marks the fail-safe: the pointer was in a
// corner of the screen, and nothing was sent.
struct InputResult {
    bool ok = true;
    bool aborted = false;
    std::string error;  // the call that failed and the system's text, or the abort's reason
};

enum class Key { control, a, v, del, escape };

// The fail-safe's corners: a pointer within 2 px of a corner of the screen area whose top-left
// point is (left, top).
bool in_fail_safe_corner(int x, int y, int left, int top, int width, int height);
// The same for every monitor's corners, where a real server stops a pushed pointer.
bool in_fail_safe_corner_of(int x, int y, const std::vector<WindowRect>& monitors);
// The result of an action stopped by the fail-safe, the pointer being at (x, y).
InputResult fail_safe_abort(int x, int y);

// The fail-safe alone, where a run is about to act without input of its own (an image search's
// attempt): aborted when the pointer is in a corner of any monitor (or of the screen).
InputResult check_fail_safe();

// Each action checks the fail-safe first, then sends its events, then sleeps the pause.
// Fractional points are rounded to the nearest pixel; a point off the screen after rounding
// fails with nothing sent.
InputResult click(double x, double y);
// Holds `modifier`, presses and releases `key`, releases `modifier`.
InputResult key_chord(Key modifier, Key key);
InputResult key_press(Key key);

}  // namespace sa::platform
