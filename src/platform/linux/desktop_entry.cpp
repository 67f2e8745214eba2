/*
 * Rewrites the Exec lines of a desktop entry so that its program starts with given environment
 * values and arguments, and marks an entry so that later changes to it can be told. An Exec value
 * is split into words that remember their byte range in the raw text, and edits are spliced into
 * those ranges, so that what needs no change keeps its bytes. The mark is a hash of the rest of
 * the text, put under the main group's header; checking takes that line out and hashes again.
 * Texts come in and go out as strings, and no file is read or written here.
 */
#include "platform/linux/desktop_entry.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <sstream>

namespace sa::platform {

namespace {

// One character of the value once a string value's escapes (\s \n \t \r \\) are undone, with
// the bytes of the file it came from.
struct Unit {
    char c;
    // Offsets into the raw value, the end exclusive: \s at offset 4 gives a space with begin 4 and
    // end 6.
    std::size_t begin, end;
};

std::vector<Unit> units_of(std::string_view raw) {
    std::vector<Unit> units;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        // A backslash that ends the value has nothing to escape and is kept as a character.
        if (raw[i] == '\\' && i + 1 < raw.size()) {
            const char e = raw[i + 1];
            const char c = e == 's' ? ' ' : e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e == '\\' ? '\\' : 0;
            // Any other escape is not the string's own: the backslash is kept for the quoting.
            if (c != 0) {
                units.push_back({c, i, i + 2});
                ++i;
                continue;
            }
        }
        units.push_back({raw[i], i, i + 1});
    }
    return units;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string basename_of(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// NAME=VALUE, as `env` takes it.
bool is_assignment(const std::string& word) {
    const auto eq = word.find('=');
    if (eq == std::string::npos || eq == 0) return false;
    for (std::size_t i = 0; i < eq; ++i) {
        const char c = word[i];
        // A digit may not come first: A2=1 is an assignment, while 2A=1 is taken for the program.
        if (!(c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (i > 0 && c >= '0' && c <= '9')))
            return false;
    }
    return true;
}

// An argument as an Exec value must hold it: quoted when it has a reserved character, then with
// the string value's escapes.
std::string exec_argument(const std::string& value) {
    // An empty argument is quoted as well, since written bare it would be no word at all.
    const bool plain = !value.empty() && value.find_first_of(" \t\n\"'\\><~|&;$*?#()`%") == std::string::npos;
    std::string quoted;
    if (plain) {
        quoted = value;
    } else {
        quoted = "\"";
        for (const char c : value) {
            if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
            // A field code inside quotes is not expanded; a literal % is written %%.
            if (c == '%') quoted += '%';
            quoted += c;
        }
        quoted += '"';
    }
    // The second layer escapes the backslashes of the first: a $ is \$ by now and leaves as \\$,
    // and a single backslash ends up as four. Reading goes the other way, units_of first and then
    // the quoting in exec_words.
    std::string raw;
    for (const char c : quoted) {
        if (c == '\\') raw += "\\\\";
        else if (c == '\n') raw += "\\n";
        else if (c == '\t') raw += "\\t";
        else if (c == '\r') raw += "\\r";
        else raw += c;
    }
    return raw;
}

struct Parsed {
    std::vector<ExecWord> words;
    std::size_t program = 0;               // index of the program's word
    bool env = false;                      // started through env
    std::vector<std::size_t> assignments;  // env's NAME=VALUE words
};

std::optional<Parsed> parse(std::string_view raw, std::string& error) {
    auto words = exec_words(raw, error);
    if (!words) return std::nullopt;
    Parsed p;
    p.words = std::move(*words);
    // For env A=1 B=2 prog, the assignments are words 1 and 2 and the program is word 3. A full
    // path to env counts too.
    if (!p.words.empty() && basename_of(p.words[0].value) == "env") {
        p.env = true;
        p.program = 1;
        while (p.program < p.words.size() && is_assignment(p.words[p.program].value))
            p.assignments.push_back(p.program++);
    }
    // Catches an empty value and an env with nothing but assignments, so callers may index words
    // with program unchecked.
    if (p.program >= p.words.size()) {
        error = "the Exec line starts no program";
        return std::nullopt;
    }
    // Without this stop, the option in env -i prog would pass for the program, and new arguments
    // would land behind it.
    if (p.env && p.words[p.program].value.rfind('-', 0) == 0) {
        error = "the Exec line gives env options (" + p.words[p.program].value + "), which this tool does not rewrite";
        return std::nullopt;
    }
    return p;
}

std::vector<std::string> split_list(const std::string& value) {
    std::vector<std::string> items;
    std::string item;
    std::istringstream in(value);
    while (std::getline(in, item, ':'))
        if (!item.empty()) items.push_back(item);
    return items;
}

std::uint64_t fnv1a(std::string_view text) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    // The result is stored in entries, so the constants and the cast must stay: a changed hash
    // would make entries marked earlier read as edited. The cast gives bytes above 127 the same
    // value whether char is signed or not.
    for (const char c : text) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
    return h;
}

std::string hex(std::uint64_t v) {
    static const char digits[] = "0123456789abcdef";
    // Fixed at 16 digits with leading zeros, as marks are compared as text: 255 gives
    // 00000000000000ff.
    std::string s(16, '0');
    for (int i = 15; i >= 0; --i, v >>= 4) s[static_cast<std::size_t>(i)] = digits[v & 15];
    return s;
}

// The file's lines, each with its line end.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        const auto nl = text.find('\n', at);
        // A last line without a line end is kept as it is, so joining the lines gives back the
        // exact text.
        const std::size_t end = nl == std::string::npos ? text.size() : nl + 1;
        lines.push_back(text.substr(at, end - at));
        at = end;
    }
    return lines;
}

