/*
 * Opens, replaces and reads regular files, reporting a failure through the return value and a text
 * in `error`. Opening for writing, appending and reading share one helper that turns away anything
 * but a regular file. Replacing takes another path: the data goes to a temporary file that is then
 * renamed over the target.
 */
#include "platform/files.hpp"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sa::platform {

namespace {

// Reads errno, so it has to run before any close or unlink, which may change it.
std::string system_error(const char* call, const std::filesystem::path& path) {
    return std::string(call) + "(" + path.string() + "): " + std::strerror(errno);
}

// Opened without blocking (a FIFO with no writer would hold open() for ever), then kept only
// when fstat shows a regular file. -1 with `error` set otherwise.
int open_regular(const std::filesystem::path& path, int flags, std::string& error, struct stat& st) {
    // The mode counts only when `flags` has O_CREAT, and the umask still applies to it.
    const int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = system_error("open", path);
        return -1;
    }
    if (::fstat(fd, &st) != 0) {
        error = system_error("fstat", path);
        ::close(fd);
        return -1;
    }
    // A directory opens without error for reading, so it is turned away here. This branch sets no
    // errno.
    if (!S_ISREG(st.st_mode)) {
        error = "open(" + path.string() + "): not a regular file";
        ::close(fd);
        return -1;
    }
    // Regular files never block; the writes that follow are plain ones.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

}  // namespace

std::FILE* create_file(const std::filesystem::path& path, std::string& error) {
    struct stat st {};
    // Emptied only once it is known to be a regular file.
    const int fd = open_regular(path, O_WRONLY | O_CREAT, error, st);
    if (fd < 0) return nullptr;
    if (::ftruncate(fd, 0) != 0) {
        error = system_error("ftruncate", path);
        ::close(fd);
        return nullptr;
    }
    // fdopen does not truncate, even with "wb", hence the ftruncate before it. On success the
    // stream owns the descriptor, and fclose closes both.
    std::FILE* f = ::fdopen(fd, "wb");
    if (f == nullptr) {
        error = system_error("fdopen", path);
        ::close(fd);
    }
    return f;
}

std::FILE* open_for_append(const std::filesystem::path& path, AppendTo mode, std::string& error) {
    struct stat st {};
    // Cleared because a refusal for not being a regular file sets no errno: an old ELOOP would
    // otherwise add the symbolic link note to it.
    errno = 0;
    // Without AppendTo::emptied a missing file is an error. O_NOFOLLOW concerns the last part of
    // the path only; links among its directories are followed.
    const int flags = O_WRONLY | O_APPEND | O_NOFOLLOW | (mode == AppendTo::emptied ? O_CREAT : 0);
    const int fd = open_regular(path, flags, error, st);
    if (fd < 0) {
        if (errno == ELOOP) error += " (a symbolic link is not followed)";
        return nullptr;
    }
    if (mode == AppendTo::emptied && ::ftruncate(fd, 0) != 0) {
        error = system_error("ftruncate", path);
        ::close(fd);
        return nullptr;
    }
    std::FILE* f = ::fdopen(fd, "ab");
    if (f == nullptr) {
        error = system_error("fdopen", path);
        ::close(fd);
    }
    return f;
}

// Until the rename, `path` keeps its old content, so a failure on the way leaves it untouched.
// `replaced` says that a file was there, and can be true even when the call fails.
bool replace_file(const std::filesystem::path& path, const std::string& data, bool& replaced, std::string& error) {
    struct stat st {};
    replaced = false;
    // lstat looks at the link itself, where stat would report its target.
    if (::lstat(path.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode)) {
            error = path.string() + " is a symbolic link, and is not written through";
            return false;
        }
        if (!S_ISREG(st.st_mode)) {
            error = "open(" + path.string() + "): not a regular file";
            return false;
        }
        replaced = true;
    } else if (errno != ENOENT) {
        error = system_error("lstat", path);
        return false;
    }
    // Beside it, so that the rename stays on one file system and replaces the name itself.
    std::string temp = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
    // mkostemp writes the chosen name into `temp`, which the later messages, unlinks and the
    // rename use.
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        error = system_error("mkstemp", temp);
        return false;
    }
    const auto fail = [&](const char* call) {
        error = system_error(call, temp);
        ::close(fd);
        ::unlink(temp.c_str());
        return false;
    };
    // The mode a new file gets from open(): mkstemp's own is 0600.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // A replaced file keeps its permission bits; a new one gets 0666 less the umask, so 022 gives
    // 0644.
    if (::fchmod(fd, replaced ? st.st_mode & 07777 : 0666 & ~mask) != 0) return fail("fchmod");
    // A write may take only part of the data, so each round goes on from `done`.
    for (std::size_t done = 0; done < data.size();) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail("write");
        done += static_cast<std::size_t>(n);
    }
    // Flushed before the rename, so that a crash does not leave the name on a file whose data
    // never reached the disk.
    if (::fsync(fd) != 0) return fail("fsync");
    // `fail` is not used from here on: it would close the descriptor a second time.
    if (::close(fd) != 0) {
        error = system_error("close", temp);
        ::unlink(temp.c_str());
        return false;
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        error = "rename(" + temp + ", " + path.string() + "): " + std::strerror(errno);
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

std::optional<std::string> read_file(const std::filesystem::path& path, std::string& error, std::size_t max_size) {
    struct stat st {};
    const int fd = open_regular(path, O_RDONLY, error, st);
    if (fd < 0) return std::nullopt;
    const auto too_large = [&] {
        error = "read(" + path.string() + "): larger than " + std::to_string(max_size >> 20) + " MiB";
        ::close(fd);
        return std::nullopt;
    };
    // Checked before the reserve, so that an oversized file costs no memory. A file of exactly
    // `max_size` bytes passes.
    if (static_cast<std::uint64_t>(st.st_size) > max_size) return too_large();
    std::string data;
    // The size is only a hint: files under /proc report 0 and still have content, so the loop
    // reads until read returns 0.
    data.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            error = system_error("read", path);
            ::close(fd);
            return std::nullopt;
        }
        // A file that grows while it is read is held to the same limit.
        if (data.size() + static_cast<std::size_t>(n) > max_size) return too_large();
        data.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return data;
}

}  // namespace sa::platform
