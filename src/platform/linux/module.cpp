#include "platform/module.hpp"

#include <dlfcn.h>

namespace sa::platform {

namespace {

std::string dl_error(const char* call) {
    const char* why = ::dlerror();
    return std::string(call) + ": " + (why ? why : "unknown error");
}

}  // namespace

Module load_module(const std::filesystem::path& path, std::string& error) {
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
