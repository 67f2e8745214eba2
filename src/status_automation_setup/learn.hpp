// `learn`: writes a profile from one status change the user makes by hand.
#pragma once

#include <ostream>

#include "screen/desktop.hpp"
#include "status_automation_setup/session.hpp"

namespace sa::setup {

int learn(const Args& a, const Desktop& desktop, std::ostream& out);

}  // namespace sa::setup
