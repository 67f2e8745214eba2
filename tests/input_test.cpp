// GoogleTest before Xlib, whose macros (None, Bool) clash with its names.
#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>

#include "platform/input.hpp"
#include "support/standin_stage.hpp"
#include "support/x_desktop.hpp"
#include "support/x_control.hpp"
#include "support/x_probe.hpp"
#include "support/x_windows.hpp"

namespace {

using sa::platform::InputResult;
using sa::platform::Key;

// The window covers x 100 to 699 and y 80 to 479 of the screen. Points the tests expect it to
// receive must stay inside that area, and subtracting left and top turns a root position into a
// window one.
constexpr int window_left = 100, window_top = 80, window_width = 600, window_height = 400;

// A bare display (no window manager) with a focused window that records what it receives.
struct Input : testing::Test {
    // The settings outlive a single call, so they are set before each test and put back to the
    // defaults after it. No pause keeps the tests quick. The fail-safe stays on, which means a
    // pointer left in a corner would abort any action.
    Input() { sa::platform::configure_input({.fail_safe = true, .pause_seconds = 0}); }
    ~Input() override { sa::platform::configure_input({}); }

    // Members are built in this order and destroyed in reverse, so the window goes before the
    // connection it was created on, and the connection before the desktop.
    test::XDesktop desktop{{.window_manager = false}};
    test::XConnection x;
    std::optional<test::EventWindow> target;

    void SetUp() override {
        target.emplace(x, window_left, window_top, window_width, window_height);
        // (300, 300) is inside the window and far from every corner, so the fail-safe does not
        // fire unless a test moves the pointer itself.
        test::park_pointer(x.display, 300, 300);
    }

    // Builds an expected event. The keycode is looked up in group 0, so this fits only symbols
    // found in the first group. X reports the modifier state from just before an event: pressing
    // Control carries 0, while releasing it carries ControlMask.
    test::ReceivedEvent key(int type, KeySym sym, unsigned state) {
        test::ReceivedEvent e;
        e.type = type;
        e.keycode = test::keycode_in_group(x.display, sym, 0);
        e.state = state;
        e.keysym = sym;
        return e;
    }
};

// The core modifiers and the keyboard group an event carried.
constexpr unsigned modifiers_and_group = 0xff | (3u << 13);

// Compares type, key, state and symbol in order. The size check comes first because the loop
// indexes both lists by the wanted one's length. A failed ASSERT leaves only this helper, and the
// calling test goes on.
void expect_keys(const std::vector<test::ReceivedEvent>& got, const std::vector<test::ReceivedEvent>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE("event " + std::to_string(i));
        EXPECT_EQ(got[i].type, want[i].type);
        EXPECT_EQ(got[i].keycode, want[i].keycode);
        // The mask is 0x60ff, which drops the pointer button bits 8 to 12. Only the received state
        // is masked, so a wanted state must not carry bits outside it.
        EXPECT_EQ(got[i].state & modifiers_and_group, want[i].state);
        EXPECT_EQ(got[i].keysym, want[i].keysym);
    }
}

// Each point is checked in root and in window coordinates. For example, (250.5, 180.5) must arrive
// at root (251, 181), which is (151, 101) in the window.
TEST_F(Input, ClickLandsOnTheNearestPixel) {
    struct Row {
        double x, y;
        int px, py;
    };
    const std::vector<Row> rows = {
        {250.4, 180.6, 250, 181},
        {250.5, 180.5, 251, 181},  // halves away from zero, as std::lround does
        {399.49, 300.51, 399, 301},
        {120.0, 90.0, 120, 90},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.x) + ", " + std::to_string(row.y));
        const InputResult result = sa::platform::click(row.x, row.y);
        ASSERT_TRUE(result.ok) << result.error;
        const auto got = target->take();
        // Exactly one press and one release per row: a leftover from the row before or a doubled
        // click would change the count.
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0].type, ButtonPress);
        EXPECT_EQ(got[1].type, ButtonRelease);
        for (const auto& e : got) {
            EXPECT_EQ(e.button, 1u);
            EXPECT_EQ(e.x_root, row.px);
            EXPECT_EQ(e.y_root, row.py);
            EXPECT_EQ(e.x, row.px - window_left);
            EXPECT_EQ(e.y, row.py - window_top);
        }
    }
}

