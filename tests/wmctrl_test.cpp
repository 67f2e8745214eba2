// The wmctrl back end against fake wmctrl scripts, for listings and failures that a real desktop
// cannot stage. The real wmctrl is driven by the desktop tests.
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

// A fake wmctrl that prints lp.txt for -lp and lg.txt for -l -G, exits with the status in
// <option>.rc (0 when absent), and records every call's arguments, one per line, in calls.
struct FakeWmctrl {
    FakeWmctrl() {
        tools.script("wmctrl",
                     "{ printf 'call'; for a in \"$@\"; do printf ' [%s]' \"$a\"; done; echo; } >> calls\n"
                     "case \"$1\" in\n"
                     "  -lp) cat lp.txt; exit $(cat lp.rc 2>/dev/null || echo 0);;\n"
                     "  -l) cat lg.txt; exit $(cat lg.rc 2>/dev/null || echo 0);;\n"
                     "  -a) exit $(cat a.rc 2>/dev/null || echo 0);;\n"
                     "  -ia) exit $(cat ia.rc 2>/dev/null || echo 0);;\n"
                     "esac\nexit 9");
    }
    void lp(const std::string& s) const { tools.write("lp.txt", s); }
    void lg(const std::string& s) const { tools.write("lg.txt", s); }
    void rc(const std::string& option, int status) const { tools.write(option + ".rc", std::to_string(status)); }
    std::string calls() const { return tools.read("calls"); }
    test::FakeTools tools;
};

const char* const geometry =
    "0x01 0 10 20 300 200 host\n"                       // empty title: 7 fields
    "0x02 0 x1 20 300 200 host Other\n"                 // bad number, but not the wanted title
    "0x03 0 5 6 700 500 host  Team Chat — Рабочий  \n"  // the first that matches
    "0x04 0 1 2 3 4 host team chat duplicate\n"
    "0x05 0 7 8 640 480 host Czat ŁÓDŹ — Ґанок — Αθήνα\n";

TEST(WmctrlRect, ByTitleIgnoresCaseSkipsShortAndUnmatchedLines) {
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
        {"host", std::nullopt},  // field 7 is the machine, not the title
        {"Nothing like it", std::nullopt},
    };
    FakeWmctrl wm;
    wm.lg(geometry);
    for (const auto& row : rows) {
        test::LogCapture log;
        const auto got = sa::get_window_rect_linux(row.title);
        EXPECT_TRUE(operator_eq(got, row.rect)) << row.title << ": " << show(got);
        EXPECT_TRUE(log.lines().empty()) << row.title;
    }
    EXPECT_NE(wm.calls().find("call [-l] [-G]"), std::string::npos);
}

TEST(WmctrlRect, NonNumberOnTheMatchingLineEndsWithWarning) {
    FakeWmctrl wm;
    wm.lg("0x02 0 12 20 300 2oo host Target\n0x03 0 1 2 3 4 host Target again\n");
    test::LogCapture log;
    EXPECT_FALSE(sa::get_window_rect_linux("target"));
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].rfind("[WARNING] Ошибка получения позиции окна (Linux): ", 0), 0u) << log.lines()[0];
}

TEST(WmctrlRect, ByPidTakesTheProcessFirstWindowEvenWithoutTitle) {
    FakeWmctrl wm;
    wm.lp("0x0a 0 77 host Other app\n0x01 0 4242 host\n0x03 0 4242 host Second window\n0x09 0 42 host x\n");
    wm.lg(geometry);
    test::LogCapture log;
    EXPECT_EQ(show(sa::_get_window_rect_linux_by_pid(4242)), "10,20,300,200");
    EXPECT_FALSE(sa::_get_window_rect_linux_by_pid(999));
    EXPECT_TRUE(log.lines().empty());
    // Its window id's geometry is not a number: the WARNING, none.
    wm.lp("0x02 0 4242 host Other\n");
    EXPECT_FALSE(sa::_get_window_rect_linux_by_pid(4242));
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].rfind("[WARNING] Получение rect по PID (Linux): ", 0), 0u) << log.lines()[0];
}

