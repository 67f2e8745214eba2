#include "support/win_standin.hpp"

#include <sstream>

#include "common/paths.hpp"
#include "support/temp_dir.hpp"

namespace test {

StandIn::StandIn(const std::string& title) : dir(make_temp_dir("sa-standin-")) {
    child = start(own_folder() / "standin_messenger_win.exe", {sa::path_text(dir), title});
    // After 30 seconds without it the object is still made, with geometry left empty.
    if (!wait_for_file(dir / "ready", 30)) return;
    for (const std::string& line : read_lines(dir / "geometry")) {
        std::istringstream in(line);
        std::string name;
        sa::WindowRect r;
        in >> name >> r.left >> r.top >> r.width >> r.height;
        geometry[name] = r;
    }
}

StandIn::~StandIn() {
    child.kill();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

HWND StandIn::window() const {
    struct Search {
        DWORD pid;
        HWND found;
    } search{child.pid, nullptr};
    EnumWindows(
        [](HWND w, LPARAM data) -> BOOL {
            auto* s = reinterpret_cast<Search*>(data);
            DWORD pid = 0;
            GetWindowThreadProcessId(w, &pid);
            // TRUE goes on to the next window; FALSE below ends the search at the first match, and
            // without one the result stays null.
            if (pid != s->pid || !IsWindowVisible(w)) return TRUE;
            s->found = w;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

HWND StandIn::control(const wchar_t* window_class, const wchar_t* text) const {
    return FindWindowExW(window(), nullptr, window_class, text);
}

POINT centre(const sa::WindowRect& r) { return {r.left + r.width / 2, r.top + r.height / 2}; }

}  // namespace test
