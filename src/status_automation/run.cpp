#include "status_automation/run.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>

#include "common/error.hpp"
#include "common/log.hpp"
#include "common/paths.hpp"
#include "common/sleep.hpp"
#include "common/text.hpp"
#include "common/waits.hpp"
#include "config/config.hpp"
#include "config/prefixes.hpp"
#include "desktop/process_wait.hpp"
#include "platform/input.hpp"
#include "platform/run_lock.hpp"
#include "platform/self_path.hpp"
#include "platform/system.hpp"
#include "platform/text_case.hpp"
#include "status/status.hpp"
#include "status/system_desktop.hpp"
#include "status_automation/log.hpp"

namespace sa {

namespace {

constexpr int unusable_config_status = 1;
constexpr int unhandled_error_status = 2;
constexpr int other_run_status = 2;

void report_unhandled(const std::string& what) {
    const std::string text = to_valid_utf8(what);
    log_error("Непредвиденная ошибка: %s", {text});
    // Started windowless at boot, the log is where a user looks; standard error is for a console.
    if (!log_on_stderr()) std::fprintf(stderr, "status_automation: Непредвиденная ошибка: %s\n", text.c_str());
}

void report_lost_desktop(const platform::DesktopLoss& loss) {
    const std::string display = loss.display.empty() ? "(неизвестный)" : loss.display;
    if (loss.kind == platform::DesktopLoss::Kind::connection_lost)
        report_unhandled("соединение с X-сервером " + display + " потеряно");
    else report_unhandled("X-сервер " + display + " не отвечает " + std::to_string(int(DISPLAY_WAIT_LIMIT)) + " с");
}

void report_other_run(const std::filesystem::path& lock_path) {
    constexpr const char* line =
        "Программа уже работает из этой папки: блокировку %s держит другой запуск. Этот запуск завершён, "
        "ничего не сделано.";
    const std::string path = path_text(lock_path);
    log_error(line, {path});
    if (!log_on_stderr())
        std::fprintf(stderr, "status_automation: %s\n", to_valid_utf8(fill(line, {escape_controls(path)})).c_str());
}

}  // namespace

std::optional<std::filesystem::path> program_folder(std::string& error) {
    auto exe = platform::executable_path(error);
    if (!exe) return std::nullopt;
    return exe->parent_path();
}

int main(const std::filesystem::path& folder, const Desktop& desktop) {
    const LoadedConfig config = load_config(folder);
    if (config.outcome == ConfigOutcome::unusable) return unusable_config_status;
    if (config.outcome == ConfigOutcome::no_profile) {
        log_info("Текущий IP не совпадает ни с одной маской из конфига — выход без действий.");
        return 0;
    }
    const Profile& profile = config.selected->profile;
    // Refused before the wait for the process, which may take as long as the user takes to start it.
    if (profile.startup_delay < 0)
        throw RunError("длительность ожидания не может быть отрицательной: " + std::to_string(profile.startup_delay));
    log_info("IP совпадает с маской %s, ожидание процесса %s...", {config.selected->key, profile.process_name});
    std::vector<platform::ProcessId> matches;
    const platform::ProcessId pid = wait_for_process(profile.process_name, 2.0, &matches);
    log_info("Процесс запущен (PID %s), ожидание %s сек...",
             {std::to_string(pid), std::to_string(profile.startup_delay)});
    // Asked only now: the locale it needs is not to be held through the wait. The title is
    // matched in any case from here on.
    if (const std::string problem = platform::text_case_problem(); !problem.empty())
        log_warning("Регистр букв вне латиницы и кириллицы не учитывается: %s", {problem});
    sleep_whole_seconds(profile.startup_delay);
    // At log-in Wi-Fi or a VPN often gets its address only during the wait: the profile is
    // chosen again by the same rules, and another block's profile wins. Quietly: a block that
    // is rejected now, or cannot be taken at all, leaves the first choice as it was.
    const ProfileChoice again = choose_profile(config.document, list_local_ip_prefixes().prefixes);
    const BlockReport* now = again.fatal.empty() ? again.chosen_block() : nullptr;
    const Profile* chosen = &profile;
    platform::ProcessId chosen_pid = pid;
    if (now != nullptr && now->key != config.selected->key) {
        log_info("Сеть изменилась: профиль %s вместо %s.", {now->key, config.selected->key});
        chosen = &*now->profile;
        if (chosen->process_name != profile.process_name) chosen_pid = wait_for_process(chosen->process_name);
    }
    // A program of several processes of one name: the one whose window the run will drive.
    const bool by_tree =
        std::any_of(chosen->targets.begin(), chosen->targets.end(), [](const Target& t) { return t.accessible.set; });
    // With no pause the wait's own scan is the table as it stands.
    const bool scan_current = profile.startup_delay == 0 && chosen->process_name == profile.process_name;
    const ChosenProcess messenger = choose_process(chosen->process_name, chosen->window_title, by_tree, chosen_pid,
                                                   scan_current ? &matches : nullptr);
    if (messenger.among_several && messenger.pid != chosen_pid)
        log_info("Выбран процесс мессенджера PID %s из нескольких с этим именем.", {std::to_string(messenger.pid)});
    chosen_pid = messenger.pid;
    // A sequence that failed has logged its ERROR, and a run that gets that far ends normally
    // either way: the next start tries again.
    [[maybe_unused]] const bool set = set_status(*chosen, chosen_pid, folder, desktop);
    return 0;
}

int start() {
    platform::prepare_process();
    platform::configure_input({.fail_safe = true, .pause_seconds = INPUT_PAUSE});
    std::string error;
    const auto folder = program_folder(error);
    if (!folder) {
        std::fprintf(stderr, "status_automation: папка программы не определена: %s\n", to_valid_utf8(error).c_str());
        return unhandled_error_status;
    }
    // Before the log is touched: a second start in the same folder (an autostart entry and a
    // Startup shortcut, say) would empty the first run's log and drive the same window with it.
    const std::filesystem::path lock_path = *folder / LOCK_FILE;
    const platform::RunLock lock = platform::lock_run(lock_path, [&](const platform::RunLock& l) {
        if (l.outcome == platform::RunLockOutcome::held_elsewhere) {
            _append_to_log(*folder);
            report_other_run(lock_path);
        } else {
            _setup_logging(*folder);
        }
    });
    if (lock.outcome == platform::RunLockOutcome::held_elsewhere) return other_run_status;
    // As before there was a lock: a folder where it cannot be made is not kept from running.
    if (lock.outcome == platform::RunLockOutcome::failed)
        log_warning("Блокировка папки не взята, второй запуск не исключён: %s", {lock.error});
    platform::on_desktop_lost(report_lost_desktop, unhandled_error_status);
    try {
        return main(*folder, system_desktop());
    } catch (const std::exception& e) {
        report_unhandled(e.what());
    } catch (...) {
        report_unhandled("неизвестная ошибка");
    }
    return unhandled_error_status;
}

}  // namespace sa
