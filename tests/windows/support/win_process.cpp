/*
 * Runs helper programs for the tests and exchanges files with them. start builds one command line,
 * launches the program and hands its process handle to a Child, which owns it until kill closes
 * it. wait_for_file tells when a program has reached a point that it marks with a file, after
 * which read_text or read_lines fetch what it wrote.
 */
#include "support/win_process.hpp"

#include <chrono>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "platform/windows/wide.hpp"

namespace test {

std::filesystem::path own_folder() {
    wchar_t buf[4096];
    const DWORD n = GetModuleFileNameW(nullptr, buf, 4096);
    return std::filesystem::path(std::wstring(buf, n)).parent_path();
}

// The child held so far is ended first, or its handle would be lost. Clearing the other handle
// leaves one owner, so the process is not killed when the source goes.
Child& Child::operator=(Child&& other) noexcept {
    if (this != &other) {
        kill();
        process = other.process;
        pid = other.pid;
        other.process = nullptr;
    }
    return *this;
}

Child::~Child() { kill(); }

std::optional<DWORD> Child::wait(double seconds) {
    if (process == nullptr) return std::nullopt;
    if (WaitForSingleObject(process, static_cast<DWORD>(seconds * 1000)) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    return code;
}

void Child::kill() {
    if (process == nullptr) return;
    if (WaitForSingleObject(process, 0) != WAIT_OBJECT_0) {
        TerminateProcess(process, 99);
        // TerminateProcess returns before the process is gone, so this waits up to five seconds;
        // callers go on to delete the folder it was using.
        WaitForSingleObject(process, 5000);
    }
    CloseHandle(process);
    process = nullptr;
}

namespace {

// The quoting that CommandLineToArgvW and the C runtime undo.
std::wstring quoted(const std::wstring& arg) {
    // For a\"b the quote follows one backslash, so 1 * 2 + 1 = 3 backslashes are written before
    // it, giving "a\\\"b".
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes count only before a quote: doubled there, and the quote escaped.
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    out += L'"';
    return out;
}

}  // namespace

Child start(const std::filesystem::path& program, const std::vector<std::string>& args,
            const std::filesystem::path& output) {
    std::wstring line = quoted(program.wstring());
    for (const auto& a : args) line += L" " + quoted(sa::platform::wide_from_utf8(a));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    HANDLE out = INVALID_HANDLE_VALUE;
    if (!output.empty()) {
        // TRUE makes the handle inheritable; CreateProcessW must also be told to pass handles on,
        // which happens below only when there is an output file.
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        out = CreateFileW(output.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
        if (out == INVALID_HANDLE_VALUE) throw std::runtime_error(sa::platform::system_error("CreateFileW"));
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdOutput = out;
        si.hStdError = out;
        si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    }
    PROCESS_INFORMATION pi{};
    const BOOL made = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, out != INVALID_HANDLE_VALUE, 0,
                                     nullptr, nullptr, &si, &pi);
    // The child has its own inherited copy by now, so this one is closed whether or not the start
    // succeeded.
    if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
    if (!made) throw std::runtime_error(sa::platform::system_error("CreateProcessW"));
    CloseHandle(pi.hThread);
    Child child;
    child.process = pi.hProcess;
    child.pid = pi.dwProcessId;
    return child;
}

bool wait_for_file(const std::filesystem::path& path, double seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    std::error_code ec;
    while (!std::filesystem::exists(path, ec)) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_text(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

std::vector<std::string> read_lines(const std::filesystem::path& path) {
    std::vector<std::string> lines;
    std::ifstream in(path, std::ios::binary);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

}  // namespace test