// XTest would move the pointer only as far as the screen's edge and click there: a point is
// clicked when it lies on the screen after rounding, and refused with nothing sent otherwise.
TEST_F(Input, ClicksOnlyPointsOnTheScreen) {
    const int width = DisplayWidth(x.display, DefaultScreen(x.display));
    const int height = DisplayHeight(x.display, DefaultScreen(x.display));
    // The halves are integer divisions, so the middle is a whole pixel and rounding leaves it
    // alone. The last column is width - 1; width itself is already past the edge.
    const double mid_x = width / 2, mid_y = height / 2, right = width - 1, bottom = height - 1;
    struct Row {
        double x, y;
        bool on_screen;
        long px, py;  // after rounding
    };
    // On a 1280x800 screen, right + 0.4 is 1279.4 and rounds back to column 1279, while bottom +
    // 0.5 is 799.5 and rounds to 800, one past the last row. No accepted point is near a corner,
    // so the fail-safe plays no part.
    const std::vector<Row> rows = {
        {mid_x, mid_y, true, width / 2, height / 2},
        {0, mid_y, true, 0, height / 2},  // on each edge
        {right, mid_y, true, width - 1, height / 2},
        {mid_x, 0, true, width / 2, 0},
        {mid_x, bottom, true, width / 2, height - 1},
        {-0.4, mid_y, true, 0, height / 2},  // rounded onto an edge
        {right + 0.4, mid_y, true, width - 1, height / 2},
        {-1, mid_y, false, -1, height / 2},  // just past each edge
        {right + 1, mid_y, false, width, height / 2},
        {mid_x, -1, false, width / 2, -1},
        {mid_x, bottom + 1, false, width / 2, height},
        {-0.5, mid_y, false, -1, height / 2},  // rounded past an edge
        {mid_x, bottom + 0.5, false, width / 2, height},
        {-2000, 29, false, -2000, 29},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.x) + ", " + std::to_string(row.y));
        // Parked again for each row, because an accepted click leaves the pointer at its target. A
        // refused one must leave it exactly here.
        test::park_pointer(x.display, 300, 300);
        const InputResult result = sa::platform::click(row.x, row.y);
        Window root = 0, child = 0;
        int pointer_x = 0, pointer_y = 0, window_x = 0, window_y = 0;
        unsigned mask = 0;
        // Asked of the root window, so the position is in screen coordinates. The child, window
        // position and mask are filled in because the call demands them, and are not looked at.
        XQueryPointer(x.display, DefaultRootWindow(x.display), &root, &child, &pointer_x, &pointer_y, &window_x,
                      &window_y, &mask);
        // Taken for every row, so that clicks accepted earlier cannot spoil the empty check of a
        // refused one. Accepted rows do not look at the events: points on the screen's edges lie
        // outside the window.
        const auto got = target->take();
        EXPECT_FALSE(result.aborted);
        if (row.on_screen) {
            EXPECT_TRUE(result.ok) << result.error;
            EXPECT_EQ(pointer_x, row.px);
            EXPECT_EQ(pointer_y, row.py);
        } else {
            EXPECT_FALSE(result.ok);
            // The message carries the rounded point, not the one passed in: for (-0.5, 400) on a
            // 1280x800 screen it names (-1, 400).
            EXPECT_EQ(result.error, "click: point (" + std::to_string(row.px) + ", " + std::to_string(row.py) +
                                        ") is off the " + std::to_string(width) + "x" + std::to_string(height) +
                                        " screen");
            EXPECT_EQ(pointer_x, 300);
            EXPECT_EQ(pointer_y, 300);
            EXPECT_TRUE(got.empty());
        }
    }
}

