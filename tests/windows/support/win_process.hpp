#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <windows.h>

namespace test {

// The folder of the running test program; the helper programs are built next to it.
std::filesystem::path own_folder();

// A child process, killed and closed when the handle goes.
struct Child {
    HANDLE process = nullptr;
    DWORD pid = 0;
    Child() = default;
    Child(Child&& other) noexcept : process(other.process), pid(other.pid) { other.process = nullptr; }
    Child& operator=(Child&& other) noexcept;
    ~Child();
    // The exit code, or none when it still runs after `seconds`.
    std::optional<DWORD> wait(double seconds);
    void kill();
};

// Starts `program` with `args` (UTF-8), each quoted as the C runtime parses them back.
// With `output`, its standard output and error go to that file.
Child start(const std::filesystem::path& program, const std::vector<std::string>& args,
            const std::filesystem::path& output = {});

// Polls until the file exists; false after `seconds`.
bool wait_for_file(const std::filesystem::path& path, double seconds);

std::string read_text(const std::filesystem::path& path);
void write_text(const std::filesystem::path& path, const std::string& text);

// The file's lines, without their line ends.
std::vector<std::string> read_lines(const std::filesystem::path& path);

}  // namespace test
