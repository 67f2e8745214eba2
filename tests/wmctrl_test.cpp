// The wmctrl back end against fake wmctrl scripts, for listings and failures that a real desktop
// cannot stage. The real wmctrl is driven by the desktop tests (window_test.cpp, the whole runs).
#include <signal.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/window.hpp"
#include "desktop/wmctrl/wmctrl.hpp"
#include "support/fake_tools.hpp"
#include "support/log_capture.hpp"

namespace {

using sa::WindowRect;

bool operator_eq(const std::optional<WindowRect>& a, const std::optional<WindowRect>& b) {
    if (!a || !b) return a.has_value() == b.has_value();
    return a->left == b->left && a->top == b->top && a->width == b->width && a->height == b->height;
}

std::string show(const std::optional<WindowRect>& r) {
    if (!r) return "none";
    return std::to_string(r->left) + "," + std::to_string(r->top) + "," + std::to_string(r->width) + "," +
           std::to_string(r->height);
}

// A fake wmctrl that prints list.txt for -l -p -G, exits with the status in <option>.rc (0 when
// absent), and records every call's arguments, one call per line, in calls.
struct FakeWmctrl {
    FakeWmctrl() {
        tools.script("wmctrl",
                     "{ printf 'call'; for a in \"$@\"; do printf ' [%s]' \"$a\"; done; echo; } >> calls\n"
                     "case \"$*\" in\n"
                     "  '-l -p -G') cat list.txt; exit $(cat list.rc 2>/dev/null || echo 0);;\n"
                     "  -ia\\ *) exit $(cat ia.rc 2>/dev/null || echo 0);;\n"
                     "esac\nexit 9");
    }
    void list(const std::string& s) const { tools.write("list.txt", s); }
    void rc(const std::string& option, int status) const { tools.write(option + ".rc", std::to_string(status)); }
    std::string calls() const { return tools.read("calls"); }
    test::FakeTools tools;
};

const std::string listing_call = "call [-l] [-p] [-G]\n";

const char* const geometry =
    "0x01 0 0 10 20 300 200 host\n"                        // no title: 8 fields
    "0x02 0 0 x1 20 300 200 host Other\n"                  // bad number, but not the wanted title
    "0x03 0 77 5 6 700 500 host  Team Chat — Рабочий  \n"  // the first that matches
    "0x04 0 77 1 2 3 4 host team chat duplicate\n"
    "0x05 0 0 7 8 640 480 host Czat ŁÓDŹ — Ґанок — Αθήνα\n";

TEST(WmctrlRect, ByTitleIgnoresCaseSkipsUntitledAndUnmatchedLines) {
    struct Row {
        const char* title;
        std::optional<WindowRect> rect;
    };
    const std::vector<Row> rows = {
        {"TEAM CHAT", WindowRect{5, 6, 700, 500}},
        {"рабочий", WindowRect{5, 6, 700, 500}},  // Cyrillic compared in lower case too
        {"duplicate", WindowRect{1, 2, 3, 4}},
        {"czat łódź", WindowRect{7, 8, 640, 480}},  // Polish, Ukrainian and Greek in another case
        {"ґанок", WindowRect{7, 8, 640, 480}},
        {"ΑΘΉΝΑ", WindowRect{7, 8, 640, 480}},
        {"host", std::nullopt},  // field 8 is the machine, not the title
        {"Nothing like it", std::nullopt},
    };
    FakeWmctrl wm;
    wm.list(geometry);
    for (const auto& row : rows) {
        test::LogCapture log;
        const auto got = sa::get_window_rect(row.title);
        EXPECT_TRUE(operator_eq(got, row.rect)) << row.title << ": " << show(got);
        EXPECT_TRUE(log.lines().empty()) << row.title;
    }
    EXPECT_EQ(wm.calls().find("call [-a]"), std::string::npos);
}

// A line whose numbers are not whole numbers gives no rectangle: the WARNING of the rule that
// found it, and the next rule is asked.
TEST(WmctrlRect, NonNumberOnTheFoundLineIsWarnedByItsRule) {
    FakeWmctrl wm;
    wm.list("0x02 0 4242 12 20 300 2oo host Target\n0x03 0 4242 1 2 3 4 host Target again\n");
    test::LogCapture log;
    EXPECT_FALSE(sa::get_window_rect("target"));
    EXPECT_EQ(log.lines(), std::vector<std::string>{
                               "[WARNING] Ошибка получения позиции окна (Linux): поле «2oo» в выводе wmctrl — не целое "
                               "число"});
    // With its process id: the owned rule says nothing, the title rule and the pid rule find the
    // same line, and each says so.
    test::LogCapture with_pid;
    EXPECT_FALSE(sa::get_window_rect("target", 4242));
    ASSERT_EQ(with_pid.lines().size(), 2u);
    EXPECT_EQ(with_pid.lines()[0].rfind("[WARNING] Ошибка получения позиции окна (Linux): ", 0), 0u);
    EXPECT_EQ(with_pid.lines()[1].rfind("[WARNING] Получение rect по PID (Linux): ", 0), 0u);
    EXPECT_EQ(wm.calls(), listing_call + listing_call);
}

TEST(WmctrlRect, ByPidTakesTheProcessFirstWindowEvenWithoutTitle) {
    FakeWmctrl wm;
    wm.list(
        "0x0a 0 77 1 1 9 9 host Other app\n0x01 0 4242 10 20 300 200 host\n0x03 0 4242 3 3 9 9 host Second window\n"
        "0x09 0 42 4 4 9 9 host x\n");
    test::LogCapture log;
    EXPECT_EQ(show(sa::_get_window_rect_linux_by_pid(4242)), "10,20,300,200");
    EXPECT_EQ(show(sa::_get_window_rect_linux_by_pid(42)), "4,4,9,9");
    EXPECT_FALSE(sa::_get_window_rect_linux_by_pid(999));
    EXPECT_TRUE(log.lines().empty());
}

TEST(WindowLookup, TitleMissTurnsToTheProcessIdWithOneInfoLine) {
    FakeWmctrl wm;
    wm.list("0x0b 0 4242 3 4 500 400 host Real title\n");
    test::LogCapture log;
    EXPECT_FALSE(sa::focus_window("Wrong title"));
    EXPECT_FALSE(sa::get_window_rect("Wrong title"));
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(wm.calls(), listing_call + listing_call);
    EXPECT_TRUE(sa::focus_window("Wrong title", 4242));
    EXPECT_EQ(show(sa::get_window_rect("Wrong title", 4242)), "3,4,500,400");
    EXPECT_EQ(log.lines(), std::vector<std::string>{"[INFO] Окно активировано по PID процесса (заголовок не совпал)."});
}

// One listing chooses the window and an activation by its id brings it up: among the windows
// whose title holds the text, the messenger's own; when none of them is the process's, the first
// with the title; else the process's first window. Its rectangle comes from the same listing.
TEST(WindowLookup, OneListingChoosesTheWindowActivatedByItsId) {
    struct Row {
        const char* name;
        const char* title;
        std::optional<sa::platform::ProcessId> pid;
        const char* id;  // activated
        const char* rect;
    };
    const char* const listing =
        "0x0a 0 77 1 2 300 200 host Notes on Team Chat rollout\n0x0b 0 4242 5 6 100 100 host Settings\n"
        "0x0c 0 4242 30 40 500 400 host Team Chat\n0x0d 0 555 7 8 90 90 host Tools\n";
    const std::vector<Row> rows = {
        {"another program's window first", "Team Chat", 4242, "0x0c", "30,40,500,400"},
        {"in another case", "TEAM chat", 4242, "0x0c", "30,40,500,400"},
        {"none of the process's windows has the title", "Team Chat", 555, "0x0a", "1,2,300,200"},
        {"no window has the title", "Chat window", 555, "0x0d", "7,8,90,90"},
        {"the text is the host's name only", "host", 77, "0x0a", "1,2,300,200"},
        {"no process id", "Team Chat", std::nullopt, "0x0a", "1,2,300,200"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FakeWmctrl wm;
        wm.list(listing);
        const auto found = sa::_activate_window_linux(row.title, row.pid);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->id, row.id);
        EXPECT_EQ(wm.calls(), listing_call + "call [-ia] [" + row.id + "]\n");
        EXPECT_EQ(show(sa::get_window_rect(row.title, row.pid)), row.rect);
    }
}

// The listing is there, but the activation fails: the window went away meanwhile (wmctrl exits
// non-zero, silently), or wmctrl could not be started the second time.
TEST(WindowLookup, AFailedActivationIsNoActivation) {
    FakeWmctrl wm;
    wm.list("0x0c 0 4242 30 40 500 400 host Team Chat\n");
    wm.rc("ia", 1);
    test::LogCapture log;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(sa::focus_window("Team Chat", 4242));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250)) << "waited as if activated";
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(wm.calls(), listing_call + "call [-ia] [0x0c]\n");
}