TEST_F(Input, KeysArriveWithControlHeldForChords) {
    // The letter is nested inside Control: Control down, letter down, letter up, Control up. The
    // last event still carries ControlMask, since Control was held until then.
    ASSERT_TRUE(sa::platform::key_chord(Key::control, Key::a).ok);
    expect_keys(target->take(), {key(KeyPress, XK_Control_L, 0), key(KeyPress, XK_a, ControlMask),
                                 key(KeyRelease, XK_a, ControlMask), key(KeyRelease, XK_Control_L, ControlMask)});
    ASSERT_TRUE(sa::platform::key_chord(Key::control, Key::v).ok);
    expect_keys(target->take(), {key(KeyPress, XK_Control_L, 0), key(KeyPress, XK_v, ControlMask),
                                 key(KeyRelease, XK_v, ControlMask), key(KeyRelease, XK_Control_L, ControlMask)});
    ASSERT_TRUE(sa::platform::key_press(Key::del).ok);
    expect_keys(target->take(), {key(KeyPress, XK_Delete, 0), key(KeyRelease, XK_Delete, 0)});
    ASSERT_TRUE(sa::platform::key_press(Key::escape).ok);
    expect_keys(target->take(), {key(KeyPress, XK_Escape, 0), key(KeyRelease, XK_Escape, 0)});
}

// With a Cyrillic group active, the keys that carry Latin a and v are the ones sent: those are
// what toolkits match Ctrl+A and Ctrl+V against, whatever group is active.
TEST_F(Input, ChordsUseTheLatinKeysWhileTheRussianGroupIsActive) {
    struct Row {
        const char* layout;
        // The order in the layout name gives the indexes: "ru,us" puts Russian in group 0 and
        // Latin in group 1, "us,ru" the reverse. Both orders are run so that a lookup limited to
        // the first group would fail one of them.
        int russian, latin;  // group indexes
    };
    for (const Row row : {Row{"ru,us", 0, 1}, Row{"us,ru", 1, 0}}) {
        SCOPED_TRACE(row.layout);
        ASSERT_EQ(test::run_tool({"setxkbmap", "-layout", row.layout}), 0);
        test::lock_group(x.display, row.russian);
        // Without this check a group that failed to switch would let the chords pass under the
        // Latin layout, proving nothing.
        ASSERT_EQ(test::active_group(x.display), row.russian);

        // Modifier keys have one group only.
        const unsigned control = test::keycode_in_group(x.display, XK_Control_L, 0);
        // An event's state holds the group in bits 13 and 14. With Russian as group 1 this is
        // 0x2000, and together with ControlMask the letter's events carry 0x2004; as group 0 it
        // adds nothing.
        const unsigned group = static_cast<unsigned>(row.russian) << 13;
        struct Chord {
            Key key;
            KeySym latin, cyrillic;
        };
        for (const Chord chord : {Chord{Key::a, XK_a, XK_Cyrillic_ef}, Chord{Key::v, XK_v, XK_Cyrillic_em}}) {
            const unsigned code = test::keycode_in_group(x.display, chord.latin, row.latin);
            ASSERT_NE(code, 0u);
            // Makes sure that the one physical key carries both symbols. The keysym expected
            // further down is the Cyrillic one, although the key was chosen for its Latin letter.
            ASSERT_EQ(XkbKeycodeToKeysym(x.display, static_cast<KeyCode>(code), row.russian, 0), chord.cyrillic);
            const InputResult result = sa::platform::key_chord(Key::control, chord.key);
            ASSERT_TRUE(result.ok) << result.error;
            const auto got = target->take();
            ASSERT_EQ(got.size(), 4u);
            EXPECT_EQ(got[0].keycode, control);
            // Events 1 and 2 are the letter's press and release, the two between Control's own.
            for (int i : {1, 2}) {
                EXPECT_EQ(got[i].keycode, code);
                EXPECT_EQ(got[i].state & modifiers_and_group, ControlMask | group);
                EXPECT_EQ(got[i].keysym, chord.cyrillic);
            }
            EXPECT_EQ(got[3].keycode, control);
        }
    }
}

