// status_automation_setup: shows what a run would do, as text and as a picture, and cuts
// templates from the messenger's window. It never clicks, types or touches the clipboard.
#include <iostream>
#include <string>
#include <vector>

#include "status/system_desktop.hpp"
#include "status_automation_setup/session.hpp"

#ifdef _WIN32
#include <windows.h>

#include "platform/windows/wide.hpp"

int wmain(int argc, wchar_t** argv) {
    // Cyrillic titles and paths arrive as UTF-16 and are printed as UTF-8.
    SetConsoleOutputCP(CP_UTF8);
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) words.push_back(sa::platform::utf8_from_wide(argv[i]));
    return sa::setup::run_tool(words, sa::system_desktop(), std::cout);
}
#else
#include <cerrno>
#include <fcntl.h>

int main(int argc, char** argv) {
    // Started with standard output closed, the report could go nowhere (and the first file
    // opened would take its number): said on standard error, and nothing is done.
    if (::fcntl(1, F_GETFD) == -1 && errno == EBADF) {
        std::cerr << "Error: standard output is closed: the report cannot be written\n";
        return sa::setup::other_error;
    }
    return sa::setup::run_tool(std::vector<std::string>(argv + 1, argv + argc), sa::system_desktop(), std::cout);
}
#endif