// "Key = value" as the format allows it: the key, the value and where the value starts. A
// localised key (Name[de]) is a key of its own.
bool key_line(const std::string& line, std::string_view key, std::size_t& value_at) {
    if (line.compare(0, key.size(), key) != 0) return false;
    std::size_t i = key.size();
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size() || line[i] != '=') return false;
    ++i;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    // At most value_end of the line, even for an empty value, because only blanks were skipped;
    // callers subtract the two without a check.
    value_at = i;
    return true;
}

// The value's end: before the line end (and a CR before it).
std::size_t value_end(const std::string& line) {
    std::size_t end = line.size();
    if (end > 0 && line[end - 1] == '\n') --end;
    if (end > 0 && line[end - 1] == '\r') --end;
    return end;
}

std::string group_of(const std::string& line) {
    const std::size_t end = value_end(line);
    // An empty result means the line is no group header; a header comes back with its brackets but
    // without its line end.
    return !line.empty() && line[0] == '[' && end > 0 && line[end - 1] == ']' ? line.substr(0, end) : std::string();
}

std::string mark_line_prefix() { return std::string(LAUNCHER_MARK_KEY) + "="; }

// The text without its mark line, and the mark's value; none when unmarked.
std::optional<std::pair<std::string, std::string>> split_mark(const std::string& text) {
    std::string rest;
    std::optional<std::string> mark;
    for (const std::string& line : lines_of(text)) {
        // Only the first mark line is taken out. A later one stays in the text and is hashed with
        // it, just as marked_entry hashes an older mark below the one it inserts.
        if (!mark && line.rfind(mark_line_prefix(), 0) == 0) {
            mark = line.substr(mark_line_prefix().size(), value_end(line) - mark_line_prefix().size());
            continue;
        }
        rest += line;
    }
    if (!mark) return std::nullopt;
    return std::pair(rest, *mark);
}

}  // namespace

