// The accessibility tree on a real bus: run under dbus-run-session (tests/a11y_session.sh, which
// ctest uses), each case on an X display of its own, with GTK, Qt and Chromium windows.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "platform/accessibility.hpp"
#include "support/a11y_bus.hpp"
#include "support/standin_stage.hpp"
#include "support/temp_dir.hpp"

#ifndef SA_QT_STANDIN
#error "SA_QT_STANDIN names the Qt stand-in"
#endif

namespace {

namespace fs = std::filesystem;
using sa::platform::AccessibleElement;
using sa::platform::AccessibleElements;

// With no bus to be found, the lookups say why and the process lives on: each case runs in a
// child, so that libatspi ending the process (g_error) shows as the child's death.
struct NoBusCase {
    const char* what;
    std::function<void()> stage;  // in the child, before the lookups
    const char* why;              // a part of the reason
};

void no_session() {
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::unsetenv("AT_SPI_BUS_ADDRESS");
    ::unsetenv("DISPLAY");
    ::setenv("XDG_RUNTIME_DIR", "/nonexistent", 1);
}

TEST(AccessibilityNoBus, SaysWhyAndLivesOn) {
    const std::vector<NoBusCase> cases = {
        {"no session bus", no_session, "DBUS_SESSION_BUS_ADDRESS"},
        {"a session bus that is not there",
         [] {
             no_session();
             ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
         },
         "/nonexistent/bus"},
        {"AT_SPI_BUS_ADDRESS to nowhere",
         [] {
             no_session();
             ::setenv("AT_SPI_BUS_ADDRESS", "unix:path=/nonexistent/a11y", 1);
         },
         "/nonexistent/a11y"},
        {"a stale AT_SPI_BUS on the root window",
         [] {
             no_session();
             ::setenv("DISPLAY", std::getenv("SA_TEST_DISPLAY"), 1);
         },
         "/nonexistent/stale"},
    };
    test::XDesktop desktop({.window_manager = false});
    ASSERT_EQ(test::run_tool(
                  {"xprop", "-root", "-f", "AT_SPI_BUS", "8s", "-set", "AT_SPI_BUS", "unix:path=/nonexistent/stale"}),
              0);
    ::setenv("SA_TEST_DISPLAY", desktop.display.c_str(), 1);
    for (const NoBusCase& c : cases) {
        SCOPED_TRACE(c.what);
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(fds[0]);
            c.stage();
            std::string out = sa::platform::reach_accessibility(::getpid()) + "\n";
            const AccessibleElements e = sa::platform::accessible_elements(::getpid(), "", std::nullopt);
            out += (e.reached ? "reached" : "not reached") + std::string("\n") + e.error + "\n";
            if (::write(fds[1], out.data(), out.size()) < 0) ::_exit(3);
            ::_exit(0);
        }
        ::close(fds[1]);
        std::string out;
        char buf[4096];
        for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
        ::close(fds[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the lookup ended the process: " << status;
        std::istringstream lines(out);
        std::string reach, reached, error;
        std::getline(lines, reach);
        std::getline(lines, reached);
        std::getline(lines, error);
        EXPECT_EQ(reach.rfind("шина доступности не отвечает: ", 0), 0u) << reach;
        EXPECT_NE(reach.find(c.why), std::string::npos) << reach;
        EXPECT_EQ(reached, "not reached");
        EXPECT_EQ(error, reach);
    }
}

// ---- On a real bus.

// Lookups until `done` holds or `seconds` pass: a program joins the tree a moment after its
// window shows.
AccessibleElements wait_for(pid_t pid, const std::string& title,
                            const std::function<bool(const AccessibleElements&)>& done, int seconds = 20) {
    AccessibleElements e;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    do {
        e = sa::platform::accessible_elements(pid, title, std::nullopt);
        if (done(e)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    } while (std::chrono::steady_clock::now() < end);
    return e;
}

const AccessibleElement* named(const AccessibleElements& e, const std::string& name) {
    for (const auto& a : e.elements)
        if (a.name == name) return &a;
    return nullptr;
}

bool has_controls(const AccessibleElements& e) {
    return named(e, "Set a status") && named(e, "Status") && named(e, "Save");
}

std::string listing(const AccessibleElements& e) {
    std::string s = (e.reached ? "reached" : "not reached: " + e.error) + "\n" + e.hint + "\n";
    for (const auto& a : e.elements) {
        s += std::string(static_cast<size_t>(a.depth) * 2, ' ') + "[" + a.toolkit_role + "|" + a.role + "] \"" +
             a.name + "\" id=" + a.id + " " + std::to_string(a.extents.left) + "," + std::to_string(a.extents.top) +
             " " + std::to_string(a.extents.width) + "x" + std::to_string(a.extents.height) +
             (a.showing ? " showing" : "") + (a.has_text ? " text" : "");
        for (const auto& act : a.actions) s += " <" + act + ">";
        s += "\n";
    }
    return s;
}

struct Toolkit {
    const char* name;
    // Starts the window on the desktop; its process, and where its files go.
    std::function<pid_t(test::XDesktop&, const fs::path& dir)> start;
    bool geometry;      // writes <dir>/geometry, which the extents are checked against
    const char* press;  // a button's first action, by the toolkit's own name
};

void PrintTo(const Toolkit& t, std::ostream* os) { *os << t.name; }

const Toolkit TOOLKITS[] = {
    {"GTK",
     [](test::XDesktop& d, const fs::path& dir) {
         return d.spawn({SA_STANDIN, dir.string(), test::title});
     },
     true, "click"},
    {"Qt",
     [](test::XDesktop& d, const fs::path& dir) {
         return d.spawn({SA_QT_STANDIN, dir.string(), test::title});
     },
     true, "Press"},
    {"Chromium", [](test::XDesktop& d, const fs::path& dir) { return test::start_chromium(d, dir, true); }, false,
     "press"},
};

class OnBus : public testing::Test {
protected:
    void SetUp() override {
        ::unsetenv("NO_AT_BRIDGE");
        dir = test::make_temp_dir("sa-a11y-");
        test::publish_accessibility_bus();
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    test::XDesktop desktop;
    fs::path dir;
};

class AccessibilityOnBus : public OnBus, public testing::WithParamInterface<Toolkit> {};

TEST_P(AccessibilityOnBus, FindsTheControlsByName) {
    const Toolkit& t = GetParam();
    const pid_t pid = t.start(desktop, dir);
    const auto e = wait_for(pid, "", has_controls, 30);
    ASSERT_TRUE(has_controls(e)) << listing(e);
    EXPECT_EQ(sa::platform::reach_accessibility(pid), "");
    EXPECT_TRUE(e.reached);
    EXPECT_EQ(e.elements.front().depth, 0) << "a window first";
    const auto* icon = named(e, "Set a status");
    const auto* field = named(e, "Status");
    const auto* save = named(e, "Save");
    EXPECT_EQ(icon->role, "button");
    EXPECT_EQ(field->role, "text");
    EXPECT_EQ(save->role, "button");
    EXPECT_TRUE(field->has_text);
    ASSERT_FALSE(save->actions.empty());
    EXPECT_EQ(save->actions.front(), t.press);
    for (const auto* a : {icon, field, save}) {
        EXPECT_TRUE(a->showing);
        EXPECT_GT(a->depth, 0);
    }
    if (std::string(t.name) == "GTK") {
        EXPECT_EQ(save->id, "save-button");
    }
    if (t.geometry) {
        const auto inside = test::standin_geometry(dir);
        const test::Box& w = inside.at("window");
        for (const auto& [name, a] : {std::pair{"icon", icon}, {"field", field}, {"save", save}}) {
            SCOPED_TRACE(name);
            const test::Box& b = inside.at(name);
            EXPECT_NEAR(a->extents.left, w[0] + b[0], 3);
            EXPECT_NEAR(a->extents.top, w[1] + b[1], 3);
            EXPECT_NEAR(a->extents.width, b[2], 3);
            EXPECT_NEAR(a->extents.height, b[3], 3);
        }
    }
    std::string error;
    EXPECT_EQ(sa::platform::accessible_text(field->handle, error), "Старый статус") << error;
    // Only buttons when buttons are asked for, the same ones.
    const auto buttons = sa::platform::accessible_elements(pid, "", std::string("button"));
    EXPECT_TRUE(named(buttons, "Set a status") && named(buttons, "Save")) << listing(buttons);
    for (const auto& a : buttons.elements) {
        if (a.depth > 0) {
            EXPECT_EQ(a.role, "button") << a.name;
        }
    }
    // The setup tool's listing holds them too, at the same depths.
    const auto tree = sa::platform::accessible_tree(pid, "");
    ASSERT_TRUE(named(tree, "Save")) << listing(tree);
    EXPECT_EQ(named(tree, "Save")->depth, save->depth);
    std::cout << t.name << ":\n" << listing(e);
}

std::string toolkit_name(const testing::TestParamInfo<Toolkit>& info) { return info.param.name; }
INSTANTIATE_TEST_SUITE_P(Toolkits, AccessibilityOnBus, testing::ValuesIn(TOOLKITS), toolkit_name);

// Programs that show nothing inside their windows, and what the lookup says helps.
TEST_F(OnBus, NamesNoAtBridgeForAHiddenGtkProgram) {
    ::setenv("NO_AT_BRIDGE", "1", 1);
    const pid_t hidden = desktop.spawn({SA_STANDIN, dir.string(), test::title});
    ::unsetenv("NO_AT_BRIDGE");
    test::standin_geometry(dir);
    const auto gtk = sa::platform::accessible_elements(hidden, "", std::nullopt);
    EXPECT_FALSE(gtk.reached);
    EXPECT_NE(gtk.error.find("не найдено в дереве доступности"), std::string::npos) << gtk.error;
    EXPECT_NE(gtk.hint.find("NO_AT_BRIDGE=1"), std::string::npos) << gtk.hint;
    EXPECT_NE(sa::platform::reach_accessibility(hidden), "");
}

// Chromium without --force-renderer-accessibility: its own controls, an empty page.
TEST_F(OnBus, NamesForceRendererAccessibilityForChromiumsEmptyPage) {
    const pid_t without_page = test::start_chromium(desktop, dir, false);
    // Its own controls (an info bar) may show before the page does. And Chromium turns its page's
    // tree on by itself now and then (an accessibility client asking is enough, at a moment of
    // its own): whichever the page shows first counts, empty or with its controls.
    const auto chromium = wait_for(
        without_page, "", [](const auto& e) { return !e.elements.empty() && (!e.error.empty() || named(e, "Save")); },
        30);
    EXPECT_TRUE(chromium.reached) << listing(chromium);
    ASSERT_FALSE(chromium.elements.empty()) << listing(chromium);
    if (named(chromium, "Save")) GTEST_SKIP() << "Chromium showed its page without the flag: no empty page to name";
    EXPECT_TRUE(chromium.error.find("не страницы") != std::string::npos ||
                chromium.error.find("только свои окна") != std::string::npos)
        << chromium.error;
    EXPECT_NE(chromium.hint.find("--force-renderer-accessibility"), std::string::npos) << chromium.hint;
}

}  // namespace
