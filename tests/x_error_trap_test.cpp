// The X error trap on a real X server: requests that fail on purpose, traps inside traps, and the
// handler that was there before.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <string>
#include <vector>

#include "platform/linux/x_error_trap.hpp"
#include "support/x_desktop.hpp"
#include "support/x_probe.hpp"

namespace {

using sa::platform::x11::XErrorTrap;

// The handler a test sets before its traps; it counts what reaches it.
int outside_errors = 0;
int count_outside(Display*, XErrorEvent*) {
    ++outside_errors;
    return 0;
}

struct ErrorTrap : testing::Test {
    test::XDesktop desktop{{.width = 320, .height = 240, .window_manager = false}};
    test::XConnection x;
    XErrorHandler saved = nullptr;

    void SetUp() override {
        ASSERT_NE(x.display, nullptr);
        outside_errors = 0;
        saved = XSetErrorHandler(count_outside);
    }
    void TearDown() override { XSetErrorHandler(saved); }

    // A window id that names no window: one that was there and has gone.
    Window gone_window() {
        const Window w = XCreateSimpleWindow(x.display, DefaultRootWindow(x.display), 0, 0, 1, 1, 0, 0, 0);
        XDestroyWindow(x.display, w);
        XSync(x.display, False);
        return w;
    }
    // A request that fails with BadWindow, naming `window`, seen once the server answered.
    void fail_on(Window window) {
        XMapWindow(x.display, window);
        XSync(x.display, False);
    }
};

TEST_F(ErrorTrap, KeepsTheFirstErrorsTextAndEveryResource) {
    const Window first = gone_window(), second = gone_window();
    XErrorTrap trap;
    EXPECT_FALSE(trap.caught());
    EXPECT_EQ(trap.first_error(), "");
    fail_on(first);
    ASSERT_TRUE(trap.caught());
    // Xlib's own wording of core error 3.
    EXPECT_EQ(trap.first_error(), "BadWindow (invalid Window parameter)");
    // An atom no one interned: BadAtom, which must not replace the first text.
    EXPECT_EQ(XGetAtomName(x.display, 0x7fffff0), nullptr);
    fail_on(second);
    EXPECT_EQ(trap.first_error(), "BadWindow (invalid Window parameter)");
    EXPECT_EQ(trap.take_resources(), (std::vector<XID>{first, 0x7fffff0, second}));
    EXPECT_TRUE(trap.take_resources().empty()) << "taken once";
    EXPECT_TRUE(trap.caught());
    EXPECT_EQ(outside_errors, 0);
}

TEST_F(ErrorTrap, ARequestThatSucceedsCatchesNothing) {
    XErrorTrap trap;
    const Window w = XCreateSimpleWindow(x.display, DefaultRootWindow(x.display), 0, 0, 1, 1, 0, 0, 0);
    XMapWindow(x.display, w);
    XDestroyWindow(x.display, w);
    XSync(x.display, False);
    EXPECT_FALSE(trap.caught());
    EXPECT_TRUE(trap.take_resources().empty());
}

TEST_F(ErrorTrap, AnInnerTrapTakesItsErrorsAndGivesTheOuterOneBack) {
    const Window a = gone_window(), b = gone_window(), c = gone_window();
    {
        XErrorTrap outer;
        {
            XErrorTrap inner;
            fail_on(a);
            EXPECT_TRUE(inner.caught());
            EXPECT_EQ(inner.take_resources(), std::vector<XID>{a});
        }
        EXPECT_FALSE(outer.caught()) << "the inner trap's error went to the outer one";
        fail_on(b);
        EXPECT_TRUE(outer.caught());
        EXPECT_EQ(outer.take_resources(), std::vector<XID>{b});
    }
    EXPECT_EQ(outside_errors, 0);
    // The handler set before the traps is the process's again.
    fail_on(c);
    EXPECT_EQ(outside_errors, 1);
    EXPECT_EQ(XSetErrorHandler(count_outside), count_outside);
}

}  // namespace
