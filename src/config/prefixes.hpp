#pragma once

#include <set>
#include <string>
#include <vector>

#include "platform/net_interfaces.hpp"

namespace sa {

// The first three fields of every usable IPv4 address among the entries.
std::set<std::string> prefixes_from_entries(const std::vector<platform::AddressEntry>& entries);

// The prefix set of this machine's addresses, every interface up or down. Never fails: an
// error is logged and what was gathered before it is used. Prints the set on standard output.
std::set<std::string> get_local_ip_prefixes();

}  // namespace sa
