#include "platform/module.hpp"

#include <cstdint>
#include <cstring>
#include <vector>

#include <windows.h>

#include "common/paths.hpp"
#include "platform/windows/wide.hpp"

namespace sa::platform {

namespace {

bool read_at(HANDLE h, void* to, DWORD size, std::uint64_t offset) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD n = 0;
    return ReadFile(h, to, size, &n, &at) && n == size;
}

// Why the file must not be handed to the loader, or empty: it is not a regular file (a pipe or a
// device would be waited on), or its PE section table, or a section's data, lies past its end.
// Anything else LoadLibrary refuses and says why in its own words.
std::string unloadable(const std::filesystem::path& path) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return {};
    std::string problem;
    BY_HANDLE_FILE_INFORMATION info{};
    LARGE_INTEGER size{};
    IMAGE_DOS_HEADER dos{};
    if (GetFileType(h) != FILE_TYPE_DISK ||
        (GetFileInformationByHandle(h, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))) {
        problem = "not a regular file";
    } else if (GetFileSizeEx(h, &size) && read_at(h, &dos, sizeof dos, 0) && dos.e_magic == IMAGE_DOS_SIGNATURE) {
        const auto bytes = static_cast<std::uint64_t>(size.QuadPart);
        const auto beyond = [&](const std::string& what, std::uint64_t end) {
            return what + " ends at byte " + std::to_string(end) + ", beyond its " + std::to_string(bytes) +
                   " bytes (the file is cut short)";
        };
        DWORD signature = 0;
        IMAGE_FILE_HEADER file{};
        const std::uint64_t pe = static_cast<std::uint32_t>(dos.e_lfanew);
        const std::uint64_t file_at = pe + sizeof signature;
        if (file_at + sizeof file > bytes) {
            problem = beyond("its PE header", file_at + sizeof file);
        } else if (read_at(h, &signature, sizeof signature, pe) && signature == IMAGE_NT_SIGNATURE &&
                   read_at(h, &file, sizeof file, file_at)) {
            const std::uint64_t table = file_at + sizeof file + file.SizeOfOptionalHeader;
            const std::uint64_t table_end = table + std::uint64_t{file.NumberOfSections} * sizeof(IMAGE_SECTION_HEADER);
            std::vector<IMAGE_SECTION_HEADER> sections(file.NumberOfSections);
            if (table_end > bytes) {
                problem = beyond("its section table", table_end);
            } else if (!sections.empty() &&
                       read_at(h, sections.data(), static_cast<DWORD>(sections.size() * sizeof sections[0]), table)) {
                for (std::size_t i = 0; i < sections.size() && problem.empty(); ++i) {
                    const std::uint64_t end = std::uint64_t{sections[i].PointerToRawData} + sections[i].SizeOfRawData;
                    if (sections[i].SizeOfRawData != 0 && end > bytes)
                        problem = beyond("section " + std::to_string(i), end);
                }
            }
        }
    }
    CloseHandle(h);
    return problem;
}

}  // namespace

Module load_module(const std::filesystem::path& path, std::string& error) {
    if (const std::string problem = unloadable(path); !problem.empty()) {
        error = path_text(path) + ": " + problem + ", not loaded";
        return {nullptr};
    }
    // The library's own dependencies lie next to it.
    HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == nullptr) error = system_error("LoadLibraryExW");
    return {reinterpret_cast<void*>(module)};
}

void* module_symbol(Module module, const char* name, std::string& error) {
    auto symbol = reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module.handle), name));
    if (symbol == nullptr) error = system_error(("GetProcAddress(" + std::string(name) + ")").c_str());
    return symbol;
}

}  // namespace sa::platform
