// The built program run as a whole: copied into a temporary program folder, started from
// another working directory, in a network namespace whose addresses are 10.77.1.5 and
// 172.20.5.9. The messenger it waits for is the program itself, so waits end at once.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/clipboard.hpp"
#include "support/program_folder.hpp"

namespace {

using test::ProgramFolder;
using test::RunOptions;
using test::RunResult;

const std::string app =
    R"("_app": {"proc_name_linux": "status_automation", "window_title_linux": "Chat",)"
    R"( "icon_position": [1, 2], "status_position_rel": [0.5, 0.5], "save_button_position": [3, 4]})";

std::string config(const std::string& members) { return "{" + app + ", " + members + "}"; }

std::string matched(const std::string& key) {
    return "[INFO] IP совпадает с маской " + key + ", ожидание процесса status_automation...";
}
const std::string waiting = "[INFO] Ожидание процесса: status_automation";
std::string started(const std::string& delay) {
    return "[INFO] Процесс запущен (PID <*>), ожидание " + delay + " сек...";
}
// These runs have no X display (DISPLAY is unset below): one that gets as far as the window ends
// there, naming what is missing.
const std::string no_display = "[ERROR] Непредвиденная ошибка: X-сервер не назван: переменная DISPLAY не задана";
[[maybe_unused]] const bool display_unset = ::unsetenv("DISPLAY") == 0;
const std::string no_profile = "[INFO] Текущий IP не совпадает ни с одной маской из конфига — выход без действий.";
const std::string not_object = "[ERROR] Конфиг должен быть объектом (ключи — маски IP).";
std::string unhandled(const std::string& start) { return "[ERROR] Непредвиденная ошибка: " + start + "<*>"; }
const std::string bad_json = unhandled("config.json не является корректным JSON (байт ");

// "<*>" in an expected line stands for any text.
bool line_matches(const std::string& expected, const std::string& actual) {
    std::string pattern;
    for (std::size_t i = 0; i < expected.size();) {
        if (expected.compare(i, 3, "<*>") == 0) {
            pattern += ".*";
            i += 3;
            continue;
        }
        if (std::string("\\^$.|?*+()[]{}").find(expected[i]) != std::string::npos) pattern += '\\';
        pattern += expected[i++];
    }
    return std::regex_match(actual, std::regex(pattern));
}

// The process these runs wait for is any "status_automation", and other tests' runs of it come
// and go: one found at the wait may have ended by the time the window's owner is chosen, which
// the run then says. Not what these tests are about.
bool another_of_that_name(const std::string& shown) {
    return line_matches("[INFO] Выбран процесс мессенджера PID <*> из нескольких с этим именем.", shown);
}

void expect_log(const std::vector<std::string>& expected, const RunResult& run) {
    std::vector<std::string> actual;
    for (const auto& line : run.log)
        if (const std::string shown = test::strip_time(line); !another_of_that_name(shown)) actual.push_back(shown);
    bool same = expected.size() == actual.size();
    for (std::size_t i = 0; same && i < expected.size(); ++i) same = line_matches(expected[i], actual[i]);
    std::string shown;
    for (const auto& line : run.log) shown += "  " + line + "\n";
    EXPECT_TRUE(same) << "log:\n" << shown << "stderr:\n" << run.err;
}

struct Case {
    const char* name;
    std::optional<std::string> config;  // none: no config.json at all
    int exit_status;                    // -1: ended by the test once the log held `stop_at`
    std::vector<std::string> log;
    std::optional<std::string> stop_at = std::nullopt;
    std::chrono::seconds limit{30};
};

// Keeps a failing case's report short: a config may be 10 MB.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::string nested(std::size_t depth, bool closed) {
    return std::string(depth, '[') + (closed ? std::string(depth, ']') : "");
}

std::string big_config() {
    std::string members;
    members.reserve(10'100'000);
    const char* const block = R"(": {"message": "x", "icon_position": [1, 2], "status_position": [3, 4]}, )";
    for (int i = 0; members.size() < 10'000'000; ++i)
        members.append("\"10.99.").append(std::to_string(i)).append(block);
    return config(members + R"("10.77.1": {"pause": 0})");
}

