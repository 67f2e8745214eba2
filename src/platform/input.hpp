#pragma once

namespace sa::platform {

// Settings of the synthetic input facility, fixed at start-up before anything else runs.
struct InputSettings {
    bool fail_safe = true;       // a pointer in a screen corner makes the next action fail
    double pause_seconds = 0.15;  // slept after every click, key chord and key press
};

void configure_input(const InputSettings& settings);
const InputSettings& input_settings();

}  // namespace sa::platform