// Every key is looked up before the first event: a chord whose key the map lacks sends nothing,
// not even the modifier. The map is the one in force now, also after an action that saw another.
TEST_F(Input, AKeyMissingFromTheMapFailsBeforeAnythingIsSent) {
    ASSERT_TRUE(sa::platform::key_chord(Key::control, Key::a).ok);
    // Also empties the window's record, so the empty check at the end sees only the second chord.
    ASSERT_EQ(target->take().size(), 4u);
    ASSERT_EQ(test::run_tool({"setxkbmap", "-layout", "ru"}), 0);
    const InputResult result = sa::platform::key_chord(Key::control, Key::a);
    // A failed lookup is an ordinary failure. The aborted flag is kept for the fail-safe, so the
    // two can be told apart.
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.aborted);
    EXPECT_NE(result.error.find("XKeysymToKeycode"), std::string::npos) << result.error;
    EXPECT_TRUE(target->take().empty());
}

TEST_F(Input, PointerInACornerStopsEveryAction) {
    // The long pause is a probe: a stopped action that still paused would take 5 s and break the
    // 2.5 s limit below.
    sa::platform::configure_input({.fail_safe = true, .pause_seconds = 5});
    const std::vector<std::pair<const char*, std::function<InputResult()>>> actions = {
        {"click", [] { return sa::platform::click(300, 200); }},
        {"chord", [] { return sa::platform::key_chord(Key::control, Key::a); }},
        {"press", [] { return sa::platform::key_press(Key::del); }},
    };
    struct Row {
        int x, y;
        bool stops;
    };
    // The reach is two pixels on both axes: (2, 797) is 2 from the left edge and 2 from the last
    // row, 799, while (3, 0) is one column too far.
    const std::vector<Row> rows = {
        {0, 0, true},      {1279, 0, true}, {0, 799, true},
        {1279, 799, true}, {2, 797, true},  // near enough to a corner
        {3, 0, false},                      // on the top edge, but past a corner's reach
        {640, 400, false},
    };
    for (const auto& row : rows) {
        for (const auto& [name, action] : actions) {
            SCOPED_TRACE(std::string(name) + " at " + std::to_string(row.x) + ", " + std::to_string(row.y));
            // Set before each action, not once per row, since a click that is carried out moves
            // the pointer to (300, 200).
            test::park_pointer(x.display, row.x, row.y);
            // Rows that let the action through would otherwise wait 5 s for each of three actions.
            // The long pause is put back right after the action.
            if (!row.stops) sa::platform::configure_input({.fail_safe = true, .pause_seconds = 0});
            const auto start = std::chrono::steady_clock::now();
            const InputResult result = action();
            const auto took = std::chrono::steady_clock::now() - start;
            sa::platform::configure_input({.fail_safe = true, .pause_seconds = 5});
            const auto got = target->take();
            if (row.stops) {
                EXPECT_FALSE(result.ok);
                EXPECT_TRUE(result.aborted);
                // The message must name where the pointer was found, not where the click was
                // aimed.
                EXPECT_NE(result.error.find("(" + std::to_string(row.x) + ", " + std::to_string(row.y) + ")"),
                          std::string::npos)
                    << result.error;
                EXPECT_TRUE(got.empty());
                // The 5 s pause belongs to actions that were carried out.
                EXPECT_LT(took, std::chrono::milliseconds(2500));
            } else {
                EXPECT_TRUE(result.ok) << result.error;
                EXPECT_FALSE(result.aborted);
                EXPECT_FALSE(got.empty());
            }
        }
    }
}

TEST_F(Input, WithoutTheFailSafeACornerDoesNotStopActions) {
    sa::platform::configure_input({.fail_safe = false, .pause_seconds = 0});
    test::park_pointer(x.display, 0, 0);
    // The key goes first because it leaves the pointer in the corner. The click then starts from
    // there too, before moving it away.
    const InputResult pressed = sa::platform::key_press(Key::del);
    ASSERT_TRUE(pressed.ok) << pressed.error;
    EXPECT_EQ(target->take().size(), 2u);
    const InputResult clicked = sa::platform::click(300, 200);
    ASSERT_TRUE(clicked.ok) << clicked.error;
    EXPECT_EQ(target->take().size(), 2u);
}

