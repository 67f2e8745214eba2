// The accessibility tree on Windows (Active Accessibility) against real Win32 windows of other
// processes: the stand-in messenger's controls by name, role and rectangle, the order of a
// process's windows, the processes it cannot reach, and the waiting program that maps none of it.
#include <algorithm>
#include <chrono>
#include <cwctype>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <windows.h>
#include <tlhelp32.h>

#include "common/paths.hpp"
#include "platform/accessibility.hpp"
#include "platform/input.hpp"
#include "support/temp_dir.hpp"
#include "support/win_fixture.hpp"
#include "support/win_standin.hpp"
#include "support/win_process.hpp"

namespace fs = std::filesystem;
using sa::platform::AccessibleElement;
using sa::platform::AccessibleElements;

namespace {

constexpr const char* title = "TeamChat — Главное окно";

std::vector<std::string> names(const AccessibleElements& found) {
    std::vector<std::string> out;
    for (const AccessibleElement& e : found.elements) out.push_back(e.name);
    return out;
}

std::vector<std::string> window_names(const AccessibleElements& found) {
    std::vector<std::string> out;
    for (const AccessibleElement& e : found.elements)
        if (e.depth == 0) out.push_back(e.name);
    return out;
}

const AccessibleElement* find(const AccessibleElements& found, const std::string& name, const std::string& role) {
    for (const AccessibleElement& e : found.elements)
        if (e.name == name && e.role == role) return &e;
    return nullptr;
}

TEST(Accessibility, TheStandInsControlsAreFoundByNameWithTheirRolesAndRectangles) {
    test::StandIn standin(title);
    ASSERT_EQ(standin.geometry.size(), 4u);
    const auto pid = static_cast<sa::platform::ProcessId>(standin.child.pid);
    ASSERT_EQ(sa::platform::reach_accessibility(pid), "");

    const AccessibleElements found = sa::platform::accessible_elements(pid, title, std::nullopt);
    ASSERT_TRUE(found.reached) << found.error;
    EXPECT_EQ(found.hint, "");
    // The window, then its controls in the order they were made: the label right before its field.
    EXPECT_EQ(names(found), (std::vector<std::string>{title, "Set a status", "Status", "Status", "Save"}));

    const struct {
        const char* name;
        const char* role;
        const char* control;  // in the stand-in's geometry
        const char* id;       // its control id
        bool has_text;
    } controls[] = {
        {"Set a status", "button", "icon", "101", false},  // owner-drawn: its text is never shown
        {"Status", "text", "field", "102", true},
        {"Save", "button", "save", "103", false},
    };
    for (const auto& c : controls) {
        SCOPED_TRACE(c.name);
        const AccessibleElement* e = find(found, c.name, c.role);
        ASSERT_NE(e, nullptr) << ::testing::PrintToString(names(found));
        EXPECT_EQ(e->extents, standin.geometry.at(c.control));
        EXPECT_EQ(e->id, c.id);
        EXPECT_EQ(e->has_text, c.has_text);
        EXPECT_TRUE(e->showing);
        EXPECT_EQ(e->depth, 1);
        EXPECT_GE(e->handle, 0);
        EXPECT_EQ(e->window, standin.geometry.at("window"));
        EXPECT_EQ(e->window_name, title);
        // The stand-in puts the focus in its field as it starts.
        EXPECT_EQ(e->focused, std::string(c.control) == "field");
    }
    const AccessibleElement* label = find(found, "Status", "label");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->id, "") << "a control without an id has none";
    EXPECT_EQ(found.elements.front().extents, standin.geometry.at("window"));

    // Asked for a role, only its elements come back.
    EXPECT_EQ(names(sa::platform::accessible_elements(pid, title, "button")),
              (std::vector<std::string>{"Set a status", "Save"}));

