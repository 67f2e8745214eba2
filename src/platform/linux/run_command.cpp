#include "platform/run_command.hpp"

namespace sa::platform {
CommandResult run_command(const std::vector<std::string>&, double) { return {}; }
}  // namespace sa::platform
