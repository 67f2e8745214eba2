#include "platform/system.hpp"

#include <cstdlib>

namespace sa::platform {

std::string_view system_word() { return "linux"; }
std::string_view line_end() { return "\n"; }
void prepare_process() {}

void set_environment(const std::string& name, const std::string& value) { ::setenv(name.c_str(), value.c_str(), 1); }

}  // namespace sa::platform