    // The field's text as it is at each reading: the one it started with, then one put in since.
    const AccessibleElement* field = find(found, "Status", "text");
    ASSERT_NE(field, nullptr);
    std::string error;
    EXPECT_EQ(sa::platform::accessible_text(field->handle, error), std::optional<std::string>("Старый статус"))
        << error;
    HWND window = FindWindowW(L"StandinMessengerWindow", nullptr);
    HWND edit = FindWindowExW(window, nullptr, L"Edit", nullptr);
    ASSERT_NE(edit, nullptr);
    DWORD_PTR result = 0;
    ASSERT_NE(SendMessageTimeoutW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"Обед до 14:00 \U0001F372"),
                                  SMTO_BLOCK, 5000, &result),
              0);
    EXPECT_EQ(sa::platform::accessible_text(field->handle, error), std::optional<std::string>("Обед до 14:00 🍲"))
        << error;

    // The text set through the tree, with neither keys nor the clipboard: put_accValue, which
    // Wine's edit control takes.
    EXPECT_TRUE(field->editable);
    EXPECT_TRUE(sa::platform::accessible_set_text(field->handle, "Задано без ввода ✓", error)) << error;
    EXPECT_EQ(sa::platform::accessible_text(field->handle, error), std::optional<std::string>("Задано без ввода ✓"))
        << error;

    // A button holds no text: none, with the call that said so.
    const AccessibleElement* save = find(found, "Save", "button");
    ASSERT_NE(save, nullptr);
    EXPECT_FALSE(sa::platform::accessible_text(save->handle, error));
    EXPECT_NE(error.find("IAccessible::get_accValue"), std::string::npos) << error;
    EXPECT_FALSE(save->editable);
    // Wine's button objects do not carry out their default action (E_NOTIMPL, where Windows
    // clicks the button): a failure that names the call, never a click reported that did not happen.
    if (!sa::platform::accessible_act(save->handle, error))
        EXPECT_NE(error.find("IAccessible::accDoDefaultAction"), std::string::npos) << error;
    else ADD_FAILURE() << "Wine pressed the button through the tree: the run's fallback is untested here";

    // A hidden control is no longer among the showing ones; the whole tree still lists it.
    HWND save_button = FindWindowExW(window, nullptr, L"Button", L"Save");
    ASSERT_NE(save_button, nullptr);
    ShowWindow(save_button, SW_HIDE);
    EXPECT_EQ(names(sa::platform::accessible_elements(pid, title, std::nullopt)),
              (std::vector<std::string>{title, "Set a status", "Status", "Status"}));
    const AccessibleElements tree = sa::platform::accessible_tree(pid, title);
    const AccessibleElement* hidden = find(tree, "Save", "button");
    ASSERT_NE(hidden, nullptr) << ::testing::PrintToString(names(tree));
    EXPECT_FALSE(hidden->showing);
}