std::optional<std::vector<ExecWord>> exec_words(std::string_view raw, std::string& error) {
    const std::vector<Unit> units = units_of(raw);
    std::vector<ExecWord> words;
    std::size_t i = 0;
    while (i < units.size()) {
        if (is_space(units[i].c)) {
            ++i;
            continue;
        }
        ExecWord w;
        w.begin = units[i].begin;
        // As GLib reads it (g_shell_parse_argv): quotes may open and close inside a word.
        char quote = 0;
        for (; i < units.size() && (quote != 0 || !is_space(units[i].c)); ++i) {
            const char c = units[i].c;
            if (quote == '\'') {
                if (c == '\'') quote = 0;
                else w.value += c;
            } else if (c == '\\' && i + 1 < units.size() &&
                       (quote == 0 || std::strchr("\"`$\\", units[i + 1].c) != nullptr)) {
                // The escaped character is taken as it is, so it neither ends the word nor closes
                // a quote. Outside quotes this holds for any character; inside double quotes only
                // for the four listed, so "a\b" keeps its backslash.
                w.value += units[++i].c;
            } else if (quote == '"' && c == '"') {
                quote = 0;
            } else if (quote == 0 && (c == '"' || c == '\'')) {
                quote = c;
            } else {
                w.value += c;
            }
        }
        if (quote != 0) {
            error = "the Exec line's quotes are not closed";
            return std::nullopt;
        }
        // The word began on a character that is not a blank, so at least one unit was read and i -
        // 1 is valid. The range includes the quotes: a bare "" is a word with an empty value and
        // two bytes.
        w.end = units[i - 1].end;
        words.push_back(std::move(w));
    }
    return words;
}

std::optional<std::string> exec_program(std::string_view raw) {
    std::string error;
    const auto p = parse(raw, error);
    if (!p) return std::nullopt;
    return p->words[p->program].value;
}

// Edits are gathered against offsets in the raw value and applied together at the end; when
// nothing is missing, the value comes back byte for byte.
std::optional<std::string> exec_with_needs(std::string_view raw, const LaunchNeeds& needs, std::string& error) {
    const auto p = parse(raw, error);
    if (!p) return std::nullopt;
    struct Edit {
        std::size_t at, end;
        std::string text;
    };
    std::vector<Edit> edits;
    std::string new_assignments;
    for (const EnvNeed& need : needs.env) {
        const auto there = std::find_if(p->assignments.begin(), p->assignments.end(), [&](std::size_t k) {
            return p->words[k].value.rfind(need.name + "=", 0) == 0;
        });
        if (there == p->assignments.end()) {
            new_assignments += " " + exec_argument(need.name + "=" + need.value);
            continue;
        }
        const ExecWord& w = p->words[*there];
        const std::string value = w.value.substr(need.name.size() + 1);
        std::string wanted = need.value;
        if (need.list) {
            // Items already there keep their place and missing ones go to the end: x:y with a need
            // of y:z becomes x:y:z. Empty items are dropped, so x::y is rewritten to x:y even when
            // it lacks nothing.
            std::vector<std::string> items = split_list(value);
            for (const std::string& item : split_list(need.value))
                if (std::find(items.begin(), items.end(), item) == items.end()) items.push_back(item);
            wanted.clear();
            for (const std::string& item : items) wanted += (wanted.empty() ? "" : ":") + item;
        }
        if (value != wanted) edits.push_back({w.begin, w.end, exec_argument(need.name + "=" + wanted)});
    }
    if (!new_assignments.empty()) {
        if (p->env) {
            // Behind the last assignment, or behind env itself when it has none, so that they
            // still come before the program.
            const std::size_t after = p->words[p->assignments.empty() ? 0 : p->assignments.back()].end;
            edits.push_back({after, after, new_assignments});
        } else {
            // Without env the program is word 0: prog %U with a need of A=1 becomes env A=1 prog
            // %U.
            edits.push_back({p->words[0].begin, p->words[0].begin, "env" + new_assignments + " "});
        }
    }
    std::string new_args;
    for (const std::string& arg : needs.args) {
        const bool there = std::any_of(p->words.begin() + static_cast<std::ptrdiff_t>(p->program) + 1, p->words.end(),
                                       [&](const ExecWord& w) { return w.value == arg; });
        if (!there) new_args += " " + exec_argument(arg);
    }
    const std::size_t after_program = p->words[p->program].end;
    // Straight after the program, ahead of the entry's own arguments: prog %U becomes prog --x %U.
    if (!new_args.empty()) edits.push_back({after_program, after_program, new_args});
    std::string out(raw);
    // From the end, so that each edit's place is still where it was read.
    std::stable_sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.at > b.at; });
    // In env A=1 prog, a replacement of bytes 4 to 7 and an insertion at 7 do not clash: the
    // insertion has the larger offset and goes first.
    for (const Edit& e : edits) out.replace(e.at, e.end - e.at, e.text);
    return out;
}