TEST_F(Input, PausesAfterEachAction) {
    const double pause = 0.3;
    sa::platform::configure_input({.fail_safe = true, .pause_seconds = pause});
    const std::vector<std::function<InputResult()>> actions = {
        [] { return sa::platform::click(300, 200); },
        [] { return sa::platform::key_chord(Key::control, Key::v); },
        [] { return sa::platform::key_press(Key::del); },
    };
    for (const auto& action : actions) {
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(action().ok);
        // Only a lower bound is checked, as a busy machine can make an action take longer. The
        // steady clock is not affected by changes to the system time.
        EXPECT_GE(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), pause);
    }
}

TEST(InputWithoutXtest, EveryActionReportsTheMissingExtension) {
    sa::platform::configure_input({.fail_safe = true, .pause_seconds = 0});
    test::XDesktop desktop({.window_manager = false, .server_args = {"-extension", "XTEST"}});
    // All three actions run while the list is built, before the first result is checked.
    for (const InputResult& result : {sa::platform::click(10, 10), sa::platform::key_chord(Key::control, Key::a),
                                      sa::platform::key_press(Key::del)}) {
        EXPECT_FALSE(result.ok);
        EXPECT_FALSE(result.aborted);
        EXPECT_EQ(result.error, "XTEST extension missing on display " + desktop.display);
    }
    // There is no fixture here to put the defaults back, so the test does it for those that
    // follow.
    sa::platform::configure_input({});
}

// One 1600x900 Xvfb screen split by xrandr --setmonitor into a left monitor of 1000x900 and a
// shorter right one of 600x500 at 1000,0.
void split_screen() {
    // The left monitor covers x 0 to 999 and y 0 to 899, the right one x 1000 to 1599 and y 0 to
    // 499. That leaves x 1000 to 1599, y 500 to 899 on the screen but on no monitor. The figures
    // after the slashes are sizes in millimetres.
    ASSERT_EQ(test::run_tool({"xrandr", "--setmonitor", "left", "1000/264x900/238+0+0", "screen"}), 0);
    ASSERT_EQ(test::run_tool({"xrandr", "--setmonitor", "right", "600/158x500/132+1000+0", "none"}), 0);
}

// The corners a pointer rests in on hardware are the monitors': those of the shorter monitor
// lie inside the screen, off its corners.
TEST(FailSafeAcrossMonitors, StopsInEveryMonitorsCorners) {
    test::XDesktop desktop({.width = 1600, .height = 900, .window_manager = false});
    split_screen();
    test::XConnection x;
    struct Row {
        int x, y;
        bool stops;
    };
    // The same two-pixel reach applies at each monitor: (1002, 497) is 2 from column 1000 and 2
    // from row 499, while (1003, 499) is 3 columns away and passes.
    const std::vector<Row> rows = {
        {1000, 499, true},   // the right monitor's bottom-left
        {1002, 497, true},   // near enough to it
        {1599, 499, true},   // its bottom-right
        {1000, 0, true},     // its top-left
        {999, 0, true},      // the left monitor's top-right
        {999, 899, true},    // its bottom-right
        {0, 899, true},      // a corner of the screen and of the left monitor
        {1599, 899, true},   // the screen's corner, off the monitors
        {1300, 499, false},  // the right monitor's bottom edge, no corner
        {1003, 499, false}, {800, 450, false}, {1300, 250, false},
    };
    // The second pass repeats the same points with the fail-safe off, where every one must come
    // back ok.
    for (const bool fail_safe : {true, false}) {
        sa::platform::configure_input({.fail_safe = fail_safe, .pause_seconds = 0});
        for (const Row& row : rows) {
            SCOPED_TRACE(std::to_string(row.x) + ", " + std::to_string(row.y) + (fail_safe ? "" : " without"));
            test::park_pointer(x.display, row.x, row.y);
            // Runs the check alone, with no action after it, so the pointer stays where the row
            // put it.
            const InputResult result = sa::platform::check_fail_safe();
            const bool stops = fail_safe && row.stops;
            EXPECT_EQ(result.aborted, stops);
            EXPECT_EQ(result.ok, !stops) << result.error;
            if (stops) {
                EXPECT_EQ(result.error, sa::platform::fail_safe_abort(row.x, row.y).error);
            }
        }
    }
    sa::platform::configure_input({});
}

