#include "platform/module.hpp"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sa::platform {

namespace {

std::string dl_error(const char* call) {
    const char* why = ::dlerror();
    return std::string(call) + ": " + (why ? why : "unknown error");
}

bool read_at(int fd, void* to, std::size_t size, std::uint64_t offset) {
    return ::pread(fd, to, size, static_cast<off_t>(offset)) == static_cast<ssize_t>(size);
}

// The program headers and the segments they describe lie within the file: the loader maps them,
// and a page past the end of a file cut short kills the process (SIGBUS) at its first touch.
template <typename Ehdr, typename Phdr>
std::string segments_problem(int fd, std::uint64_t size) {
    Ehdr header{};
    if (!read_at(fd, &header, sizeof header, 0)) return "its ELF header is cut short";
    if (header.e_phentsize != sizeof(Phdr)) return {};  // not one for this loader, which says why
    const std::uint64_t table_end = std::uint64_t{header.e_phoff} + std::uint64_t{header.e_phnum} * sizeof(Phdr);
    if (table_end > size)
        return "its program headers end at byte " + std::to_string(table_end) + ", beyond its " + std::to_string(size) +
               " bytes (the file is cut short)";
    for (unsigned i = 0; i < header.e_phnum; ++i) {
        Phdr ph{};
        if (!read_at(fd, &ph, sizeof ph, header.e_phoff + std::uint64_t{i} * sizeof(Phdr)))
            return "pread: " + std::string(std::strerror(errno));
        const std::uint64_t offset = ph.p_offset, length = ph.p_filesz;
        if (offset > size || length > size - offset)
            return "program header " + std::to_string(i) + " describes bytes up to " + std::to_string(offset + length) +
                   ", beyond its " + std::to_string(size) + " bytes (the file is cut short)";
    }
    return {};
}

// Why the file must not be handed to the loader, or empty. Only what the loader itself would not
// survive is looked for: anything else (no file, not ELF, another machine) dlopen refuses and
// says why in its own words.
std::string unloadable(const std::filesystem::path& path) {
    // Non-blocking: a FIFO in the module's place would hold open() (and dlopen) for ever.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return {};
    std::string problem;
    struct stat st {};
    unsigned char ident[EI_NIDENT] = {};
    if (::fstat(fd, &st) != 0) {
        problem = "fstat: " + std::string(std::strerror(errno));
    } else if (!S_ISREG(st.st_mode)) {
        problem = "not a regular file";
    } else if (read_at(fd, ident, sizeof ident, 0) && std::memcmp(ident, ELFMAG, SELFMAG) == 0) {
        const auto size = static_cast<std::uint64_t>(st.st_size);
        if (ident[EI_CLASS] == ELFCLASS64) problem = segments_problem<Elf64_Ehdr, Elf64_Phdr>(fd, size);
        if (ident[EI_CLASS] == ELFCLASS32) problem = segments_problem<Elf32_Ehdr, Elf32_Phdr>(fd, size);
    }
    ::close(fd);
    return problem;
}

}  // namespace

Module load_module(const std::filesystem::path& path, std::string& error) {
    if (const std::string problem = unloadable(path); !problem.empty()) {
        error = path.string() + ": " + problem + ", not loaded";
        return {nullptr};
    }
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) error = dl_error("dlopen");
    return {handle};
}

void* module_symbol(Module module, const char* name, std::string& error) {
    void* symbol = ::dlsym(module.handle, name);
    if (symbol == nullptr) error = dl_error((std::string("dlsym ") + name).c_str());
    return symbol;
}

}  // namespace sa::platform