std::optional<std::string> entry_with_needs(const std::string& text, const LaunchNeeds& needs, std::string& error) {
    std::string out;
    std::string group;
    bool main_exec = false;
    for (const std::string& line : lines_of(text)) {
        const std::string g = group_of(line);
        if (!g.empty()) group = g;
        std::size_t at = 0;
        // Actions start the program as well, so their Exec lines get the same needs. One that
        // cannot be rewritten fails the whole entry, and no half-changed text is returned.
        const bool launched = group == "[Desktop Entry]" || group.rfind("[Desktop Action ", 0) == 0;
        if (g.empty() && launched && key_line(line, "Exec", at)) {
            const std::size_t end = value_end(line);
            const auto exec = exec_with_needs(std::string_view(line).substr(at, end - at), needs, error);
            if (!exec) {
                error += " (" + group + ")";
                return std::nullopt;
            }
            // An Exec line in an action alone is not enough for the entry to count as rewritten.
            main_exec = main_exec || group == "[Desktop Entry]";
            out += line.substr(0, at) + *exec + line.substr(end);
            continue;
        }
        out += line;
    }
    if (!main_exec) {
        error = "the entry has no Exec line in its [Desktop Entry] group";
        return std::nullopt;
    }
    return out;
}

// Gives the first match in the main group as it stands in the file, with its escapes still in
// place.
std::optional<std::string> entry_value(const std::string& text, std::string_view key) {
    std::string group;
    for (const std::string& line : lines_of(text)) {
        const std::string g = group_of(line);
        if (!g.empty()) group = g;
        std::size_t at = 0;
        if (g.empty() && group == "[Desktop Entry]" && key_line(line, key, at))
            return line.substr(at, value_end(line) - at);
    }
    return std::nullopt;
}

std::string marked_entry(const std::string& text) {
    std::string out;
    bool marked = false;
    std::vector<std::string> lines = lines_of(text);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        out += lines[i];
        if (!marked && group_of(lines[i]) == "[Desktop Entry]") {
            // A header that ends the text may lack its line end, and the mark needs a line of its
            // own. The added line end is part of what is hashed, so entry_mark sees the same text.
            if (out.back() != '\n') out += '\n';
            // The hash is of the file as it is without this line: it is inserted here, and
            // left out again to compare.
            std::string rest = out;
            for (std::size_t j = i + 1; j < lines.size(); ++j) rest += lines[j];
            out += mark_line_prefix() + hex(fnv1a(rest)) + "\n";
            marked = true;
        }
    }
    // Without a [Desktop Entry] header the text comes back unmarked.
    return out;
}

EntryMark entry_mark(const std::string& text) {
    const auto split = split_mark(text);
    if (!split) return EntryMark::none;
    // A change to the mark's own value also counts as edited, since the two no longer agree.
    return hex(fnv1a(split->first)) == split->second ? EntryMark::ours : EntryMark::edited;
}

}  // namespace sa::platform
