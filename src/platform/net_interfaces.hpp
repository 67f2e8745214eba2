#pragma once

#include <optional>
#include <string>
#include <vector>

namespace sa::platform {

enum class AddressFamily { link, ipv4, ipv6, other };

struct AddressEntry {
    std::string interface_name;
    AddressFamily family = AddressFamily::other;
    std::string address;  // the system's own text of the address; empty for link and other families
};

struct InterfaceListing {
    std::vector<AddressEntry> entries;  // every interface, up or down, in the system's order
    std::optional<std::string> error;   // set when listing stopped early; `entries` holds what came before
};

InterfaceListing list_interface_addresses();

}  // namespace sa::platform