TEST(Accessibility, TheWindowsWithTheTitleComeFirstThenTheProcesssOthersAndNoHiddenOne) {
    test::Fixture f({"show:Other window", "hide:Hidden chat", "show:Team Chat - Main"});
    const auto pid = static_cast<sa::platform::ProcessId>(f.child.pid);
    const struct {
        const char* title;
        std::vector<std::string> order;
    } cases[] = {
        {"TEAM CHAT", {"Team Chat - Main", "Other window"}},
        {"other", {"Other window", "Team Chat - Main"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const AccessibleElements shown = sa::platform::accessible_elements(pid, c.title, std::nullopt);
        ASSERT_TRUE(shown.reached) << shown.error;
        // The hidden window is in neither list: it cannot be brought to the front.
        EXPECT_EQ(window_names(shown), c.order);
        EXPECT_EQ(window_names(sa::platform::accessible_tree(pid, c.title)), c.order);
        for (const AccessibleElement& e : shown.elements)
            for (const test::FixtureWindow& w : f.windows) {
                if (e.name == w.title) {
                    EXPECT_EQ(e.extents, w.rect) << w.title;
                }
            }
        // Windows without a single control: nothing a target could name, and what would help.
        EXPECT_NE(shown.hint.find("--force-renderer-accessibility"), std::string::npos) << shown.hint;
    }
}

TEST(Accessibility, AProcessWithoutAWindowToReadIsNotReachedAndSaysWhy) {
    test::Fixture hidden({"hide:Secret Chat"});
    test::Fixture hung({"show:Hung Chat"}, {"--hang"});
    const auto own = static_cast<sa::platform::ProcessId>(GetCurrentProcessId());
    const auto of = [](const test::Fixture& f) { return static_cast<sa::platform::ProcessId>(f.child.pid); };
    const struct {
        const char* name;
        sa::platform::ProcessId pid;
        std::string error;  // the start of it
    } cases[] = {
        {"no window at all", own, "окна процесса " + std::to_string(own) + " не найдены"},
        {"only a hidden window", of(hidden), "окна процесса " + std::to_string(of(hidden)) + " не найдены"},
        {"a window that takes no messages", of(hung),
         "окно «Hung Chat» процесса " + std::to_string(of(hung)) + " не отвечает: SendMessageTimeoutW(WM_NULL): "},
        {"no process id of Windows", -5, "процесс -5 не может быть процессом Windows"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string reach = sa::platform::reach_accessibility(c.pid);
        EXPECT_EQ(reach.rfind(c.error, 0), 0u) << reach;
        const AccessibleElements found = sa::platform::accessible_elements(c.pid, "Chat", std::nullopt);
        EXPECT_FALSE(found.reached);
        EXPECT_EQ(found.error.rfind(c.error, 0), 0u) << found.error;
        EXPECT_TRUE(found.elements.empty());
        EXPECT_EQ(found.unresponsive, c.pid == of(hung));
    }
    for (int handle : {-1, 1 << 30}) {
        std::string error;
        EXPECT_FALSE(sa::platform::accessible_text(handle, error));
        EXPECT_EQ(error, "элемент " + std::to_string(handle) + " не был найден в дереве доступности");
    }
}

// A program that stops taking messages: the first lookup gives up within its limit, and no later
// call asks it again, each saying so at once.
TEST(Accessibility, AProgramThatStoppedAnsweringIsGivenUpAtOnceAfterwards) {
    test::Fixture hung({"show:Stuck Chat"}, {"--hang"});
    const auto pid = static_cast<sa::platform::ProcessId>(hung.child.pid);
    const std::string why = "окно «Stuck Chat» процесса " + std::to_string(pid) + " не отвечает: ";
    const auto timed = [](const auto& call) {
        const auto begin = std::chrono::steady_clock::now();
        call();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    };
    AccessibleElements first;
    const double first_took = timed([&] { first = sa::platform::accessible_elements(pid, "Chat", std::nullopt); });
    EXPECT_TRUE(first.unresponsive);
    EXPECT_FALSE(first.reached);
    EXPECT_EQ(first.error.rfind(why, 0), 0u) << first.error;
    EXPECT_GE(first_took, sa::platform::APP_ANSWER_LIMIT - 0.05);
    EXPECT_LE(first_took, sa::platform::LOOKUP_LIMIT + 0.1);
    AccessibleElements again;
    std::string reach;
    const double again_took = timed([&] {
        again = sa::platform::accessible_elements(pid, "Chat", "button");
        reach = sa::platform::reach_accessibility(pid);
    });
    EXPECT_LT(again_took, 0.1);
    EXPECT_TRUE(again.unresponsive);
    EXPECT_EQ(again.error, first.error + "; до конца запуска программа больше не опрашивается");
    EXPECT_EQ(reach, again.error);
}

// A program that takes its messages but never returns from the tree's request: the lookup gives
// up at its limit, with the worker still waiting in that program. The program is not asked again;
// another one is told at once that the tree is busy, and is read again once the worker is back.
TEST(Accessibility, ALookupPastItsLimitGivesTheProgramUp) {
    test::Fixture other({"show:Other Chat"});
    auto stuck = std::make_unique<test::Fixture>(std::vector<std::string>{"show:Slow Chat"},
                                                 std::vector<std::string>{"--hang-on-object"});
    const auto pid = static_cast<sa::platform::ProcessId>(stuck->child.pid);
    const auto other_pid = static_cast<sa::platform::ProcessId>(other.child.pid);
    const auto timed = [](const auto& call) {
        const auto begin = std::chrono::steady_clock::now();
        call();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    };
    AccessibleElements first;
    const double first_took = timed([&] { first = sa::platform::accessible_elements(pid, "Chat", std::nullopt); });
    EXPECT_TRUE(first.unresponsive);
    EXPECT_EQ(first.error, "дерево доступности не ответило за 1 сек: программа, видимо, не отвечает");
    EXPECT_GE(first_took, sa::platform::LOOKUP_LIMIT - 0.05);
    EXPECT_LE(first_took, sa::platform::LOOKUP_LIMIT + 0.2);

    AccessibleElements again, busy;
    const double later_took = timed([&] {
        again = sa::platform::accessible_elements(pid, "Chat", std::nullopt);
        busy = sa::platform::accessible_elements(other_pid, "Chat", std::nullopt);
    });
    EXPECT_LT(later_took, 0.1);
    EXPECT_TRUE(again.unresponsive);
    EXPECT_EQ(again.error, first.error + "; до конца запуска программа больше не опрашивается");
    EXPECT_FALSE(busy.reached);
    EXPECT_FALSE(busy.unresponsive) << "the other program did answer";
    EXPECT_EQ(busy.error, "дерево доступности не отвечает с прошлого обращения: программа так и не ответила");

    stuck.reset();  // its end lets the worker's call return
    AccessibleElements back;
    for (int i = 0; i < 50 && !back.reached; ++i) {
        back = sa::platform::accessible_elements(other_pid, "Chat", std::nullopt);
        if (!back.reached) Sleep(100);
    }
    EXPECT_TRUE(back.reached) << back.error;
    EXPECT_EQ(window_names(back), std::vector<std::string>{"Other Chat"});
    EXPECT_TRUE(sa::platform::accessible_elements(pid, "Chat", std::nullopt).unresponsive);
}

// What is at a point and who has the focus, asked for the stand-in's field.
TEST(Accessibility, TheFieldAtItsPointAndWithTheFocus) {
    test::StandIn standin(title);
    ASSERT_EQ(standin.geometry.size(), 4u);
    const auto pid = static_cast<sa::platform::ProcessId>(standin.child.pid);
    const AccessibleElements found = sa::platform::accessible_elements(pid, title, std::nullopt);
    ASSERT_TRUE(found.reached) << found.error;
    const AccessibleElement* field = find(found, "Status", "text");
    ASSERT_NE(field, nullptr) << ::testing::PrintToString(names(found));
    ASSERT_TRUE(test::bring_to_front(standin.window()));

    using Hit = sa::platform::ElementAtPoint::Hit;
    const struct {
        const char* name;
        POINT at;
        Hit hit;
        const char* other;  // a part of what is said to be there instead
    } points[] = {
        {"the field's centre", test::centre(standin.geometry.at("field")), Hit::control, ""},
        {"the save button's centre", test::centre(standin.geometry.at("save")), Hit::other, "«Save»"},
    };
    for (const auto& p : points) {
        SCOPED_TRACE(p.name);
        const sa::platform::ElementAtPoint at = sa::platform::accessible_at_point(field->handle, p.at.x, p.at.y);
        EXPECT_EQ(at.hit, p.hit) << at.error;
        EXPECT_NE(at.other.find(p.other), std::string::npos) << at.other;
    }

    // A click on the button takes the focus away from the field, one into the field gives it back.
    sa::platform::configure_input({.fail_safe = true, .pause_seconds = 0.15});
    const struct {
        const char* control;
        bool focused;
    } clicks[] = {{"save", false}, {"field", true}};
    for (const auto& c : clicks) {
        SCOPED_TRACE(c.control);
        const POINT p = test::centre(standin.geometry.at(c.control));
        ASSERT_TRUE(sa::platform::click(p.x, p.y).ok);
        std::optional<bool> focused;
        std::string error;
        for (int i = 0; i < 50; ++i) {
            focused = sa::platform::accessible_focused(field->handle, error);
            if (focused == c.focused) break;
            Sleep(20);
        }
        EXPECT_EQ(focused, std::optional<bool>(c.focused)) << error;
    }
    sa::platform::configure_input({});
}

TEST(Accessibility, TextIsComposedForComparing) {
    const struct {
        std::string text, composed;
    } cases[] = {
        {"e\u0301te\u0301", "\u00e9t\u00e9"},    // e + combining acute
        {"\u0438\u0306", "\u0439"},              // и + breve: й
        {"A\u030a", "\u00c5"},                   // A + ring above
        {"\u1100\u1161", "\uac00"},              // Hangul jamo to a syllable
        {"Обед до 14:00 🍲", "Обед до 14:00 🍲"},  // composed already
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        EXPECT_EQ(sa::platform::normalize_nfc(c.text, error), std::optional<std::string>(c.composed)) << error;
    }
    std::string error;
    EXPECT_FALSE(sa::platform::normalize_nfc("caf\xc3", error));
    EXPECT_EQ(error.rfind("текст не в UTF-8: MultiByteToWideChar: ", 0), 0u) << error;
}

// The modules another process has mapped, by name in lower case.
std::vector<std::string> modules_of(DWORD pid) {
    std::vector<std::string> out;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, pid);
    if (snapshot == INVALID_HANDLE_VALUE) return out;
    MODULEENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL ok = Module32FirstW(snapshot, &entry); ok; ok = Module32NextW(snapshot, &entry)) {
        std::wstring name = entry.szModule;
        for (wchar_t& ch : name) ch = static_cast<wchar_t>(towlower(ch));
        out.push_back(sa::path_text(fs::path(name)));
    }
    CloseHandle(snapshot);
    return out;
}

// At log-in the program waits for the messenger for as long as it takes: meanwhile, with a profile
// whose every target is an accessible name, it maps none of the accessibility libraries, which it
// loads only once the messenger is there.
TEST(Accessibility, TheWaitingProgramMapsNoAccessibilityLibrary) {
    const fs::path folder = test::make_temp_dir("sa-msaa-wait-");
    fs::copy_file(test::own_folder() / "status_automation.exe", folder / "status_automation.exe");
    const nlohmann::ordered_json config = {
        {"_app", {{"proc_name_windows", "never_started_messenger.exe"}, {"window_title_windows", "Never"}}},
        {"default",
         {{"message", "x"},
          {"icon_accessible", {{"name", "Set a status"}}},
          {"status_accessible", {{"role", "text"}, {"name", "Status"}}},
          {"save_button_accessible", {{"name", "Save"}}}}}};
    test::write_text(folder / "config.json", config.dump());
    test::Child program = test::start(folder / "status_automation.exe", {}, folder / "output.txt");
    bool waiting = false;
    for (int i = 0; i < 300 && !waiting; ++i) {
        for (const std::string& line : test::read_lines(folder / "status_automation.log"))
            waiting = waiting || line.find("Ожидание процесса: never_started_messenger.exe") != std::string::npos;
        if (!waiting) Sleep(20);
    }
    ASSERT_TRUE(waiting) << test::read_text(folder / "status_automation.log");
    Sleep(500);  // a few rounds of its wait
    const std::vector<std::string> modules = modules_of(program.pid);
    ASSERT_FALSE(modules.empty()) << "no module list for process " << program.pid;
    EXPECT_NE(std::find(modules.begin(), modules.end(), "status_automation.exe"), modules.end());
    for (const char* library : {"oleacc.dll", "ole32.dll", "oleaut32.dll", "uiautomationcore.dll"})
        EXPECT_EQ(std::find(modules.begin(), modules.end(), library), modules.end())
            << library << " among " << ::testing::PrintToString(modules);
    program.kill();
    // The list would show it: this process, once it has looked for a tree, maps the library.
    sa::platform::reach_accessibility(static_cast<sa::platform::ProcessId>(GetCurrentProcessId()));
    const std::vector<std::string> own = modules_of(GetCurrentProcessId());
    EXPECT_NE(std::find(own.begin(), own.end(), "oleacc.dll"), own.end()) << ::testing::PrintToString(own);
    std::error_code ec;
    fs::remove_all(folder, ec);
}

}  // namespace
