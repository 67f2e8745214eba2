#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

namespace sa::platform {

// Creates or empties the file for binary writing. Only a regular file (or a link to one) is
// emptied: a FIFO or a device is refused without waiting and left as it is. On failure: null,
// with the call and the system's text in `error`.
std::FILE* create_file(const std::filesystem::path& path, std::string& error);

// A file that every write appends to (lines of two processes never overwrite each other), for a
// log: never opened through a symbolic link, which is refused as a FIFO or a device is, so that a
// link in its place cannot make the program empty someone's file. `emptied`: created when missing
// and emptied; `existing`: it must exist, and is kept as it is. On failure: null, with the call and
// the system's text in `error`.
enum class AppendTo { emptied, existing };
std::FILE* open_for_append(const std::filesystem::path& path, AppendTo mode, std::string& error);

// The whole file's bytes, when it is a regular file (or a link to one) of at most `max_size`
// bytes: anything else is refused without waiting or reading. On failure: none, with the call
// and the system's text in `error`.
std::optional<std::string> read_file(const std::filesystem::path& path, std::string& error,
                                     std::size_t max_size = 64u << 20);

// Puts `data` at `path` without ever writing through a link: into a new file beside it, then
// renamed over it. Only a missing path or a regular file is replaced; a symbolic link (dangling
// or not) or any other kind of file is refused and left as it is. `replaced` says whether a file
// was there. On failure: false, with the call and the system's text in `error`.
bool replace_file(const std::filesystem::path& path, const std::string& data, bool& replaced, std::string& error);

}  // namespace sa::platform