TEST(WmctrlFailures, MissingHungAndFailingToolPerOperation) {
    struct Row {
        const char* name;
        const char* script;  // null: no wmctrl at all
        std::vector<std::string> log;
    };
    const std::string missing = "wmctrl: not found on PATH";
    const std::string flood = "wmctrl: output exceeded the limit of 4 MiB";
    const std::vector<Row> rows = {
        {"missing",
         nullptr,
         {"[WARNING] wmctrl не установлен. Установите: sudo apt install wmctrl (или аналог)",
          "[WARNING] wmctrl не установлен. Установите: sudo apt install wmctrl (или аналог)",
          "[WARNING] Активация окна по PID (Linux): " + missing,
          "[WARNING] Ошибка получения позиции окна (Linux): " + missing,
          "[WARNING] Ошибка получения позиции окна (Linux): " + missing,
          "[WARNING] Получение rect по PID (Linux): " + missing}},
        {"exits non-zero", "echo 'Cannot get client list properties.' >&2; exit 1", {}},
        {"prints for ever",
         "exec cat /dev/zero",
         {"[WARNING] Ошибка активации окна (Linux): " + flood, "[WARNING] Ошибка активации окна (Linux): " + flood,
          "[WARNING] Активация окна по PID (Linux): " + flood,
          "[WARNING] Ошибка получения позиции окна (Linux): " + flood,
          "[WARNING] Ошибка получения позиции окна (Linux): " + flood,
          "[WARNING] Получение rect по PID (Linux): " + flood}},
    };
    for (const auto& row : rows) {
        test::FakeTools tools;
        if (row.script) tools.script("wmctrl", row.script);
        test::LogCapture log;
        EXPECT_FALSE(sa::focus_window("Team Chat")) << row.name;
        EXPECT_FALSE(sa::focus_window("Team Chat", 4242)) << row.name;
        EXPECT_FALSE(sa::get_window_rect("Team Chat")) << row.name;
        EXPECT_FALSE(sa::get_window_rect("Team Chat", 4242)) << row.name;
        EXPECT_EQ(log.lines(), row.log) << row.name;
    }
}

