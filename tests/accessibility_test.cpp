// The accessibility tree on a real bus: run under dbus-run-session (tests/a11y_session.sh, which
// ctest uses), each case on an X display of its own, with GTK, Qt and Chromium windows.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include <csignal>
#include <fstream>

#include <sys/wait.h>
#include <unistd.h>

#include "platform/accessibility.hpp"
#include "platform/input.hpp"
#include "screen/accessible_search.hpp"
#include "support/a11y_bus.hpp"
#include "support/standin_stage.hpp"
#include "support/temp_dir.hpp"

#ifndef SA_QT_STANDIN
#error "SA_QT_STANDIN names the Qt stand-in"
#endif
#if !defined(SA_BIG_TREE) || !defined(SA_BIG_GTK)
#error "SA_BIG_TREE and SA_BIG_GTK name the large trees"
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

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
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
            EXPECT_EQ(a->window_name, test::title);
            // The window's extents hold its inside (GTK's frame also the title bar the window manager drew).
            EXPECT_LE(a->window.left, w[0]);
            EXPECT_LE(a->window.top, w[1]);
            EXPECT_GE(a->window.left + a->window.width, w[0] + w[2]);
            EXPECT_GE(a->window.top + a->window.height, w[1] + w[3]);
            EXPECT_LT(a->window.height, w[3] + 40);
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

// A lookup answers from Collection where GTK offers it; the listing walks the tree node by node.
// Whatever form a target takes, both give the same control, at the same place and depth, with
// the same count of matches, in windows of either order.
TEST_F(OnBus, CollectionAndTheWalkGiveTheSameControls) {
    struct Form {
        const char* what;
        sa::platform::ElementQuery query;
    };
    const auto q = [](std::optional<std::string> role, std::optional<std::string> name,
                      std::optional<std::string> id = std::nullopt, int index = 0) {
        return sa::platform::ElementQuery{role, name, id, index, index > 0};
    };
    const Form forms[] = {
        {"role and name", q("button", "Set a status")},
        {"a name in another case", q("text", "status")},
        {"name and id", q(std::nullopt, "Save", "save-button")},
        {"id alone", q(std::nullopt, std::nullopt, "save-button")},
        {"role alone", q("button", std::nullopt)},
        {"role alone, the third", q("button", std::nullopt, std::nullopt, 2)},
        {"a shared name, the second", q("button", "Save", std::nullopt, 1)},
        {"a name no element has", q(std::nullopt, "Nothing like it")},
        {"an index past the matches", q("text", std::nullopt, std::nullopt, 5)},
    };
    struct Stand {
        std::vector<std::string> args;
        std::string window_first;
    };
    const Stand stands[] = {{{"--two-saves"}, ""}, {{"--editor-window"}, "Status editor"}, {{"--editor-window"}, ""}};
    for (const Stand& stand : stands) {
        SCOPED_TRACE(stand.args.front() + " " + stand.window_first);
        const fs::path folder = dir / std::to_string(&stand - stands);
        fs::create_directories(folder);
        std::vector<std::string> argv = {SA_STANDIN};
        argv.insert(argv.end(), stand.args.begin(), stand.args.end());
        argv.insert(argv.end(), {folder.string(), test::title});
        const pid_t pid = desktop.spawn(argv);
        test::standin_geometry(folder);
        ASSERT_TRUE(has_controls(wait_for(pid, "", has_controls, 30)));
        const AccessibleElements tree = sa::platform::accessible_tree(pid, stand.window_first);
        for (const Form& f : forms) {
            SCOPED_TRACE(f.what);
            const auto start = std::chrono::steady_clock::now();
            const AccessibleElements found =
                sa::platform::accessible_elements(pid, stand.window_first, f.query.role, f.query.name);
            EXPECT_LT(seconds_since(start), sa::platform::LOOKUP_LIMIT);
            ASSERT_TRUE(found.reached) << found.error;
            EXPECT_TRUE(found.cut.empty());
            std::size_t from_lookup = 0, from_walk = 0;
            const auto a = sa::_pick_element(found.elements, f.query, &from_lookup);
            const auto b = sa::_pick_element(tree.elements, f.query, &from_walk);
            EXPECT_EQ(from_lookup, from_walk) << listing(found) << listing(tree);
            ASSERT_EQ(a.has_value(), b.has_value()) << listing(found) << listing(tree);
            if (!a) continue;
            EXPECT_EQ(a->handle, b->handle) << a->name << " / " << b->name;
            EXPECT_TRUE(a->extents == b->extents);
            EXPECT_EQ(a->depth, b->depth);
            EXPECT_EQ(a->window_name, b->window_name);
            EXPECT_TRUE(a->window == b->window);
            EXPECT_EQ(a->actions, b->actions);
            EXPECT_EQ(a->id, b->id);
            EXPECT_EQ(a->editable, b->editable);
        }
    }
}

