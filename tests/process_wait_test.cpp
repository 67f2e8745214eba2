#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/process_wait.hpp"
#include "platform/processes.hpp"
#include "platform/system.hpp"
#include "support/log_capture.hpp"
#include "support/processes.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

TEST(ProcessName, MatchesIgnoringCaseAndExeEndings) {
    struct Row {
        const char* configured;
        const char* process;
        bool matches;
    };
    const std::vector<Row> rows = {
        {"App.EXE", "app.exe", true},
        {"App.EXE", "App.exe", true},
        {"App.EXE", "app", true},
        {"App.EXE", "APP", true},
        {"app", "app.exe", false},
        {"app", "App", true},
        {"my.exe.tool.exe", "my.tool", true},
        {"my.exe.tool.exe", "my.exe.tool", false},
        {"app", "", false},
        {"app", "apps", false},
        {"Мессенджер.exe", "МЕССЕНДЖЕР", true},
        {"app", "ap", false},
        // Lowering that changes the byte length: the lengths alone must not refuse these.
        {"grüße", "GRÜẞE", true},
        {"i-chat.exe", "İ-CHAT", true},
        {"ŁÓDŹ-Chat", "łódź-chat", true},
        {"grüße", "GRÜẞEN", false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(sa::process_name_matches(sa::wanted_process(row.configured), row.process), row.matches)
            << row.configured << " / " << row.process;
    }
}

// Real processes with chosen names: /bin/sleep started through symbolic links, so the
// kernel's short name is the link's name cut to 15 characters.
struct Children : testing::Test {
    Children() {
        char tmpl[] = "/tmp/sa-procs-XXXXXX";
        dir = ::mkdtemp(tmpl);
    }
    ~Children() override {
        for (const pid_t pid : pids) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // `first_argument`: what the child is told its name is; its path unless given.
    pid_t start(const std::string& name, std::optional<std::string> first_argument = std::nullopt) {
        const fs::path link = dir / name;
        fs::create_symlink("/bin/sleep", link);
        const std::string path = link.string();
        const std::string arg0 = first_argument.value_or(path);
        char* argv[] = {const_cast<char*>(arg0.c_str()), const_cast<char*>("600"), nullptr};
        pid_t pid = 0;
        EXPECT_EQ(::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ), 0);
        pids.push_back(pid);
        for (int i = 0; i < 500 && !exec_done(pid, name, arg0); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return pid;
    }
    // exec sets the new short name before the new argument list: wait for both.
    static bool exec_done(pid_t pid, const std::string& name, const std::string& arg0) {
        const std::string proc = "/proc/" + std::to_string(pid);
        std::ifstream comm(proc + "/comm");
        std::string text;
        std::getline(comm, text);
        std::ifstream cmdline(proc + "/cmdline");
        std::string first;
        std::getline(cmdline, first, '\0');
        return text == name.substr(0, 15) && first == arg0;
    }
    std::optional<sa::platform::ProcessId> find(const std::string& configured) {
        std::string error;
        const auto pid = sa::find_process(sa::wanted_process(configured), error);
        EXPECT_EQ(error, "");
        return pid;
    }
    fs::path dir;
    std::vector<pid_t> pids;
};

TEST_F(Children, FindsProcessesByTheirFullName) {
    const pid_t long_name = start("teamchat-desktop-client");
    const pid_t exact = start("fifteen-chars-x");
    const pid_t windows_style = start("chat.exe");
    EXPECT_EQ(find("TeamChat-Desktop-Client"), long_name);
    EXPECT_EQ(find("fifteen-chars-x"), exact);
    EXPECT_EQ(find("Chat.EXE"), windows_style);
    // Cut names are not names of their own.
    EXPECT_EQ(find("teamchat-deskto"), std::nullopt);
    EXPECT_EQ(find("chat"), std::nullopt);
}

TEST_F(Children, FullNameMustContinueTheCutOne) {
    const pid_t renamed = start("teamchat-desktop-client", "renamed-by-itself");
    EXPECT_EQ(find("teamchat-desktop-client"), std::nullopt);
    EXPECT_EQ(find("renamed-by-itself"), std::nullopt);
    EXPECT_EQ(find("teamchat-deskto"), renamed);
}

TEST_F(Children, CutInsideALetterStillFindsTheFullName) {
    // 14 ASCII bytes, then a Cyrillic letter whose lower case differs in its first byte: the
    // kernel keeps only that first byte.
    const pid_t pid = start("abcdefghijklmn\u0420-messenger");
    EXPECT_EQ(find("ABCDEFGHIJKLMN\u0440-MESSENGER"), pid);
}

TEST_F(Children, FirstInTheTableWins) {
    const pid_t first = start("twin-messenger");
    start("twin-messenger.exe");
    EXPECT_EQ(find("twin-messenger.exe"), first);
}

TEST_F(Children, WaitReturnsOnceTheProcessAppears) {
    test::LogCapture log;
    std::thread later([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        start("late-messenger");
    });
    const auto pid = sa::wait_for_process("Late-Messenger", 0.05);
    later.join();
    ASSERT_EQ(pids.size(), 1u);
    EXPECT_EQ(pid, pids[0]);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"[INFO] Ожидание процесса: Late-Messenger"});
}

