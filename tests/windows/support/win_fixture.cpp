/*
 * Starts window_fixture.exe and turns the report it writes into window records for the tests. The
 * constructor passes a fresh temporary folder, waits until the program creates "ready" there, and
 * only then reads "windows", which the program writes first. The destructor ends the program
 * before it removes the folder. The free functions go by what the system itself reports as the
 * foreground window.
 */
#include "support/win_fixture.hpp"

#include <chrono>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "common/paths.hpp"
#include "support/temp_dir.hpp"

namespace test {

Fixture::Fixture(const std::vector<std::string>& specs, const std::vector<std::string>& options)
    : dir(make_temp_dir("sa-fixture-")) {
    // The program takes the folder first and its options ahead of the first spec.
    std::vector<std::string> args{sa::path_text(dir)};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), specs.begin(), specs.end());
    child = start(own_folder() / "window_fixture.exe", args);
    if (!wait_for_file(dir / "ready", 30)) throw std::runtime_error("window_fixture.exe did not get ready");
    for (const std::string& line : read_lines(dir / "windows")) {
        std::istringstream in(line);
        int index = 0, visible = 0;
        unsigned long long handle = 0;
        FixtureWindow w;
        in >> index >> handle >> w.rect.left >> w.rect.top >> w.rect.width >> w.rect.height >> visible;
        // Extraction stops at the space before the title, so getline returns that space too; just
        // this one is dropped below, and further leading spaces stay part of the title.
        std::getline(in, w.title);
        if (!w.title.empty() && w.title.front() == ' ') w.title = w.title.substr(1);
        w.handle = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(handle));
        w.visible = visible != 0;
        windows.push_back(w);
    }
    if (windows.size() != specs.size()) throw std::runtime_error("window_fixture.exe reported too few windows");
}

Fixture::~Fixture() {
    child.kill();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

bool bring_to_front(HWND window) {
    // Up to 100 tries 20 ms apart, about two seconds, as the system may refuse or delay the
    // change.
    for (int i = 0; i < 100; ++i) {
        if (GetForegroundWindow() == window) return true;
        // Wine's SetForegroundWindow leaves the stacking order alone; a real desktop raises too.
        SetWindowPos(window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
        SetForegroundWindow(window);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return GetForegroundWindow() == window;
}

int foreground_index(const Fixture& fixture) {
    const HWND front = GetForegroundWindow();
    for (std::size_t i = 0; i < fixture.windows.size(); ++i)
        if (fixture.windows[i].handle == front) return static_cast<int>(i);
    return -1;
}

std::string to_text(const sa::WindowRect& r) {
    std::ostringstream out;
    out << "(" << r.left << ", " << r.top << ", " << r.width << ", " << r.height << ")";
    return out.str();
}

}  // namespace test