TEST(WmctrlFocus, TitleIsOneArgumentAndOnlyExitZeroCountsAsActivated) {
    FakeWmctrl wm;
    test::LogCapture log;
    EXPECT_TRUE(sa::focus_window_linux("Team Chat  — two  blanks"));
    EXPECT_NE(wm.calls().find("call [-a] [Team Chat  — two  blanks]\n"), std::string::npos) << wm.calls();
    wm.rc("a", 1);  // wmctrl's answer when no window has the title
    EXPECT_FALSE(sa::focus_window_linux("Team Chat"));
    EXPECT_TRUE(log.lines().empty());
}

TEST(WmctrlFocus, ByPidActivatesTheFirstWindowOfTheProcess) {
    FakeWmctrl wm;
    wm.lp("0x0a 0 77 host Other\n0x0b 0 4242 host First\n0x0c 0 4242 host Second\n");
    EXPECT_TRUE(sa::_focus_window_linux_by_pid(4242));
    EXPECT_NE(wm.calls().find("call [-ia] [0x0b]\n"), std::string::npos) << wm.calls();
    EXPECT_FALSE(sa::_focus_window_linux_by_pid(5));
    wm.rc("ia", 1);
    EXPECT_FALSE(sa::_focus_window_linux_by_pid(4242));
    wm.rc("lp", 1);
    EXPECT_FALSE(sa::_focus_window_linux_by_pid(4242));
}

TEST(WindowLookup, TitleMissTurnsToTheProcessIdWithOneInfoLine) {
    FakeWmctrl wm;
    wm.rc("a", 1);
    wm.lp("0x0b 0 4242 host Real title\n");
    wm.lg("0x0b 0 3 4 500 400 host Real title\n");
    test::LogCapture log;
    EXPECT_FALSE(sa::focus_window("Wrong title"));
    EXPECT_FALSE(sa::get_window_rect("Wrong title"));
    EXPECT_TRUE(log.lines().empty());
    EXPECT_TRUE(sa::focus_window("Wrong title", 4242));
    EXPECT_EQ(show(sa::get_window_rect("Wrong title", 4242)), "3,4,500,400");
    EXPECT_EQ(log.lines(), std::vector<std::string>{"[INFO] Окно активировано по PID процесса (заголовок не совпал)."});
}

// Among the windows whose title holds the text, the messenger's own: activated by its id and
// measured by the same id. When none of them is the process's, the title rule as before.
TEST(WindowLookup, TheProcessOwnWindowWithTheTitleWinsOverAnEarlierOne) {
    struct Row {
        const char* name;
        const char* title;
        std::optional<sa::platform::ProcessId> pid;
        const char* lp;
        std::string calls;  // after the listings
        const char* rect;
    };
    const char* const notes_first =
        "0x0a 0 77 host Notes on Team Chat rollout\n0x0b 0 4242 host Settings\n0x0c 0 4242 host Team Chat\n";
    const std::string by_id = "call [-ia] [0x0c]\n";
    const std::string by_title = "call [-a] [Team Chat]\n";
    const std::vector<Row> rows = {
        {"another program's window first", "Team Chat", 4242, notes_first, by_id, "30,40,500,400"},
        {"in another case", "TEAM chat", 4242, notes_first, by_id, "30,40,500,400"},
        {"none of the process's windows has the title", "Team Chat", 4242,
         "0x0a 0 77 host Notes on Team Chat rollout\n0x0b 0 4242 host Settings\n", by_title, "1,2,300,200"},
        {"the text is the host's name only", "host", 77, "0x0a 0 77 host Notes\n", "call [-a] [host]\n", "1,2,300,200"},
        {"no process id", "Team Chat", std::nullopt, notes_first, by_title, "1,2,300,200"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FakeWmctrl wm;
        wm.lp(row.lp);
        wm.lg(
            "0x0a 0 1 2 300 200 host Notes on Team Chat rollout\n0x0b 0 5 6 100 100 host Settings\n"
            "0x0c 0 30 40 500 400 host Team Chat\n");
        test::LogCapture log;
        EXPECT_TRUE(sa::focus_window(row.title, row.pid));
        const std::string calls = wm.calls();
        const std::string listing = row.pid ? "call [-lp]\n" : "";
        EXPECT_EQ(calls, listing + row.calls) << calls;
        EXPECT_EQ(show(sa::get_window_rect(row.title, row.pid)), row.rect);
        EXPECT_TRUE(log.lines().empty());
    }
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
          "[WARNING] Активация окна по PID (Linux): " + missing,
          "[WARNING] Ошибка получения позиции окна (Linux): " + missing,
          "[WARNING] Получение rect по PID (Linux): " + missing}},
        {"exits non-zero", "echo 'Cannot get client list properties.' >&2; exit 1", {}},
        {"prints for ever",
         "exec cat /dev/zero",
         {"[WARNING] Ошибка активации окна (Linux): " + flood, "[WARNING] Активация окна по PID (Linux): " + flood,
          "[WARNING] Ошибка получения позиции окна (Linux): " + flood,
          "[WARNING] Получение rect по PID (Linux): " + flood}},
    };
    for (const auto& row : rows) {
        test::FakeTools tools;
        if (row.script) tools.script("wmctrl", row.script);
        test::LogCapture log;
        EXPECT_FALSE(sa::focus_window_linux("Team Chat")) << row.name;
        EXPECT_FALSE(sa::_focus_window_linux_by_pid(4242)) << row.name;
        EXPECT_FALSE(sa::get_window_rect_linux("Team Chat")) << row.name;
        EXPECT_FALSE(sa::_get_window_rect_linux_by_pid(4242)) << row.name;
        EXPECT_EQ(log.lines(), row.log) << row.name;
    }
}

