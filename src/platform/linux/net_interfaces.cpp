#include "platform/net_interfaces.hpp"

#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <sys/socket.h>

namespace sa::platform {

InterfaceListing list_interface_addresses() {
    InterfaceListing listing;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        listing.error = std::string("getifaddrs: ") + std::strerror(errno);
        return listing;
    }
    for (const ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
        AddressEntry entry;
        entry.interface_name = it->ifa_name != nullptr ? it->ifa_name : "";
        const int family = it->ifa_addr != nullptr ? it->ifa_addr->sa_family : AF_UNSPEC;
        char text[INET6_ADDRSTRLEN] = {};
        const void* raw = nullptr;
        if (family == AF_PACKET) {
            entry.family = AddressFamily::link;
        } else if (family == AF_INET) {
            entry.family = AddressFamily::ipv4;
            raw = &reinterpret_cast<const sockaddr_in*>(it->ifa_addr)->sin_addr;
        } else if (family == AF_INET6) {
            entry.family = AddressFamily::ipv6;
            raw = &reinterpret_cast<const sockaddr_in6*>(it->ifa_addr)->sin6_addr;
        }
        if (raw != nullptr) {
            if (::inet_ntop(family, raw, text, sizeof text) == nullptr) {
                listing.error = std::string("inet_ntop(") + entry.interface_name + "): " + std::strerror(errno);
                break;
            }
            entry.address = text;
        }
        listing.entries.push_back(std::move(entry));
    }
    ::freeifaddrs(list);
    return listing;
}

}  // namespace sa::platform
