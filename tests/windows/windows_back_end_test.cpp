// The Windows window back end against real windows of another process (window_fixture.exe).
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/window.hpp"
#include "desktop/windows/windows.hpp"
#include "support/log_capture.hpp"
#include "support/win_fixture.hpp"

namespace {

using test::Fixture;

struct BackEnd : ::testing::Test {
    test::LogCapture log;
};

TEST_F(BackEnd, SeveralMatchingWindowsTheFirstServesBothOperations) {
    Fixture f({"show:Team Chat - Main", "show:Team Chat - Main", "show:Team Chat - Main"});
    ASSERT_TRUE(test::bring_to_front(f.windows[1].handle));
    // Asked before the activation, so the rectangle does not just follow the front window.
    const auto rect = sa::get_window_rect_windows("Team Chat");
    ASSERT_TRUE(rect);
    ASSERT_TRUE(sa::focus_window_windows("Team Chat"));
    const int front = test::foreground_index(f);
    ASSERT_NE(front, -1);
    EXPECT_EQ(test::to_text(*rect), test::to_text(f.windows[front].rect));
    EXPECT_EQ(front, 1) << "the front window comes first in the system's order";
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(BackEnd, TitleInAnotherCaseOrInPartIsFound) {
    Fixture f({"show:chat room", "show:BIG CHAT", "show:Team Chat - Main", "show:Czat ŁÓDŹ — Ґанок — Αθήνα"});
    ASSERT_TRUE(test::bring_to_front(f.windows[1].handle));
    struct Case {
        const char* title;
        int expected;  // fixture window, or -1 for none
    };
    const std::vector<Case> cases = {
        {"chat", 0},                  // the case-sensitive part wins over an earlier window
        {"Chat", 2},                  // idem, for another window
        {"CHAT", 1},                  // case-sensitive, the front window
        {"cHaT", 1},                  // no exact part: the first window in front-to-back order
        {"team chat - main", 2},      // another case, all of it
        {"ŁÓDŹ — ҐАНОК — ΑΘΉΝΑ", 3},  // Polish, Ukrainian and Greek in another case
        {"Team Chat - Main!", -1},    // more than the title
    };
    for (const Case& c : cases) {
        const auto rect = sa::get_window_rect_windows(c.title);
        if (c.expected < 0) {
            EXPECT_FALSE(rect) << c.title;
            continue;
        }
        ASSERT_TRUE(rect) << c.title;
        EXPECT_EQ(test::to_text(*rect), test::to_text(f.windows[c.expected].rect)) << c.title;
    }
    ASSERT_TRUE(sa::focus_window_windows("cHaT"));
    EXPECT_EQ(test::foreground_index(f), 1);
    ASSERT_TRUE(sa::focus_window_windows("team chat - main"));
    EXPECT_EQ(test::foreground_index(f), 2);
    EXPECT_FALSE(sa::focus_window_windows("Team Chat - Main!"));
    EXPECT_TRUE(log.lines().empty()) << "a title that matches nothing is no error";
}

TEST_F(BackEnd, AProcessWhoseOnlyWindowIsHiddenHasNoWindow) {
    Fixture f({"hide:Secret Chat"});
    EXPECT_FALSE(sa::_focus_window_windows_by_pid(f.child.pid));
    EXPECT_FALSE(sa::_get_window_rect_windows_by_pid(f.child.pid));
    EXPECT_FALSE(sa::focus_window_windows("Secret Chat"));
    EXPECT_FALSE(sa::get_window_rect_windows("Secret Chat"));
    EXPECT_FALSE(IsWindowVisible(f.windows[0].handle)) << "nothing showed it";
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(BackEnd, AProcessWithSeveralWindowsGivesItsFirstVisibleOne) {
    Fixture f({"hide:Hidden", "show:First", "show:Second"});
    for (int wanted : {1, 2}) {
        ASSERT_TRUE(test::bring_to_front(f.windows[wanted].handle));
        const auto rect = sa::_get_window_rect_windows_by_pid(f.child.pid);
        ASSERT_TRUE(rect);
        EXPECT_EQ(test::to_text(*rect), test::to_text(f.windows[wanted].rect));
    }
    // The other window in front, then activated by the process id: the front one stays.
    ASSERT_TRUE(sa::_focus_window_windows_by_pid(f.child.pid));
    EXPECT_EQ(test::foreground_index(f), 2);
    EXPECT_FALSE(sa::_focus_window_windows_by_pid(0x7ffffff0));
    EXPECT_FALSE(sa::_get_window_rect_windows_by_pid(0x7ffffff0));
    EXPECT_TRUE(log.lines().empty());
}

// A messenger minimised to the taskbar comes back: restored and in front over another program's
// window, whether its title finds it or only its process id does.
TEST_F(BackEnd, AMinimisedWindowIsRestoredAndBroughtToTheFront) {
    struct Case {
        const char* route;
        const char* title;
        std::vector<std::string> log;
    };
    const std::vector<Case> cases = {
        {"by title", "Team Chat", {}},
        {"by process id", "Нет такого окна", {"[INFO] Окно активировано по PID процесса (заголовок не совпал)."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.route);
        Fixture other({"show:Other program"});
        Fixture f({"min:Team Chat - Main"});
        const HWND window = f.windows[0].handle;
        ASSERT_TRUE(IsIconic(window));
        ASSERT_TRUE(test::bring_to_front(other.windows[0].handle));
        const std::size_t logged = log.lines().size();

        EXPECT_TRUE(sa::focus_window(c.title, f.child.pid));
        EXPECT_FALSE(IsIconic(window)) << "still minimised";
        EXPECT_EQ(test::foreground_index(f), 0);
        const std::vector<std::string> lines = log.lines();
        EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(logged), lines.end()), c.log);
    }
}

TEST_F(BackEnd, TitleThatMatchesNothingFallsBackToTheProcessIdOnce) {
    Fixture f({"show:Team Chat - Main"});
    EXPECT_TRUE(sa::focus_window("Нет такого окна", f.child.pid));
    EXPECT_EQ(test::foreground_index(f), 0);
    const auto rect = sa::get_window_rect("Нет такого окна", f.child.pid);
    ASSERT_TRUE(rect);
    EXPECT_EQ(test::to_text(*rect), test::to_text(f.windows[0].rect));
    EXPECT_EQ(log.lines(), std::vector<std::string>{"[INFO] Окно активировано по PID процесса (заголовок не совпал)."});

    EXPECT_FALSE(sa::focus_window("Нет такого окна"));
    EXPECT_FALSE(sa::get_window_rect("Нет такого окна"));
    EXPECT_EQ(log.lines().size(), 1u);
}

// Another program's window whose title holds the same text, in front and first in the system's
// order: with the messenger's process id its own window is the one, in either case of the text;
// without it, the title rule as before.
TEST_F(BackEnd, TheProcessOwnWindowWinsOverAnotherProgramsWithTheTitle) {
    Fixture notes({"show:Notes on Team Chat rollout"});
    Fixture f({"show:Team Chat - Main"});
    for (const char* title : {"Team Chat", "team chat"}) {
        SCOPED_TRACE(title);
        ASSERT_TRUE(test::bring_to_front(notes.windows[0].handle));
        const auto rect = sa::get_window_rect(title, f.child.pid);
        ASSERT_TRUE(rect);
        EXPECT_EQ(test::to_text(*rect), test::to_text(f.windows[0].rect));
        ASSERT_TRUE(sa::focus_window(title, f.child.pid));
        EXPECT_EQ(test::foreground_index(f), 0);
        EXPECT_EQ(test::foreground_index(notes), -1);
    }
    ASSERT_TRUE(test::bring_to_front(notes.windows[0].handle));
    ASSERT_TRUE(sa::focus_window("Team Chat"));
    EXPECT_EQ(test::foreground_index(notes), 0);
    EXPECT_TRUE(log.lines().empty());
}

}  // namespace