// Starts a program and waits until it has exec'd as `name`.
pid_t spawn_program(const std::vector<std::string>& argv, const std::string& name) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    EXPECT_EQ(::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ), 0);
    for (int i = 0; i < 500; ++i) {
        std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
        std::string text;
        if (std::getline(comm, text) && text == name) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return pid;
}

// A process of the same program run by another user is never the messenger.
TEST(ProcessOwner, ARealUserOtherThanThisProgramsIsNotOwn) {
    EXPECT_TRUE(sa::platform::process_is_own(::getpid()));
    const pid_t mine = spawn_program({"sleep", "30"}, "sleep");
    EXPECT_TRUE(sa::platform::process_is_own(mine));
    ::kill(mine, SIGKILL);
    ::waitpid(mine, nullptr, 0);
    for (const sa::platform::ProcessId none : {0, -1}) EXPECT_FALSE(sa::platform::process_is_own(none));
    if (::geteuid() != 0) GTEST_SKIP() << "starting a process as nobody (setpriv --reuid) needs root";
    const pid_t nobodys =
        spawn_program({"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "sleep", "30"}, "sleep");
    EXPECT_FALSE(sa::platform::process_is_own(nobodys));
    EXPECT_TRUE(sa::platform::process_alive(nobodys));
    ::kill(nobodys, SIGKILL);
    ::waitpid(nobodys, nullptr, 0);
}

// A process that ended is not alive, reaped or not: a zombie keeps its entry in /proc.
TEST(ProcessLife, EndsWithTheProcessNotWithItsEntry) {
    EXPECT_TRUE(sa::platform::process_alive(::getpid()));
    const pid_t child = spawn_program({"sleep", "30"}, "sleep");
    EXPECT_TRUE(sa::platform::process_alive(child));
    ::kill(child, SIGKILL);
    ASSERT_TRUE(test::process_ends(child));
    ASSERT_TRUE(fs::exists("/proc/" + std::to_string(child)));
    EXPECT_FALSE(sa::platform::process_alive(child));
    ::waitpid(child, nullptr, 0);
    EXPECT_FALSE(sa::platform::process_alive(child));
    for (const sa::platform::ProcessId none : {0, -1}) EXPECT_FALSE(sa::platform::process_alive(none));
}

// Resident kB of the mapping that starts at `at`, or of all executable file mappings when null.
long resident_kb(const void* at = nullptr) {
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    long total = 0;
    bool counted = false;
    while (std::getline(smaps, line)) {
        unsigned long from = 0, inode = 0;
        char perms[5] = {};
        if (std::sscanf(line.c_str(), "%lx-%*x %4s %*x %*s %lu", &from, perms, &inode) == 3) {
            counted = at ? from == reinterpret_cast<unsigned long>(at) : std::string(perms) == "r-xp" && inode != 0;
            continue;
        }
        long kb = 0;
        if (counted && std::sscanf(line.c_str(), "Rss: %ld", &kb) == 1) total += kb;
    }
    return total;
}

// The pages handed back while the program waits are only those the files give back as they were:
// an executable page written (a debugger's breakpoint) stays.
TEST(IdleMemory, CodeNeverWrittenIsHandedBackAndWrittenCodeIsKept) {
    const fs::path file = fs::temp_directory_path() / ("sa-idle-" + std::to_string(::getpid()));
    std::ofstream(file, std::ios::binary) << std::string(4096, '\x90');
    const int fd = ::open(file.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    void* read_only = ::mmap(nullptr, 4096, PROT_READ | PROT_EXEC, MAP_PRIVATE, fd, 0);
    void* written = ::mmap(nullptr, 4096, PROT_READ | PROT_EXEC, MAP_PRIVATE, fd, 0);
    ::close(fd);
    fs::remove(file);
    ASSERT_NE(read_only, MAP_FAILED);
    ASSERT_NE(written, MAP_FAILED);
    ASSERT_EQ(*static_cast<volatile const char*>(read_only), '\x90');
    ASSERT_EQ(::mprotect(written, 4096, PROT_READ | PROT_WRITE), 0);
    *static_cast<char*>(written) = '\xcc';
    ASSERT_EQ(::mprotect(written, 4096, PROT_READ | PROT_EXEC), 0);
    ASSERT_EQ(resident_kb(read_only), 4);
    const long code_before = resident_kb();

    sa::platform::release_idle_memory();

    EXPECT_EQ(resident_kb(read_only), 0);
    EXPECT_LT(resident_kb(), code_before);
    EXPECT_EQ(*static_cast<const char*>(written), '\xcc');
    EXPECT_EQ(*static_cast<const char*>(read_only), '\x90');
    ::munmap(read_only, 4096);
    ::munmap(written, 4096);
}

}  // namespace
