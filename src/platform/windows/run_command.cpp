#include "platform/run_command.hpp"

#include <optional>

#include <windows.h>

#include "platform/windows/wide.hpp"

namespace sa::platform {

namespace {

struct Handle {
    HANDLE h = nullptr;
    Handle() = default;
    explicit Handle(HANDLE value) : h(value == INVALID_HANDLE_VALUE ? nullptr : value) {}
    ~Handle() { reset(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    void reset() {
        if (h != nullptr) CloseHandle(h);
        h = nullptr;
    }
};

// The program that CreateProcessW will run, found the way the caller means: on PATH (with
// ".exe" added when the name has no extension), or the path itself when it names a folder.
std::optional<std::wstring> find_program(const std::wstring& name) {
    if (name.find_first_of(L"\\/") != std::wstring::npos) {
        const DWORD attributes = GetFileAttributesW(name.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return std::nullopt;
        return name;
    }
    wchar_t buf[MAX_PATH * 4];
    const DWORD n = SearchPathW(nullptr, name.c_str(), L".exe", MAX_PATH * 4, buf, nullptr);
    if (n == 0 || n >= MAX_PATH * 4) return std::nullopt;
    return std::wstring(buf, n);
}

struct Reader {
    HANDLE pipe;
    std::string* into;
};

DWORD WINAPI read_all(void* arg) {
    auto* r = static_cast<Reader*>(arg);
    char buf[8192];
    DWORD n = 0;
    while (ReadFile(r->pipe, buf, sizeof buf, &n, nullptr) && n > 0) r->into->append(buf, n);
    return 0;
}

}  // namespace

CommandResult run_command(const std::vector<std::string>& argv, double time_limit_seconds) {
    CommandResult result;
    if (argv.empty()) {
        result.error = "run_command: empty command line";
        return result;
    }
    std::vector<std::wstring> args;
    for (const auto& a : argv) args.push_back(wide_from_utf8(a));
    const auto program = find_program(args[0]);
    if (!program) {
        result.outcome = CommandOutcome::missing;
        result.error = argv[0] + ": not found on PATH";
        return result;
    }

    // Only the pipes' write ends and the empty input are inherited.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    Handle out_read, out_write, err_read, err_write;
    if (!CreatePipe(&out_read.h, &out_write.h, &inherit, 0) || !CreatePipe(&err_read.h, &err_write.h, &inherit, 0)) {
        result.error = system_error("CreatePipe");
        return result;
    }
    SetHandleInformation(out_read.h, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(err_read.h, HANDLE_FLAG_INHERIT, 0);
    Handle input(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                             nullptr));
    if (input.h == nullptr) {
        result.error = system_error("CreateFileW(NUL)");
        return result;
    }
    // The child and whatever it starts live in a job, so the limit ends all of them.
    Handle job(CreateJobObjectW(nullptr, nullptr));
    if (job.h == nullptr) {
        result.error = system_error("CreateJobObjectW");
        return result;
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job.h, JobObjectExtendedLimitInformation, &limits, sizeof limits);

    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = input.h;
    si.hStdOutput = out_write.h;
    si.hStdError = err_write.h;
    std::wstring line = command_line(args);
    PROCESS_INFORMATION pi{};
    // No console window: the program itself runs without one, and so do the tools it starts.
    if (!CreateProcessW(program->c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW | CREATE_SUSPENDED,
                        nullptr, nullptr, &si, &pi)) {
        result.error = system_error(("CreateProcessW " + argv[0]).c_str());
        return result;
    }
    Handle process(pi.hProcess), thread(pi.hThread);
    if (!AssignProcessToJobObject(job.h, process.h)) {
        result.error = system_error("AssignProcessToJobObject");
        TerminateProcess(process.h, 1);
        return result;
    }
    ResumeThread(thread.h);
    out_write.reset();
    err_write.reset();
    input.reset();

    Reader out_reader{out_read.h, &result.out}, err_reader{err_read.h, &result.err};
    Handle out_thread(CreateThread(nullptr, 0, read_all, &out_reader, 0, nullptr));
    Handle err_thread(CreateThread(nullptr, 0, read_all, &err_reader, 0, nullptr));
    if (out_thread.h == nullptr || err_thread.h == nullptr) {
        result.error = system_error("CreateThread");
        TerminateJobObject(job.h, 1);
        for (HANDLE t : {out_thread.h, err_thread.h})
            if (t != nullptr) WaitForSingleObject(t, INFINITE);
        return result;
    }
    // Done when the child has ended and both pipes are closed, whichever comes last.
    const DWORD limit_ms = time_limit_seconds <= 0 ? 0 : static_cast<DWORD>(time_limit_seconds * 1000);
    HANDLE waits[3] = {process.h, out_thread.h, err_thread.h};
    const DWORD waited = WaitForMultipleObjects(3, waits, TRUE, limit_ms);
    if (waited == WAIT_TIMEOUT || waited == WAIT_FAILED) {
        TerminateJobObject(job.h, 1);
        WaitForSingleObject(process.h, INFINITE);
        // With every process of the job gone the pipes close and the readers end; a process
        // outside the job that still holds a pipe has its read cancelled.
        if (WaitForMultipleObjects(2, waits + 1, TRUE, 2000) == WAIT_TIMEOUT) {
            CancelSynchronousIo(out_thread.h);
            CancelSynchronousIo(err_thread.h);
            WaitForMultipleObjects(2, waits + 1, TRUE, INFINITE);
        }
        result.outcome = CommandOutcome::timed_out;
        return result;
    }
    DWORD code = 0;
    GetExitCodeProcess(process.h, &code);
    result.outcome = CommandOutcome::exited;
    result.exit_status = static_cast<int>(code);
    return result;
}

}  // namespace sa::platform
