#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/net_interfaces.hpp"

namespace sa {

// The first three fields of every usable IPv4 address among the entries.
std::set<std::string> prefixes_from_entries(const std::vector<platform::AddressEntry>& entries);

// The prefix set of this machine's addresses, every interface up or down, and the listing's
// error when it stopped early (what was gathered before it is kept). Logs and prints nothing.
struct PrefixListing {
    std::set<std::string> prefixes;
    std::optional<std::string> error;
};
PrefixListing list_local_ip_prefixes();

// The same for the run's choice: an error is logged, and the set is printed on standard output.
std::set<std::string> get_local_ip_prefixes();

}  // namespace sa
