// `status_automation_setup learn` on the Windows desktop: the tool's low-level mouse hook watches
// the clicks and keys this test sends from its own process (SendInput, as a user's hardware would
// give them) on the Win32 stand-in; what counts is the block it wrote and a run of the program with it.
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <windows.h>

#include "common/paths.hpp"
#include "platform/windows/wide.hpp"
#include "platform/input.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "support/win_process.hpp"
#include "support/win_standin.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

constexpr const char* title = "TeamChat — Главное окно";

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

bool shows(const fs::path& file, const std::string& wanted, double seconds) {
    for (int i = 0; i < seconds * 20; ++i) {
        if (test::read_text(file).find(wanted) != std::string::npos) return true;
        pause_ms(50);
    }
    return false;
}

// The field's text as its process holds it (GetWindowTextW would not ask another process's control).
std::wstring text_of(HWND w) {
    std::wstring text(size_t(SendMessageW(w, WM_GETTEXTLENGTH, 0, 0)) + 1, L'\0');
    text.resize(size_t(SendMessageW(w, WM_GETTEXT, WPARAM(text.size()), LPARAM(text.data()))));
    return text;
}

// The user's paste: the text onto the clipboard from this process, which stays to serve it.
void put_on_clipboard(const std::wstring& text) {
    ASSERT_TRUE(OpenClipboard(nullptr)) << GetLastError();
    EmptyClipboard();
    const SIZE_T bytes = (text.size() + 1) * sizeof(wchar_t);
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
    ASSERT_NE(memory, nullptr);
    std::memcpy(GlobalLock(memory), text.c_str(), bytes);
    GlobalUnlock(memory);
    EXPECT_NE(SetClipboardData(CF_UNICODETEXT, memory), nullptr) << GetLastError();
    CloseClipboard();
}

void click(const POINT& p) {
    const auto r = sa::platform::click(p.x, p.y);
    ASSERT_TRUE(r.ok) << r.error;
}

}  // namespace

// The user sets the status once by hand; learn writes the three controls as Active Accessibility
// names them, and the message the field held; the block then sets another status in a whole run.
TEST(Learn, OneStatusChangeByHandGivesABlockThatARunSetsTheStatusWith) {
    SetCursorPos(640, 400);  // away from the fail-safe's corners
    test::StandIn standin(title);
    ASSERT_EQ(standin.geometry.size(), 4u) << "the stand-in did not come up";
    const fs::path root = test::make_temp_dir("sa-learn-");
    const fs::path folder = root / sa::path_from_text("Программа статуса");
    fs::create_directories(folder);
    for (const char* program : {"status_automation.exe", "status_automation_setup.exe"})
        fs::copy_file(test::own_folder() / program, folder / program);
    test::write_text(
        folder / "config.json",
        ordered_json{
            {"_app", {{"proc_name_windows", "standin_messenger_win.exe"}, {"window_title_windows", "TeamChat"}}},
            {"default", {{"pause", 0}, {"message", "Работаю из дома"}}}}
            .dump(2));

    const fs::path report = root / "learn.txt";
    test::Child learn = test::start(folder / "status_automation_setup.exe", {"learn", "--seconds", "60"}, report);
    ASSERT_TRUE(shows(report, "Watching for 60 seconds", 30)) << test::read_text(report);
    const std::string message = "На связи до 18:00";
    const HWND field = standin.control(L"Edit", nullptr);
    ASSERT_NE(field, nullptr);
    click(test::centre(standin.geometry.at("icon")));
    pause_ms(500);
    click(test::centre(standin.geometry.at("field")));
    pause_ms(300);
    // Wine serves its clipboard through the X display, at its own pace: pasted again until the
    // field shows it, as a user would.
    put_on_clipboard(sa::platform::wide_from_utf8(message));
    for (int attempt = 0; attempt < 5 && text_of(field) != sa::platform::wide_from_utf8(message); ++attempt) {
        pause_ms(300);
        ASSERT_TRUE(sa::platform::key_chord(sa::platform::Key::control, sa::platform::Key::a).ok);
        ASSERT_TRUE(sa::platform::key_chord(sa::platform::Key::control, sa::platform::Key::v).ok);
        for (int i = 0; i < 20 && text_of(field) != sa::platform::wide_from_utf8(message); ++i) pause_ms(50);
    }
    ASSERT_EQ(sa::platform::utf8_from_wide(text_of(field)), message) << "the typing did not arrive";
    pause_ms(500);
    click(test::centre(standin.geometry.at("save")));
    const auto status = learn.wait(60);
    ASSERT_EQ(status, std::optional<DWORD>(0)) << test::read_text(report);
    EXPECT_EQ(test::read_text(standin.dir / "saved"), message) << "the user's own save did not arrive";

    const json block = json::parse(test::read_text(folder / "config.json"))["default"];
    // The names come from the stand-in's own texts, the edit field's from the label before it;
    // the ids are its control ids.
    EXPECT_EQ(block["icon_accessible"], json::parse(R"({"role": "button", "name": "Set a status", "id": "101"})"))
        << block.dump();
    EXPECT_EQ(block["status_accessible"], json::parse(R"({"role": "text", "name": "Status", "id": "102"})"))
        << block.dump();
    EXPECT_EQ(block["save_button_accessible"], json::parse(R"({"role": "button", "name": "Save", "id": "103"})"))
        << block.dump();
    EXPECT_EQ(block["message"], message) << test::read_text(report);
    for (const char* key : {"icon_image", "status_image", "save_button_image"}) {
        ASSERT_TRUE(block[key].is_string()) << key;
        EXPECT_TRUE(fs::is_regular_file(folder / sa::path_from_text(block[key].get<std::string>()))) << key;
    }

    json config = json::parse(test::read_text(folder / "config.json"));
    config["default"]["message"] = "Другой статус 🚀";
    test::write_text(folder / "config.json", config.dump(2));
    test::Child program = test::start(folder / "status_automation.exe", {});
    EXPECT_EQ(program.wait(60), std::optional<DWORD>(0));
    std::string log;
    for (const std::string& line : test::read_log_lines(folder / "status_automation.log")) log += line + "\n";
    EXPECT_EQ(test::read_text(standin.dir / "saved"), "Другой статус 🚀") << log;
    EXPECT_EQ(log.find("[WARNING]"), std::string::npos) << log;
    std::error_code ec;
    fs::remove_all(root, ec);
}