// GTK 4.8 sets SHOWING on its windows alone and gives its extents from the window's corner: its
// controls count as showing, at their place on the screen wherever the window is, and no longer
// once it is minimised.
TEST_F(OnBus, Gtk4ControlsShowAtTheirPlaceOnTheScreen) {
    const std::string title = "TeamChat — GTK 4";
    const pid_t pid = test::start_gtk4(desktop, dir, "chat-gtk4", title);
    const auto inside = test::standin_geometry(dir);
    ASSERT_TRUE(inside.count("save")) << "the GTK 4 stand-in did not come up";
    const auto first = wait_for(pid, "", has_controls, 30);
    ASSERT_TRUE(has_controls(first)) << listing(first) << listing(sa::platform::accessible_tree(pid, ""));
    const auto moved_to = [&](int x, int y) {
        const auto before = test::x_window_corner(title);
        test::run_tool({"xdotool", "search", "--name", title, "windowmove", std::to_string(x), std::to_string(y)});
        for (int i = 0; i < 100 && test::x_window_corner(title) == before; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    };
    const std::function<void()> places[] = {[] {}, [&] { moved_to(300, 200); }, [&] { moved_to(20, 400); }};
    for (const auto& place : places) {
        place();
        const auto corner = test::x_window_corner(title);
        SCOPED_TRACE("the window at " + std::to_string(corner[0]) + "," + std::to_string(corner[1]));
        const auto start = std::chrono::steady_clock::now();
        const auto e = sa::platform::accessible_elements(pid, "", std::nullopt);
        EXPECT_LT(seconds_since(start), sa::platform::LOOKUP_LIMIT);
        const auto tree = sa::platform::accessible_tree(pid, "");
        for (const auto* list : {&e, &tree}) {
            ASSERT_TRUE(has_controls(*list)) << listing(*list);
            for (const auto& [box, name] : {std::pair{"icon", "Set a status"}, {"field", "Status"}, {"save", "Save"}}) {
                SCOPED_TRACE(name);
                const AccessibleElement* a = named(*list, name);
                EXPECT_TRUE(a->showing);
                const test::Box& b = inside.at(box);
                // GTK 4.8 gives a button its label's bounds: the same centre.
                EXPECT_NEAR(a->extents.left + a->extents.width / 2.0, corner[0] + b[0] + b[2] / 2.0, 2);
                EXPECT_NEAR(a->extents.top + a->extents.height / 2.0, corner[1] + b[1] + b[3] / 2.0, 2);
                EXPECT_EQ(a->window.left, corner[0]);
                EXPECT_EQ(a->window.top, corner[1]);
                EXPECT_EQ(a->window.width, inside.at("window")[2]);
            }
        }
    }
    // What is at a point, asked in the window's own coordinates: the button's label, inside it.
    const auto e = sa::platform::accessible_elements(pid, "", std::nullopt);
    const auto centre = [&](const char* name) {
        const sa::WindowRect& r = named(e, name)->extents;
        return std::pair{r.left + r.width / 2, r.top + r.height / 2};
    };
    const int save = named(e, "Save")->handle;
    const auto [sx, sy] = centre("Save");
    const auto on_save = sa::platform::accessible_at_point(save, sx, sy);
    EXPECT_EQ(on_save.hit, sa::platform::ElementAtPoint::Hit::control) << on_save.other << on_save.error;
    const auto [ix, iy] = centre("Set a status");
    const auto on_icon = sa::platform::accessible_at_point(save, ix, iy);
    EXPECT_EQ(on_icon.hit, sa::platform::ElementAtPoint::Hit::other) << on_icon.error;

    test::run_tool({"xdotool", "search", "--name", title, "windowminimize"});
    AccessibleElements hidden;
    for (int i = 0; i < 50; ++i) {
        hidden = sa::platform::accessible_elements(pid, "", std::nullopt);
        if (!named(hidden, "Save")) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(named(hidden, "Save"), nullptr) << "a minimised window's controls do not show\n" << listing(hidden);
    const auto listed = sa::platform::accessible_tree(pid, "");
    ASSERT_NE(named(listed, "Save"), nullptr) << listing(listed);
    EXPECT_FALSE(named(listed, "Save")->showing);
}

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

void wait_for_file(const fs::path& path, int seconds = 60) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!fs::exists(path) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

AccessibleElements lookup_named(pid_t pid, const std::string& name) {
    return sa::platform::accessible_elements(pid, "", std::nullopt, name);
}

// Large trees: a lookup gives up at its limit, says what it left out, and still finds what comes
// early. GTK offers Collection, Qt is walked.
struct BigTree {
    const char* name;
    std::function<pid_t(test::XDesktop&, const fs::path& dir)> start;
};

void PrintTo(const BigTree& t, std::ostream* os) { *os << t.name; }

const BigTree BIG_TREES[] = {
    {"Qt",
     [](test::XDesktop& d, const fs::path& dir) {
         return d.spawn({SA_BIG_TREE, dir.string(), "Big", "20000"});
     }},
    {"GTK",
     [](test::XDesktop& d, const fs::path& dir) {
         return d.spawn({SA_BIG_GTK, dir.string(), "Big", "6000"});
     }},
};

class LargeTree : public OnBus, public testing::WithParamInterface<BigTree> {};

TEST_P(LargeTree, ALookupEndsAtItsLimitAndSaysWhatItLeftOut) {
    const pid_t pid = GetParam().start(desktop, dir);
    wait_for_file(dir / "ready");
    AccessibleElements early;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    do early = lookup_named(pid, "Early");
    while (!named(early, "Early") && std::chrono::steady_clock::now() < end);
    ASSERT_TRUE(named(early, "Early")) << listing(early);

    auto start = std::chrono::steady_clock::now();
    const auto found = lookup_named(pid, "Early");
    EXPECT_LT(seconds_since(start), 1.2);
    ASSERT_TRUE(named(found, "Early")) << listing(found);
    EXPECT_GT(named(found, "Early")->extents.width, 0) << "located too";

    start = std::chrono::steady_clock::now();
    const auto missing = lookup_named(pid, "Not there");
    EXPECT_LT(seconds_since(start), 1.2);
    EXPECT_TRUE(missing.reached) << missing.error;
    EXPECT_FALSE(missing.unresponsive);
    EXPECT_EQ(named(missing, "Not there"), nullptr);
    ASSERT_FALSE(missing.cut.empty()) << "a lookup that left elements out says so\n" << listing(missing);
    EXPECT_NE(missing.cut.front().find("not asked"), std::string::npos) << missing.cut.front();

    // The listing has its own, longer limit, and says what it left out of the panel of labels.
    start = std::chrono::steady_clock::now();
    const auto tree = sa::platform::accessible_tree(pid, "");
    EXPECT_LT(seconds_since(start), 5.5);
    EXPECT_TRUE(named(tree, "Early"));
    EXPECT_TRUE(
        std::any_of(tree.elements.begin(), tree.elements.end(), [](const auto& a) { return a.role == "label"; }))
        << "the first labels are listed\n"
        << listing(tree);
    std::string cuts;
    for (const auto& c : tree.cut) cuts += c + "\n";
    EXPECT_NE(cuts.find("elements not asked"), std::string::npos) << cuts;
    // The application still answers: nothing was taken for a stop.
    EXPECT_TRUE(named(lookup_named(pid, "Early"), "Early"));
}

std::string big_tree_name(const testing::TestParamInfo<BigTree>& info) { return info.param.name; }
INSTANTIATE_TEST_SUITE_P(Toolkits, LargeTree, testing::ValuesIn(BIG_TREES), big_tree_name);

// A program stopped (SIGSTOP) before a lookup or during one: the lookup ends within 2 s of the
// stop with the reason, and every later call on that program fails at once with the same one.
struct StopCase {
    const char* what;
    bool big;           // the large GTK tree, whose lookups take a tenth of a second or more
    int stop_after_ms;  // into the lookup; -1: before it
};

struct Continue {
    pid_t pid;
    ~Continue() { ::kill(pid, SIGCONT); }
};

TEST_F(OnBus, AStoppedProgramIsKnownAtOnceAndNotAskedAgain) {
    const StopCase cases[] = {{"stopped before the lookup", false, -1}, {"stopped during the lookup", true, 20}};
    for (const StopCase& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path folder = dir / (c.big ? "big" : "small");
        fs::create_directories(folder);
        const pid_t pid = c.big ? desktop.spawn({SA_BIG_GTK, folder.string(), "Big", "6000"})
                                : desktop.spawn({SA_STANDIN, folder.string(), test::title});
        const Continue resume{pid};
        const std::string wanted = c.big ? "Early" : "Save";
        AccessibleElements before;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        do before = lookup_named(pid, wanted);
        while (!named(before, wanted) && std::chrono::steady_clock::now() < end);
        ASSERT_TRUE(named(before, wanted)) << listing(before);
        const int handle = named(before, wanted)->handle;

        std::chrono::steady_clock::time_point stopped;
        std::thread stopper;
        if (c.stop_after_ms < 0) {
            ::kill(pid, SIGSTOP);
            stopped = std::chrono::steady_clock::now();
        }
        const auto start = std::chrono::steady_clock::now();
        if (c.stop_after_ms >= 0)
            stopper = std::thread([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(c.stop_after_ms));
                ::kill(pid, SIGSTOP);
                stopped = std::chrono::steady_clock::now();
            });
        // A name no element has, so that the lookup is still asking when the stop comes.
        const auto during = lookup_named(pid, "Not there");
        const auto returned = std::chrono::steady_clock::now();
        if (stopper.joinable()) stopper.join();
        ASSERT_LT(stopped, returned) << "the stop came after the lookup: " << seconds_since(start) << " s";
        EXPECT_LT(std::chrono::duration<double>(returned - stopped).count(), 2.0);
        EXPECT_FALSE(during.reached);
        EXPECT_TRUE(during.unresponsive);
        EXPECT_NE(during.error.find("не ответило за 0,8 с"), std::string::npos) << during.error;
        EXPECT_NE(during.error.find("процесс остановлен или завис"), std::string::npos) << during.error;

        const auto again_start = std::chrono::steady_clock::now();
        const auto again = lookup_named(pid, wanted);
        EXPECT_TRUE(again.unresponsive);
        EXPECT_EQ(again.error, during.error);
        std::string error;
        EXPECT_EQ(sa::platform::accessible_text(handle, error), std::nullopt);
        EXPECT_EQ(error, during.error);
        error.clear();
        EXPECT_FALSE(sa::platform::accessible_act(handle, error));
        EXPECT_EQ(error, during.error);
        error.clear();
        EXPECT_FALSE(sa::platform::accessible_set_text(handle, "x", error));
        EXPECT_EQ(error, during.error);
        error.clear();
        EXPECT_EQ(sa::platform::accessible_focused(handle, error), std::nullopt);
        EXPECT_EQ(error, during.error);
        const auto at = sa::platform::accessible_at_point(handle, 10, 10);
        EXPECT_EQ(at.hit, sa::platform::ElementAtPoint::Hit::unknown);
        EXPECT_EQ(at.error, during.error);
        EXPECT_LT(seconds_since(again_start), 0.1) << "each later call fails at once";
    }
}

// What is at a point, and who has the keyboard, as the GTK stand-in answers.
TEST_F(OnBus, TellsWhatIsAtAPointAndWhetherTheFieldHasTheFocus) {
    const pid_t pid = desktop.spawn({SA_STANDIN, dir.string(), test::title});
    const auto inside = test::standin_geometry(dir);
    const auto e = wait_for(pid, "", has_controls, 30);
    ASSERT_TRUE(has_controls(e)) << listing(e);
    const test::Box& w = inside.at("window");
    auto centre = [&](const std::string& name) {
        const test::Box& b = inside.at(name);
        return std::pair{w[0] + b[0] + b[2] / 2, w[1] + b[1] + b[3] / 2};
    };
    const int field = named(e, "Status")->handle, icon = named(e, "Set a status")->handle;

    const auto [fx, fy] = centre("field");
    const auto on_field = sa::platform::accessible_at_point(field, fx, fy);
    EXPECT_EQ(on_field.hit, sa::platform::ElementAtPoint::Hit::control) << on_field.other << on_field.error;
    const auto [sx, sy] = centre("save");
    const auto on_save = sa::platform::accessible_at_point(field, sx, sy);
    EXPECT_EQ(on_save.hit, sa::platform::ElementAtPoint::Hit::other) << on_save.error;
    EXPECT_EQ(on_save.other, "push button «Save»");

    ASSERT_TRUE(sa::platform::click(fx, fy).ok);
    std::string error;
    std::optional<bool> focused;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    do {
        focused = sa::platform::accessible_focused(field, error);
        if (focused == true) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < end);
    EXPECT_EQ(focused, true) << error;
    EXPECT_EQ(sa::platform::accessible_focused(icon, error), false) << error;
}

// Each lookup asks the windows the one before found together with the application's root: a
// window that opened since is found, one that closed gives nothing, and the window named first
// still comes first. The buttons are pressed by the action their lookup chose.
TEST_F(OnBus, LookupsFollowTheWindowsThatOpenAndClose) {
    const pid_t pid = desktop.spawn({SA_STANDIN, "--editor-dialog", dir.string(), test::title});
    // The icon is named by the status it shows.
    const std::string icon = "Старый статус";
    const auto main = wait_for(pid, "", [&](const AccessibleElements& e) { return named(e, icon); });
    ASSERT_TRUE(named(main, icon)) << listing(main);
    ASSERT_EQ(named(main, "Status"), nullptr) << listing(main);
    std::string error;
    ASSERT_TRUE(sa::platform::accessible_act(named(main, icon)->handle, error)) << error;

    const auto open = wait_for(pid, "Set status", [](const AccessibleElements& e) { return named(e, "Status"); });
    ASSERT_TRUE(named(open, "Status")) << listing(open);
    EXPECT_EQ(open.elements.front().window_name, "Set status") << listing(open);
    EXPECT_EQ(named(open, "Status")->window_name, "Set status");
    ASSERT_TRUE(named(open, icon)) << "the main window's, from the lookup's first round trip\n" << listing(open);
    EXPECT_EQ(named(open, icon)->window_name, test::title);
    ASSERT_TRUE(named(open, "Cancel")) << listing(open);
    ASSERT_TRUE(sa::platform::accessible_act(named(open, "Cancel")->handle, error)) << error;

    const auto closed = wait_for(pid, "Set status", [](const AccessibleElements& e) { return !named(e, "Status"); });
    EXPECT_EQ(named(closed, "Status"), nullptr) << listing(closed);
    EXPECT_EQ(named(closed, "Cancel"), nullptr) << listing(closed);
    ASSERT_TRUE(named(closed, icon)) << listing(closed);
    EXPECT_EQ(test::read_file(dir / "events"), "icon\ncancel\n");
}

TEST(AccessibleText, ComposesWhatCameDecomposed) {
    struct Case {
        std::string text;
        std::optional<std::string> composed;
    };
    const Case cases[] = {
        {"Cafe\xcc\x81", "Caf\xc3\xa9"},
        {"Caf\xc3\xa9", "Caf\xc3\xa9"},
        {"\xd0\x98\xcc\x86", "\xd0\x99"},  // И + combining breve: Й
        {"\xff not UTF-8", std::nullopt},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(sa::platform::normalize_nfc(c.text, error), c.composed) << c.text;
        EXPECT_EQ(error.empty(), c.composed.has_value()) << error;
    }
}

bool centre_inside(const sa::WindowRect& e, const sa::WindowRect& w) {
    const int x = e.left + e.width / 2, y = e.top + e.height / 2;
    return x >= w.left && x < w.left + w.width && y >= w.top && y < w.top + w.height;
}

// Qt reports a closed combo box's items as showing, at the screen's corner: each element carries
// its window, so that the caller can tell that their centres lie outside it.
TEST_F(OnBus, AClosedComboBoxsItemsLieOutsideTheirWindow) {
    const pid_t pid = desktop.spawn({SA_BIG_TREE, dir.string(), "Combo", "--combo"});
    auto item_count = [](const AccessibleElements& e) {
        return std::count_if(e.elements.begin(), e.elements.end(), [](const auto& a) { return a.role == "list item"; });
    };
    const auto e = wait_for(
        pid, "", [&](const auto& e) { return item_count(e) == 3; }, 30);
    const auto combo =
        std::find_if(e.elements.begin(), e.elements.end(), [](const auto& a) { return a.toolkit_role == "combo box"; });
    ASSERT_NE(combo, e.elements.end()) << listing(e);
    EXPECT_EQ(combo->window.width, 480);  // the window's fixed size
    EXPECT_EQ(combo->window.height, 300);
    EXPECT_EQ(combo->window_name, "Combo");
    EXPECT_TRUE(centre_inside(combo->extents, combo->window));
    if (item_count(e) == 0) GTEST_SKIP() << "this Qt shows no items of a closed combo box:\n" << listing(e);
    for (const auto& item : e.elements) {
        if (item.role != "list item") continue;
        SCOPED_TRACE(item.name);
        EXPECT_TRUE(item.window == combo->window);
        EXPECT_FALSE(centre_inside(item.extents, item.window)) << listing(e);
    }
}

// A Qt program with GTK's platform theme maps GTK's libraries; hidden from the tree, it gets the Qt
// hint, not GTK's NO_AT_BRIDGE.
TEST_F(OnBus, AQtProgramWithTheGtkThemeGetsTheQtHint) {
    // Without the bus on the root window Qt on X11 stays out of the tree.
    ASSERT_EQ(test::run_tool({"xprop", "-root", "-remove", "AT_SPI_BUS"}), 0);
    // Nor does it find the bus through a session bus it cannot reach.
    // (the module put the bus's address in this process's environment, which children inherit).
    const std::string session = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const char* a11y = std::getenv("AT_SPI_BUS_ADDRESS");
    const std::string a11y_address = a11y ? a11y : "";
    ::unsetenv("AT_SPI_BUS_ADDRESS");
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    ::setenv("QT_QPA_PLATFORMTHEME", "gtk3", 1);
    const pid_t pid = desktop.spawn({SA_QT_STANDIN, dir.string(), test::title});
    ::unsetenv("QT_QPA_PLATFORMTHEME");
    ::setenv("DBUS_SESSION_BUS_ADDRESS", session.c_str(), 1);
    if (!a11y_address.empty()) ::setenv("AT_SPI_BUS_ADDRESS", a11y_address.c_str(), 1);
    test::standin_geometry(dir);
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    const std::string mapped{std::istreambuf_iterator<char>(maps), std::istreambuf_iterator<char>()};
    if (mapped.find("libgtk-3") == std::string::npos) GTEST_SKIP() << "the GTK platform theme maps no GTK here";
    const auto e = sa::platform::accessible_elements(pid, "", std::nullopt);
    EXPECT_FALSE(e.reached) << listing(e);
    EXPECT_NE(e.hint.find("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), std::string::npos) << e.hint;
    EXPECT_EQ(e.hint.find("NO_AT_BRIDGE"), std::string::npos) << e.hint;
}

}  // namespace