const char* const targets = R"("icon_position": [1, 1], "status_position": [1, 1], "save_button_position": [1, 1])";

std::vector<Case> cases() {
    return {
        {"MissingFile", std::nullopt, 1, {"[ERROR] Файл конфигурации не найден: /tmp/sa-test-<*>/program/config.json"}},
        {"EmptyFile", "", 2, {bad_json}},
        {"EmptyArray", "[]", 1, {not_object}},
        {"Text", R"("text")", 1, {not_object}},
        {"Number", "42", 1, {not_object}},
        {"InvalidUtf8", config("\"10.77.1\": {\"message\": \"\xff\xfe\"}"), 2, {bad_json}},
        {"ByteOrderMark",
         "\xEF\xBB\xBF" + config(R"("10.77.1": {"pause": 0})"),
         2,
         {matched("10.77.1"), waiting, started("0"), no_display}},
        {"Truncated", config(R"("10.77.1": {"pause": 0)"), 2, {bad_json}},
        {"DeepArrays", nested(100'000, true), 2, {bad_json}},
        {"DeepArraysUnterminated", nested(100'000, false), 2, {bad_json}},
        {"DeepPause", config(R"("10.77.1": {"pause": )" + nested(60'000, true) + "}"), 2, {bad_json}},
        {"DeepAppMemberNoKeyMatches",
         R"({"_app": {"x": )" + nested(100'000, true) + R"(}, "10.0.0": {}})",
         2,
         {bad_json}},
        // Slow under the sanitizers: ten megabytes are parsed, and every member is walked by both choices.
        {"TenMegabytes",
         big_config(),
         2,
         {matched("10.77.1"), waiting, started("0"), no_display},
         std::nullopt,
         std::chrono::seconds(120)},
        {"LineBreakInTitleCannotForgeALine",
         R"({"_app": {"proc_name_linux": "status_automation", "window_title_linux": "Chat\n2020-01-01 00:00:00 [ERROR] forged\u001b[0m"},)"
         R"( "10.77.1": {"pause": 0, )" +
             std::string(targets) + "}}",
         2,
         {matched("10.77.1"), waiting, started("0"), no_display}},
        {"AppNotObject", R"({"_app": 5, "default": {}})", 2, {unhandled("_app должен быть объектом")}},
        {"PauseTooLarge",
         config(R"("10.77.1": {"pause": 1e300})"),
         2,
         {unhandled("pause не приводится к целому числу секунд: 1e+300")}},
        {"PauseNegative",
         config(R"("10.77.1": {"pause": -5})"),
         2,
         {unhandled("длительность ожидания не может быть отрицательной: -5")}},
        {"PauseDecimalText",
         config(R"("10.77.1": {"pause": "4.5"})"),
         2,
         {unhandled("pause не приводится к целому числу секунд: \"4.5\"")}},
        {"PauseNull",
         config(R"("10.77.1": {"pause": null})"),
         2,
         {unhandled("pause не приводится к целому числу секунд: null")}},
        {"PauseArray",
         config(R"("10.77.1": {"pause": []})"),
         2,
         {unhandled("pause не приводится к целому числу секунд: []")}},
        {"PauseTrue",
         config(R"("10.77.1": {"pause": true})"),
         2,
         {matched("10.77.1"), waiting, started("1"), no_display}},
        {"PauseFraction",
         config(R"("10.77.1": {"pause": 30.9})"),
         -1,
         {matched("10.77.1"), waiting, started("30")},
         "ожидание 30 сек"},
        {"PauseTextWithBlanks",
         config(R"("10.77.1": {"pause": " 45 "})"),
         -1,
         {matched("10.77.1"), waiting, started("45")},
         "ожидание 45 сек"},
        {"ConfidenceText",
         config(R"("10.77.1": {"pause": 0, "image_confidence": "abc"})"),
         2,
         {matched("10.77.1"), waiting, started("0"), unhandled("image_confidence не является числом: \"abc\"")}},
        {"KeyWithBlanks",
         config(R"(" 10.77.1 ": {"pause": 0})"),
         2,
         {matched(" 10.77.1 "), waiting, started("0"), no_display}},
        {"FourFieldKeys", config(R"("10.77.1.0": {"pause": 0}, "10.77.1.*": {"pause": 0})"), 0, {no_profile}},
        {"TwoMatchingKeysInFileOrder",
         config(R"("172.20.5": {"pause": 0}, "10.77.1": {"pause": 0})"),
         2,
         {matched("172.20.5"), waiting, started("0"), no_display}},
        {"FailedBlockThenDefault",
         R"({"_app": {"proc_name_linux": "status_automation", "window_title_linux": "Chat"}, "10.77.1": {"pause": 0},)"
         R"( "default": {"pause": 0, )" +
             std::string(targets) + "}}",
         2,
         {"[ERROR] В конфиге для 10.77.1 (или в _app) укажите icon_image или icon_position или icon_position_rel",
          "[INFO] Текущий IP не в конфиге — используем профиль по ключу default.", matched("default"), waiting,
          started("0"), no_display}},
    };
}

class BadInput : public testing::TestWithParam<Case> {};

TEST_P(BadInput, EndsWithItsStatusAndLogLines) {
    const Case& c = GetParam();
    ProgramFolder folder;
    if (c.config) folder.write("config.json", *c.config);
    RunOptions options;
    options.stop_at_log_text = c.stop_at;
    options.limit = c.limit;
    const RunResult run = folder.run(options);
    if (c.exit_status == -1) {
        EXPECT_EQ(run.signal, SIGTERM) << "it should still have been sleeping";
    } else {
        EXPECT_EQ(run.signal, 0);
        EXPECT_EQ(run.exit_status, c.exit_status) << run.err;
    }
    expect_log(c.log, run);
    if (c.exit_status == 2) {
        // The same report reaches a console, when there is one.
        const std::string last = run.log.empty() ? "" : run.log.back();
        const auto text = last.substr(last.find("Непредвиденная ошибка: "));
        EXPECT_NE(run.err.find(text), std::string::npos) << run.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Config, BadInput, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(Program, PrintsThePrefixSetOfEveryInterfaceUpOrDown) {
    ProgramFolder folder;
    folder.write("config.json", config(R"("10.0.0": {})"));
    const RunResult run = folder.run();
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_NE(run.out.find("10.77.1 172.20.5"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("127.0.0"), std::string::npos) << run.out;
    expect_log({no_profile}, run);
}

// The program reads no command line: whatever it is given, it runs as without arguments. Only
// the clipboard keeper's own argument, alone, starts a keeper, which without the pipes of a run
// ends at once, and does nothing of a run: no log, no config.
TEST(Program, ArgumentsChangeNothingButTheKeepersOwnAlone) {
    const std::string keeper = sa::platform::clipboard_keeper_argument;
    const std::vector<std::vector<std::string>> ignored = {
        {"--help"},    {"--version"},  {"config.json"}, {keeper, "x"},
        {"x", keeper}, {keeper + "x"}, {"", keeper},    {keeper.substr(0, keeper.size() - 1)}};
    ProgramFolder folder;
    folder.write("config.json", config(R"("10.0.0": {})"));
    const RunResult plain = folder.run();
    ASSERT_EQ(plain.exit_status, 0);
    expect_log({no_profile}, plain);
    for (const auto& args : ignored) {
        SCOPED_TRACE(testing::PrintToString(args));
        RunOptions options;
        options.args = args;
        const RunResult run = folder.run(options);
        EXPECT_EQ(run.exit_status, 0);
        EXPECT_EQ(run.out, plain.out);
        EXPECT_EQ(run.err, plain.err);
        expect_log({no_profile}, run);
    }
    test::fs::remove(folder.dir / "status_automation.log");
    RunOptions options;
    options.args = {keeper};
    const RunResult run = folder.run(options);
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    EXPECT_FALSE(test::fs::exists(folder.dir / "status_automation.log"));
}

// A display that is not there ends the run where it first needs the desktop, naming it, with
// the status of an error the run cannot handle: never the "no window" of a desktop that is there.
TEST(Program, ADisplayThatIsNotThereIsNamedBeforeTheWindow) {
    const struct {
        const char* display;  // none: DISPLAY unset
        std::string line;
    } cases[] = {
        {nullptr, no_display},
        {"", no_display},
        {":4093", unhandled("XOpenDisplay: нет соединения с X-сервером :4093")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.display ? c.display : "unset");
        if (c.display) ::setenv("DISPLAY", c.display, 1);
        ProgramFolder folder;
        folder.write("config.json", config(R"("10.77.1": {"pause": 0})"));
        const RunResult run = folder.run();
        ::unsetenv("DISPLAY");
        EXPECT_EQ(run.exit_status, 2) << run.err;
        expect_log({matched("10.77.1"), waiting, started("0"), c.line}, run);
        EXPECT_NE(run.err.find("status_automation: " + c.line.substr(std::string("[ERROR] ").size(), 40)),
                  std::string::npos)
            << run.err;
    }
}

TEST(Program, ConfigThatExistsButCannotBeReadIsAnErrorOfItsOwn) {
    ProgramFolder folder;
    test::fs::create_directory(folder.dir / "config.json");
    const RunResult run = folder.run();
    EXPECT_EQ(run.exit_status, 2) << run.err;
    expect_log({unhandled("не удалось прочитать config.json: open(" + (folder.dir / "config.json").string() +
                          "): not a regular file")},
               run);
}

TEST(Program, SpecialFilesAreRefusedWithoutWaitingOrBeingTouched) {
    using Prepare = void (*)(const ProgramFolder&);
    const struct {
        const char* name;
        Prepare prepare;
        int exit_status;
        std::vector<std::string> log;  // none: the log cannot be written, and stderr says why
        const char* on_stderr;
    } cases[] = {
        {"config a FIFO",
         [](const ProgramFolder& f) { ASSERT_EQ(::mkfifo((f.dir / "config.json").c_str(), 0644), 0); },
         2,
         {unhandled("не удалось прочитать config.json: open(<*>/config.json): not a regular file")},
         ""},
        {"config a link to /dev/zero",
         [](const ProgramFolder& f) { test::fs::create_symlink("/dev/zero", f.dir / "config.json"); },
         2,
         {unhandled("не удалось прочитать config.json: open(<*>/config.json): not a regular file")},
         ""},
        {"config over 64 MiB",
         [](const ProgramFolder& f) {
             f.write("config.json", config(R"("10.0.0": {})"));
             test::fs::resize_file(f.dir / "config.json", (64u << 20) + 1);
         },
         2,
         {unhandled("не удалось прочитать config.json: read(<*>/config.json): larger than 64 MiB")},
         ""},
        {"config a link to a regular file",
         [](const ProgramFolder& f) {
             std::ofstream(f.root / "real.json") << config(R"("10.0.0": {})");
             test::fs::create_symlink(f.root / "real.json", f.dir / "config.json");
         },
         0,
         {no_profile},
         ""},
        {"log a FIFO",
         [](const ProgramFolder& f) {
             ASSERT_EQ(::mkfifo((f.dir / "status_automation.log").c_str(), 0644), 0);
             f.write("config.json", config(R"("10.0.0": {})"));
         },
         0,
         {},
         "журнал не открыт, сообщения идут в стандартный поток ошибок: open("},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramFolder folder;
        c.prepare(folder);
        RunOptions options;
        options.limit = std::chrono::seconds(20);
        const RunResult run = folder.run(options);
        EXPECT_EQ(run.signal, 0) << "it waited";
        EXPECT_EQ(run.exit_status, c.exit_status) << run.err;
        if (c.log.empty()) {
            EXPECT_TRUE(test::fs::is_fifo(folder.dir / "status_automation.log"));
            EXPECT_NE(run.err.find(c.on_stderr), std::string::npos) << run.err;
            EXPECT_NE(run.err.find(no_profile.substr(7)), std::string::npos) << run.err;
        } else {
            expect_log(c.log, run);
        }
    }
}

TEST(Program, ALogThatIsASymbolicLinkIsNeverWrittenThrough) {
    const struct {
        const char* name;
        bool target_exists;
    } cases[] = {{"a link to the user's file", true}, {"a dangling link", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramFolder folder;
        const test::fs::path notes = folder.root / "notes.txt";
        if (c.target_exists) std::ofstream(notes) << "my notes\n";
        test::fs::create_symlink(notes, folder.dir / "status_automation.log");
        folder.write("config.json", config(R"("10.0.0": {})"));
        RunOptions options;
        options.limit = std::chrono::seconds(20);
        const RunResult run = folder.run(options);
        EXPECT_EQ(run.exit_status, 0) << run.err;
        EXPECT_TRUE(test::fs::is_symlink(folder.dir / "status_automation.log"));
        if (c.target_exists) {
            std::ifstream in(notes);
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            EXPECT_EQ(text, "my notes\n");
        } else {
            EXPECT_FALSE(test::fs::exists(test::fs::symlink_status(notes)));
        }
        EXPECT_NE(run.err.find("журнал не открыт, сообщения идут в стандартный поток ошибок: open(" +
                               (folder.dir / "status_automation.log").string() +
                               "): Too many levels of symbolic links (a symbolic link is not followed)"),
                  std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find(no_profile.substr(7)), std::string::npos) << run.err;
    }
}

TEST(Program, TwoStartsAtOnceMakeOneRunAndTheOtherSaysSo) {
    const std::string other_run =
        "[ERROR] Программа уже работает из этой папки: блокировку <*>/program/status_automation.lock держит другой "
        "запуск. Этот запуск завершён, ничего не сделано.";
    // Started together, whichever takes the lock: a few rounds, so that the starts meet in
    // different orders.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ProgramFolder folder;
        folder.write("config.json", config(R"("10.77.1": {"pause": 1})"));
        RunResult runs[2];
        std::thread second([&] {
            RunOptions options;
            options.streams = "-2";
            runs[1] = folder.run(options);
        });
        runs[0] = folder.run();
        second.join();
        const std::string refusal = "Программа уже работает из этой папки";
        const int winner = runs[0].err.find(refusal) == std::string::npos ? 0 : 1;
        const RunResult& ran = runs[winner];
        const RunResult& refused = runs[1 - winner];
        // These tests have no display: the run that goes on ends by naming it.
        EXPECT_EQ(ran.exit_status, 2) << ran.err;
        EXPECT_EQ(refused.signal, 0);
        EXPECT_EQ(refused.exit_status, 2) << refused.err;
        EXPECT_NE(refused.err.find("status_automation: Программа уже работает из этой папки: блокировку " +
                                   (folder.dir / "status_automation.lock").string() + " держит другой запуск."),
                  std::string::npos)
            << refused.err;
        EXPECT_EQ(ran.err.find(refusal), std::string::npos) << ran.err;
        // Every line of the run that went on, in order, and the other start's line among them.
        const std::vector<std::string> expected = {matched("10.77.1"), waiting, started("1"), no_display};
        std::vector<std::string> theirs, others;
        std::string shown_log;
        for (const auto& line : folder.read_log()) {
            const std::string shown = test::strip_time(line);
            shown_log += "  " + line + "\n";
            if (!another_of_that_name(shown)) (line_matches(other_run, shown) ? others : theirs).push_back(shown);
        }
        EXPECT_EQ(others.size(), 1u) << shown_log;
        ASSERT_EQ(theirs.size(), expected.size()) << shown_log;
        for (std::size_t i = 0; i < expected.size(); ++i)
            EXPECT_TRUE(line_matches(expected[i], theirs[i])) << theirs[i];
    }
}

TEST(Program, AStartThatFindsTheFolderLockedLeavesTheLogAsItIs) {
    ProgramFolder folder;
    folder.write("config.json", config(R"("10.77.1": {"pause": 30})"));
    RunResult second;
    RunOptions options;
    options.stop_at_log_text = "ожидание 30 сек";
    options.act_at_log_text = "ожидание 30 сек";
    options.act = [&](pid_t) {
        RunOptions again;
        again.streams = "-2";
        again.limit = std::chrono::seconds(20);
        second = folder.run(again);
    };
    const RunResult first = folder.run(options);
    EXPECT_EQ(first.signal, SIGTERM) << "it should still have been sleeping";
    EXPECT_EQ(second.exit_status, 2) << second.err;
    expect_log({matched("10.77.1"), waiting, started("30"),
                "[ERROR] Программа уже работает из этой папки: блокировку " +
                    (folder.dir / "status_automation.lock").string() +
                    " держит другой запуск. Этот запуск завершён, ничего не сделано."},
               first);
    // Once the first has ended, the lock is free again.
    folder.write("config.json", config(R"("10.77.1": {"pause": 0})"));
    expect_log({matched("10.77.1"), waiting, started("0"), no_display}, folder.run());
}

// Starts the folder's program with its standard streams as `streams` leaves them; the exit
// status, or 128 + the signal that ended it.
int run_with_streams(const ProgramFolder& folder, void (*streams)()) {
    const pid_t child = ::fork();
    if (child == 0) {
        streams();
        const std::string program = (folder.dir / "status_automation").string();
        ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

TEST(Program, MissingOrBrokenStandardStreamsChangeNothing) {
    const struct {
        const char* name;
        void (*streams)();
    } cases[] = {
        {"stdout closed", [] { ::close(1); }},
        {"all three closed", [] { ::close(0), ::close(1), ::close(2); }},
        {"stdout a pipe nobody reads",
         [] {
             int fds[2];
             if (::pipe(fds) != 0) ::_exit(126);
             ::close(fds[0]);
             ::dup2(fds[1], 1);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramFolder folder;
        folder.write("config.json", R"({"203.0.113": {}})");
        EXPECT_EQ(run_with_streams(folder, c.streams), 0);
        // The prefix line goes to standard output or nowhere, never into the log.
        EXPECT_EQ(folder.read_log().size(), 1u);
        ASSERT_FALSE(folder.read_log().empty());
        EXPECT_EQ(test::strip_time(folder.read_log()[0]), no_profile);
    }
}

TEST(Program, EmptiesThePreviousLogAtStart) {
    ProgramFolder folder;
    folder.write("status_automation.log", "2020-01-01 00:00:00 [INFO] old line\nanother\n");
    folder.write("config.json", config(R"("10.0.0": {})"));
    const RunResult run = folder.run();
    expect_log({no_profile}, run);
}

TEST(Program, UsesItsOwnFolderNotTheWorkingDirectory) {
    ProgramFolder folder;
    std::ofstream(folder.workdir / "config.json") << config(R"("default": {"pause": 0})");
    const RunResult run = folder.run();
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_FALSE(test::fs::exists(folder.workdir / "status_automation.log"));
    expect_log({"[ERROR] Файл конфигурации не найден: " + (folder.dir / "config.json").string()}, run);
}

TEST(Program, FindsItsFolderThroughASymbolicLink) {
    ProgramFolder folder;
    folder.write("config.json", config(R"("10.0.0": {})"));
    test::fs::create_symlink(folder.dir / "status_automation", folder.workdir / "linked");
    RunOptions options;
    options.program = folder.workdir / "linked";
    const RunResult run = folder.run(options);
    EXPECT_EQ(run.exit_status, 0);
    expect_log({no_profile}, run);
    EXPECT_FALSE(test::fs::exists(folder.workdir / "status_automation.log"));
}

TEST(Program, LogsToStandardErrorWhenTheLogCannotBeOpened) {
    ProgramFolder folder;
    // A directory in the log's place: opening fails even for root.
    test::fs::create_directory(folder.dir / "status_automation.log");
    const RunResult run = folder.run();
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_NE(run.err.find("журнал не открыт"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("[ERROR] Файл конфигурации не найден: "), std::string::npos) << run.err;
}

}  // namespace
