#include "platform/net_interfaces.hpp"

#include <vector>

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include "platform/windows/wide.hpp"

namespace sa::platform {

InterfaceListing list_interface_addresses() {
    InterfaceListing listing;
    // Every adapter, whatever its state: an adapter that is down still lists its addresses.
    constexpr ULONG flags =
        GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER | GAA_FLAG_INCLUDE_ALL_INTERFACES;
    std::vector<unsigned char> buffer(16 * 1024);
    ULONG size = static_cast<ULONG>(buffer.size());
    ULONG rc = ERROR_BUFFER_OVERFLOW;
    for (int tries = 0; tries < 4 && rc == ERROR_BUFFER_OVERFLOW; ++tries) {
        buffer.resize(size);
        rc = GetAdaptersAddresses(AF_UNSPEC, flags, nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()),
                                  &size);
    }
    if (rc == ERROR_NO_DATA) return listing;
    if (rc != NO_ERROR) {
        listing.error = system_error("GetAdaptersAddresses", rc);
        return listing;
    }
    for (auto* adapter = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter != nullptr;
         adapter = adapter->Next) {
        const std::string name = adapter->FriendlyName != nullptr ? utf8_from_wide(adapter->FriendlyName)
                                                                  : std::string(adapter->AdapterName);
        if (adapter->PhysicalAddressLength > 0) listing.entries.push_back({name, AddressFamily::link, {}});
        for (auto* unicast = adapter->FirstUnicastAddress; unicast != nullptr; unicast = unicast->Next) {
            const sockaddr* address = unicast->Address.lpSockaddr;
            AddressEntry entry{name, AddressFamily::other, {}};
            const void* raw = nullptr;
            if (address != nullptr && address->sa_family == AF_INET) {
                entry.family = AddressFamily::ipv4;
                raw = &reinterpret_cast<const sockaddr_in*>(address)->sin_addr;
            } else if (address != nullptr && address->sa_family == AF_INET6) {
                entry.family = AddressFamily::ipv6;
                raw = &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
            }
            if (raw != nullptr) {
                char text[INET6_ADDRSTRLEN] = {};
                if (inet_ntop(address->sa_family, raw, text, sizeof text) == nullptr) {
                    listing.error = system_error(("inet_ntop(" + name + ")").c_str(), WSAGetLastError());
                    return listing;
                }
                entry.address = text;
            }
            listing.entries.push_back(std::move(entry));
        }
    }
    return listing;
}

}  // namespace sa::platform
