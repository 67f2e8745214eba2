#pragma once

#include <filesystem>
#include <string>

namespace sa::platform {

// A loaded shared library (.so, .dll), kept for the rest of the run: code it starts (OpenCV's
// threads) may outlive any one call into it.
struct Module {
    void* handle = nullptr;
};

// Loads the library at `path`. Null handle on failure, with the call and its reason in `error`.
Module load_module(const std::filesystem::path& path, std::string& error);

// The address of an exported symbol, or null with the call and its reason in `error`.
void* module_symbol(Module module, const char* name, std::string& error);

}  // namespace sa::platform
