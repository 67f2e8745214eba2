#include "platform/system.hpp"

namespace sa::platform {

std::string_view system_word() { return "linux"; }
std::string_view line_end() { return "\n"; }
void prepare_process() {}

}  // namespace sa::platform
