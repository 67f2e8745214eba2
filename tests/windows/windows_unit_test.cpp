// The Windows platform layer's own parts that need no desktop: paths, the log, processes,
// network adapters and the missing image module.
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "common/log.hpp"
#include "common/paths.hpp"
#include "config/prefixes.hpp"
#include "platform/files.hpp"
#include "platform/net_interfaces.hpp"
#include "platform/processes.hpp"
#include "platform/self_path.hpp"
#include "platform/system.hpp"
#include "platform/windows/dpi.hpp"
#include "screen/image_search.hpp"
#include "screen/opencv_module.hpp"
#include "status_automation/log.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "support/win_process.hpp"

namespace fs = std::filesystem;

namespace {

const std::string cyrillic_folder = "Папка программы ёЁ";

struct CyrillicFolder : ::testing::Test {
    fs::path dir = test::make_temp_dir("sa-wide-") / sa::path_from_text(cyrillic_folder);
    void SetUp() override { fs::create_directories(dir); }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir.parent_path(), ec);
    }
};

}  // namespace

TEST(WindowsLog, LinesEndWithCrLfAndStayUtf8) {
    EXPECT_EQ(sa::platform::system_word(), "windows");
    test::LogCapture log;
    sa::log_info("Статус установлен: %s", {"Обед 🍲"});
    sa::log_warning("второй");
    const std::string bytes = test::read_text(log.dir / sa::LOG_FILE);
    EXPECT_EQ(bytes.substr(19),
              " [INFO] Статус установлен: Обед 🍲\r\n" + bytes.substr(0, 19) + " [WARNING] второй\r\n");
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"[INFO] Статус установлен: Обед 🍲", "[WARNING] второй"}));
}

TEST_F(CyrillicFolder, LogConfigAndImagesOpenThroughWidePaths) {
    // The log is created in the folder, and the same bytes come back through the wide reader.
    sa::_setup_logging(dir);
    sa::log_info("в папке %s", {sa::path_text(dir)});
    std::string error;
    const auto log = sa::platform::read_file(dir / sa::LOG_FILE, error);
    ASSERT_TRUE(log) << error;
    EXPECT_NE(log->find("в папке " + sa::path_text(dir) + "\r\n"), std::string::npos);

    // A relative image path with Cyrillic letters is found in the program folder.
    fs::create_directories(dir / sa::path_from_text("картинки"));
    test::write_text(dir / sa::path_from_text("картинки/значок.png"), "x");
    const auto found = sa::_resolve_image_path("картинки/значок.png", dir);
    ASSERT_TRUE(found);
    EXPECT_EQ(sa::path_text(*found), sa::path_text(dir / sa::path_from_text("картинки/значок.png")));
    EXPECT_FALSE(sa::_resolve_image_path("картинки/нет.png", dir));
}

TEST_F(CyrillicFolder, FileErrorsNameTheCallAndThePath) {
    std::string error;
    EXPECT_FALSE(sa::platform::read_file(dir / "missing.json", error));
    EXPECT_NE(error.find("CreateFileW(" + sa::path_text(dir / "missing.json") + "): "), std::string::npos) << error;
    EXPECT_EQ(sa::platform::create_file(dir / "no-such-folder" / "x.log", error), nullptr);
    EXPECT_NE(error.find("_wfopen("), std::string::npos) << error;
}

TEST(WindowsPaths, TextRoundTripKeepsLettersOutsideTheCodePage) {
    const std::string text = "C:\\Программы\\Статус — ✓\\config.json";
    EXPECT_EQ(sa::path_text(sa::path_from_text(text)), text);
    EXPECT_EQ(sa::path_from_text(text).filename().wstring(), L"config.json");
}

TEST(WindowsSelf, ExecutablePathIsThisProgram) {
    std::string error;
    const auto exe = sa::platform::executable_path(error);
    ASSERT_TRUE(exe) << error;
    EXPECT_TRUE(exe->is_absolute());
    EXPECT_EQ(exe->filename(), "unit_tests.exe");
    EXPECT_TRUE(fs::exists(*exe));
    EXPECT_EQ(exe->native().rfind(L"\\\\?\\", 0), std::wstring::npos) << "the \\\\?\\ form is for the system only";
}

TEST(WindowsProcesses, SnapshotListsThisProcessByItsExeName) {
    std::string error;
    std::string own_name;
    int seen = 0;
    ASSERT_TRUE(sa::platform::for_each_process(
        [&](sa::platform::ProcessId pid, std::string_view name) {
            ++seen;
            if (pid == static_cast<sa::platform::ProcessId>(GetCurrentProcessId())) own_name = name;
            return false;
        },
        error))
        << error;
    EXPECT_EQ(own_name, "unit_tests.exe");
    EXPECT_GT(seen, 1);
}

TEST(WindowsProcesses, VisitingStopsWhenAsked) {
    std::string error;
    int seen = 0;
    ASSERT_TRUE(
        sa::platform::for_each_process([&](sa::platform::ProcessId, std::string_view) { return ++seen == 2; }, error));
    EXPECT_EQ(seen, 2);
}

TEST(WindowsAdapters, PrefixesAreThoseOfTheMachinesAddresses) {
    // The addresses as Linux itself reports them (scripts/test_windows.sh), which Wine's adapters
    // must show: their first three fields, loopback left out.
    const char* given = std::getenv("SA_TEST_IPV4_ADDRESSES");
    ASSERT_NE(given, nullptr) << "SA_TEST_IPV4_ADDRESSES is set by scripts/test_windows.sh";
    std::set<std::string> expected;
    std::istringstream addresses(given);
    for (std::string a; addresses >> a;)
        if (a.rfind("127.", 0) != 0) expected.insert(a.substr(0, a.rfind('.')));
    ASSERT_FALSE(expected.empty()) << "no address but loopback: " << given;
    test::LogCapture log;
    EXPECT_EQ(sa::get_local_ip_prefixes(), expected) << given;
    EXPECT_TRUE(log.lines().empty());
}

TEST(WindowsProcess, IsPerMonitorDpiAwareAfterItsPreparation) {
    // Rectangles, captures and clicks must all be physical pixels on a scaled display. (Wine
    // starts programs aware already: the order of the calls is checked below.)
    sa::platform::prepare_process();
    EXPECT_EQ(GetAwarenessFromDpiAwarenessContext(GetThreadDpiAwarenessContext()), DPI_AWARENESS_PER_MONITOR_AWARE);
    const auto calls = sa::platform::system_dpi_awareness_calls();
    EXPECT_TRUE(calls.per_monitor_v2 && calls.per_monitor && calls.shcore && calls.system_aware);
}

TEST(WindowsProcess, DpiAwarenessTakesTheNewestCallThatWorks) {
    // Each case: which calls the system has and whether they work (+ works, - fails, . absent),
    // in the order v2, per-monitor, shcore, system-wide; then the calls that must be made.
    const struct {
        const char* system;
        std::string attempted;
    } cases[] = {
        {"++++", "1"}, {"-+++", "12"}, {"--++", "123"}, {"---+", "1234"},
        {"..++", "3"}, {"..-+", "34"}, {"...+", "4"},   {"----", "1234"},
    };
    for (const auto& c : cases) {
        std::string attempted;
        auto call = [&](int i) -> std::function<bool()> {
            if (c.system[i] == '.') return {};
            return [&attempted, &c, i] {
                attempted += static_cast<char>('1' + i);
                return c.system[i] == '+';
            };
        };
        sa::platform::declare_dpi_awareness({call(0), call(1), call(2), call(3)});
        EXPECT_EQ(attempted, c.attempted) << c.system;
    }
}