TEST(WmctrlFailures, HungToolIsCutAtFiveSecondsSilently) {
    test::FakeTools tools;
    tools.script("wmctrl", "echo $$ > pid; exec sleep 30");
    test::LogCapture log;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(sa::focus_window("Team Chat"));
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
    EXPECT_FALSE(sa::focus_window_linux("Team Chat"));
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0], "[WARNING] Ошибка активации окна (Linux): posix_spawnp wmctrl: Permission denied");
}

TEST(WmctrlListing, GeometryByTitleAndByIdWithLineEndsAndNumberForms) {
    struct Row {
        const char* name;
        const char* listing;
        std::optional<WindowRect> rect;
        const char* error;  // empty: none
    };
    const std::vector<Row> rows = {
        {"CRLF and a lone CR", "0x1 0 1 2 3 4 h A\r0x2 0 5 6 7 8 h Chat\r\n0x3 0 0 0 1 1 h B", WindowRect{5, 6, 7, 8},
         ""},
        {"signs", "0x2 0 +5 -6 +7 8 h Chat", WindowRect{5, -6, 7, 8}, ""},
        {"beyond int", "0x2 0 2147483648 0 1 1 h Chat", std::nullopt,
         "поле «2147483648» в выводе wmctrl — не целое число"},
        {"a fraction", "0x2 0 1.5 0 1 1 h Chat", std::nullopt, "поле «1.5» в выводе wmctrl — не целое число"},
        {"blanks only", " \t\r\n ", std::nullopt, ""},
    };
    for (const auto& row : rows) {
        const auto by_title = sa::_listed_rect_by_title(row.listing, "CHAT");
        const auto by_id = sa::_listed_rect_by_id(row.listing, "0x2");
        for (const auto& got : {by_title, by_id}) {
            EXPECT_TRUE(operator_eq(got.rect, row.rect)) << row.name << ": " << show(got.rect);
            EXPECT_EQ(got.error, row.error) << row.name;
        }
    }
    EXPECT_EQ(sa::_window_id_of("0x1 0 4242\r\n0x2 0 42 h\n", 42), "0x2");
    EXPECT_EQ(sa::_window_id_of("0x1 0 +42 h\n0x2 0 042 h\n", 42), std::nullopt);  // the id as wmctrl prints it
}

TEST(WmctrlListing, SplitsAtBlankRunsKeepingTheRest) {
    using V = std::vector<std::string>;
    EXPECT_EQ(sa::_split_fields("  0x1   0  42 host  My  title ", 4), (V{"0x1", "0", "42", "host  My  title "}));
    EXPECT_EQ(sa::_split_fields("0x1 0 42", 4), (V{"0x1", "0", "42"}));
    EXPECT_EQ(sa::_split_fields("0x1\t0 42 host ", 4), (V{"0x1", "0", "42", "host "}));
    EXPECT_EQ(sa::_split_fields("   ", 8), V{});
}

}  // namespace
