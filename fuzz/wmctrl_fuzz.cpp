// wmctrl's listing as the window back end reads it: `wmctrl -l -p -G`, each window's id, process,
// geometry and title, and the window each rule finds in it. The input's first line is the title
// looked for, its second the process id, the rest the listing.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/text.hpp"
#include "desktop/wmctrl/wmctrl.hpp"
#include "fuzz_support.hpp"
#include "platform/text_case.hpp"

namespace {

// A title longer than any window's only makes the search for it quadratic.
constexpr std::size_t title_limit = 256;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

void check_fields(std::string_view line, std::size_t max_fields) {
    const auto fields = sa::_split_fields(line, max_fields);
    fuzz::require(fields.size() <= max_fields, "no more fields than asked for");
    for (std::size_t k = 0; k < fields.size(); ++k) {
        fuzz::require(!fields[k].empty() && !is_blank(fields[k].front()), "a field starts with its first non-blank");
        if (k + 1 < fields.size())
            fuzz::require(fields[k].find_first_of(" \t\n\r\f\v") == std::string::npos,
                          "only the last field has blanks");
    }
}

std::size_t ill_formed_bytes(std::string_view text) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        const std::size_t len = sa::utf8_sequence(text, i, cp);
        n += len == 0;
        i += len == 0 ? 1 : len;
    }
    return n;
}

// Titles are compared lowered: lowering keeps every ill-formed byte and lowers only once.
void check_lowering(std::string_view text) {
    const std::string lower = sa::platform::to_lower(text);
    fuzz::require(ill_formed_bytes(lower) == ill_formed_bytes(text), "lowering keeps the ill-formed bytes");
    fuzz::require(sa::platform::to_lower(lower) == lower, "lower case lowers to itself");
}

void check_rect(const sa::ListedRect& r) {
    fuzz::require(!(r.rect && !r.error.empty()), "a rectangle or an error, not both");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_log();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    auto [title, rest] = fuzz::first_line(input);
    title = title.substr(0, title_limit);
    const auto [pid_text, listing] = fuzz::first_line(rest);
    sa::platform::ProcessId pid = 0;
    std::from_chars(pid_text.data(), pid_text.data() + pid_text.size(), pid);

    check_lowering(title);
    std::size_t lines = 0;
    for (const std::string_view line : sa::_listing_lines(listing)) {
        fuzz::require(line.find_first_of("\r\n") == std::string_view::npos, "a line holds no line end");
        check_fields(line, 9);
        lines += sa::_split_fields(line, 9).size() >= 7;
    }
    const auto windows = sa::_listed_windows(listing);
    fuzz::require(windows.size() == lines, "every line of seven fields or more is a window");
    for (const sa::ListedWindow& w : windows) {
        for (const std::string* field : {&w.id, &w.pid})
            fuzz::require(!field->empty() && field->find_first_of(" \t\n\r\f\v") == std::string::npos,
                          "an id and a process id are one field each");
        check_rect(w.geometry);
        check_lowering(std::string_view(w.title).substr(0, title_limit));
    }
    for (const auto rule : {sa::WindowRule::owned, sa::WindowRule::title, sa::WindowRule::pid}) {
        const sa::ListedWindow* found = sa::_found_by(windows, rule, title, pid);
        if (found == nullptr) continue;
        fuzz::require(found >= windows.data() && found < windows.data() + windows.size(), "one of the listed");
        if (rule != sa::WindowRule::title) fuzz::require(found->pid == std::to_string(pid), "the process's own");
        if (rule != sa::WindowRule::pid) fuzz::require(!found->title.empty(), "a window with a title");
    }
    return 0;
}
