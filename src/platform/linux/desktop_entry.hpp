// Desktop entries as text: the words of an Exec line, the same line with a variable or an
// argument added, and the mark that tells a copy this tool wrote from one edited since.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sa::platform {

// One argument of an Exec value: what a launcher passes (quotes and escapes undone, field codes
// left as they are), and where it lies in the value as the file has it.
struct ExecWord {
    std::string value;
    std::size_t begin = 0, end = 0;
};

// The arguments of an Exec value as the file has it (a string value's own escapes first, then
// the quoting). None, with the reason, for quotes that are never closed.
std::optional<std::vector<ExecWord>> exec_words(std::string_view raw, std::string& error);

// The program an Exec value starts: its first word, or the first after `env`'s NAME=VALUE words.
std::optional<std::string> exec_program(std::string_view raw);

// What a program needs in its environment and on its command line.
struct EnvNeed {
    std::string name, value;
    bool list = false;  // a colon-separated list: missing items are added to a value that is there
};
struct LaunchNeeds {
    std::vector<EnvNeed> env;
    std::vector<std::string> args;  // each given once, right after the program
};

// The Exec value with what is missing: the variables through `env` (added to an `env` that is
// there), the arguments after the program. Everything else, its field codes and quoting, stays
// byte for byte; what is there already is not added twice. None, with the reason, when the
// value cannot be read or starts no program.
std::optional<std::string> exec_with_needs(std::string_view raw, const LaunchNeeds& needs, std::string& error);

// The entry with every Exec line of its [Desktop Entry] and [Desktop Action ...] groups given
// what it needs. None, with the reason, when one cannot be read or the main group has none.
std::optional<std::string> entry_with_needs(const std::string& text, const LaunchNeeds& needs, std::string& error);

// A key's value in the [Desktop Entry] group as the file has it, when there.
std::optional<std::string> entry_value(const std::string& text, std::string_view key);

// The key that marks a copy as this tool's, with a hash of everything else in the file.
inline constexpr std::string_view LAUNCHER_MARK_KEY = "X-StatusAutomation-Launcher";

// The entry with the mark added, right after its [Desktop Entry] line.
std::string marked_entry(const std::string& text);

// none: no mark (not written by this tool); ours: marked, and unchanged since; edited: marked,
// but changed after it was written.
enum class EntryMark { none, ours, edited };
EntryMark entry_mark(const std::string& text);

}  // namespace sa::platform