// One listing that hangs costs one time limit, also where three rules would ask.
TEST(WmctrlFailures, HungToolIsCutAtFiveSecondsSilently) {
    test::FakeTools tools;
    tools.script("wmctrl", "echo $$ > pid; exec sleep 30");
    test::LogCapture log;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(sa::focus_window("Team Chat", 4242));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(4900));
    EXPECT_LT(took, std::chrono::seconds(7));
    EXPECT_NE(::kill(std::stoi(tools.read("pid")), 0), 0) << "the hung wmctrl is still there";
    EXPECT_TRUE(log.lines().empty());
}

TEST(WmctrlFailures, ToolThatCannotStartIsAnErrorNamingTheCall) {
    test::FakeTools tools;
    tools.script("wmctrl", "exit 0", /*executable=*/false);
    test::LogCapture log;
    EXPECT_FALSE(sa::focus_window("Team Chat"));
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0], "[WARNING] Ошибка активации окна (Linux): posix_spawnp wmctrl: Permission denied");
}

TEST(WmctrlListing, FieldsLineEndsAndNumberForms) {
    struct Row {
        const char* name;
        const char* listing;
        std::optional<WindowRect> rect;  // of window 0x2
        const char* error;               // empty: none
        const char* title;
    };
    const std::vector<Row> rows = {
        {"CRLF and a lone CR", "0x1 0 0 1 2 3 4 h A\r0x2 0 42 5 6 7 8 h Chat\r\n0x3 0 0 0 0 1 1 h B",
         WindowRect{5, 6, 7, 8}, "", "Chat"},
        {"signs", "0x2 0 42 +5 -6 +7 8 h Chat", WindowRect{5, -6, 7, 8}, "", "Chat"},
        {"beyond int", "0x2 0 42 2147483648 0 1 1 h Chat", std::nullopt,
         "поле «2147483648» в выводе wmctrl — не целое число", "Chat"},
        {"a fraction", "0x2 0 42 1.5 0 1 1 h Chat", std::nullopt, "поле «1.5» в выводе wmctrl — не целое число",
         "Chat"},
        {"no title", "0x2 0 42 5 6 7 8 h", WindowRect{5, 6, 7, 8}, "", ""},
        {"blanks kept inside the title", "0x2  0 42  5 6  7 8  h  My  Chat ", WindowRect{5, 6, 7, 8}, "", "My  Chat"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto windows = sa::_listed_windows(row.listing);
        const sa::ListedWindow* w = nullptr;
        for (const auto& listed : windows)
            if (listed.id == "0x2") w = &listed;
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->pid, "42");
        EXPECT_TRUE(operator_eq(w->geometry.rect, row.rect)) << show(w->geometry.rect);
        EXPECT_EQ(w->geometry.error, row.error);
        EXPECT_EQ(w->title, row.title);
    }
    // Lines too short to be a window's, and blanks only, list nothing.
    EXPECT_TRUE(sa::_listed_windows(" \t\r\n ").empty());
    EXPECT_TRUE(sa::_listed_windows("0x1 0 42 5 6 7\n0x2 0 42\n").empty());
    // The process id as wmctrl prints it, not as a number.
    const auto windows = sa::_listed_windows("0x1 0 +42 1 1 1 1 h A\n0x2 0 042 1 1 1 1 h B\n");
    EXPECT_EQ(sa::_found_by(windows, sa::WindowRule::pid, "", 42), nullptr);
}

TEST(WmctrlListing, SplitsAtBlankRunsKeepingTheRest) {
    using V = std::vector<std::string>;
    EXPECT_EQ(sa::_split_fields("  0x1   0  42 host  My  title ", 4), (V{"0x1", "0", "42", "host  My  title "}));
    EXPECT_EQ(sa::_split_fields("0x1 0 42", 4), (V{"0x1", "0", "42"}));
    EXPECT_EQ(sa::_split_fields("0x1\t0 42 host ", 4), (V{"0x1", "0", "42", "host "}));
    EXPECT_EQ(sa::_split_fields("   ", 8), V{});
}

}  // namespace