// Xvfb would click where no monitor shows (a real server first moves the pointer to a monitor's
// edge): such a point is refused, and nothing reaches the stand-in lying across the edge.
TEST(FailSafeAcrossMonitors, ClicksOnlyPointsOnAMonitor) {
    sa::platform::configure_input({.fail_safe = true, .pause_seconds = 0});
    test::Stage stage({.width = 1600, .height = 900}, [](test::Stage&) { split_screen(); });
    const unsigned long window = test::wait_for_window(test::title);
    ASSERT_TRUE(test::move_window(window, 1050, 300));
    ASSERT_TRUE(test::activate_window(window));
    struct Row {
        int x, y;
        bool on_a_monitor;
    };
    // The right monitor's last row is 499, so (1300, 499) is clicked and (1300, 500), one pixel
    // lower, is refused.
    for (const Row row : {Row{1300, 700, false}, Row{1300, 500, false}, Row{1300, 499, true}, Row{1300, 400, true}}) {
        SCOPED_TRACE(std::to_string(row.x) + ", " + std::to_string(row.y));
        // (800, 450) is on the left monitor and clear of all corners. The fail-safe stays quiet,
        // and an unchanged position shows that a refused click did not move the pointer.
        ASSERT_TRUE(test::warp_pointer(800, 450));
        const std::string before = test::read_file(stage.dir / "input");
        const InputResult result = sa::platform::click(row.x, row.y);
        int px = 0, py = 0;
        ASSERT_TRUE(test::pointer_at(px, py));
        if (row.on_a_monitor) {
            ASSERT_TRUE(result.ok) << result.error;
            std::string after;
            // The click may take a moment to show up in the file, so it is read up to 100 times,
            // 20 ms apart, about 2 s at most. The loop ends at the first change.
            for (int i = 0; i < 100 && (after = test::read_file(stage.dir / "input")) == before; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            EXPECT_EQ(after, before + "button\n");
        } else {
            EXPECT_FALSE(result.ok);
            EXPECT_FALSE(result.aborted);
            EXPECT_EQ(result.error,
                      "click: point (" + std::to_string(row.x) + ", " + std::to_string(row.y) + ") is on no monitor");
            EXPECT_EQ(px, 800);
            EXPECT_EQ(py, 450);
            // Nothing arriving cannot be polled for, so a fixed wait gives a stray click time to
            // show before the file is compared.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            EXPECT_EQ(test::read_file(stage.dir / "input"), before);
        }
    }
    sa::platform::configure_input({});
}

TEST(InputWithoutDisplay, NamesTheCallThatFailed) {
    sa::platform::configure_input({.fail_safe = true, .pause_seconds = 0});
    ::setenv("DISPLAY", ":4093", 1);
    // Both calls are made while DISPLAY names a display that cannot be opened. The variable is
    // removed before the checks, so it does not leak into later tests.
    const InputResult clicked = sa::platform::click(10, 10);
    const InputResult checked = sa::platform::check_fail_safe();
    ::unsetenv("DISPLAY");
    for (const InputResult& result : {clicked, checked}) {
        EXPECT_FALSE(result.ok);
        EXPECT_FALSE(result.aborted);
        EXPECT_EQ(result.error, "XOpenDisplay: cannot open display \":4093\"");
    }
    sa::platform::configure_input({});
}

}  // namespace
