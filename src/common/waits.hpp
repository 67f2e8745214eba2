// The waits a run prescribes, in seconds: the messenger needs them to bring its window to the
// front, open its status panel and take the keys.
#pragma once

namespace sa {

inline constexpr double ACTIVATION_WAIT = 0.3;  // after the window was brought to the front
inline constexpr double SETTLE_WAIT = 0.7;      // before the rectangle is read
inline constexpr double AFTER_ICON_WAIT = 0.4;
inline constexpr double AFTER_FIELD_WAIT = 0.5;
inline constexpr double AFTER_KEY_WAIT = 0.3;  // after Ctrl+A, Delete and Ctrl+V
inline constexpr double INPUT_PAUSE = 0.15;    // after every click, key chord and key press

// The longest any call waits for the display server's answer (a stopped X server accepts a
// connection and then answers nothing); past it the run ends, naming the display. Only the
// test tree's build shortens it (-DSA_DISPLAY_WAIT_FOR_TESTS=seconds); nothing at run time can.
#ifdef SA_DISPLAY_WAIT_FOR_TESTS
inline constexpr double DISPLAY_WAIT_LIMIT = SA_DISPLAY_WAIT_FOR_TESTS;
#else
inline constexpr double DISPLAY_WAIT_LIMIT = 60;
#endif

// What a whole sequence with position targets spends waiting: three clicks, two chords and a
// key press, each with its pause.
inline constexpr double SEQUENCE_WAITS =
    ACTIVATION_WAIT + SETTLE_WAIT + AFTER_ICON_WAIT + AFTER_FIELD_WAIT + 3 * AFTER_KEY_WAIT + 6 * INPUT_PAUSE;

// The same sequence acting through the accessibility tree: no activation and no input, so
// neither the activation's wait nor the pauses after input.
inline constexpr double SEQUENCE_WAITS_WITHOUT_INPUT =
    SETTLE_WAIT + AFTER_ICON_WAIT + AFTER_FIELD_WAIT + 3 * AFTER_KEY_WAIT;

}  // namespace sa
