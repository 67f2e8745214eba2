/*
 * Reduces the machine's interface addresses to a sorted set of three-field texts such as
 * 192.168.1, which the choice of profile compares with the configuration's keys.
 * prefixes_from_entries does the filtering and cutting on entries it is handed. The two functions
 * after it obtain the listing and pass it through, the last one also reporting the result.
 */
#include "config/prefixes.hpp"

#include <cstdio>
#include <string_view>

#include "common/log.hpp"

namespace sa {

namespace {

bool is_digit_run(std::string_view field) {
    if (field.empty()) return false;
    for (const char c : field) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

}  // namespace

std::set<std::string> prefixes_from_entries(const std::vector<platform::AddressEntry>& entries) {
    std::set<std::string> prefixes;
    for (const auto& entry : entries) {
        if (entry.family != platform::AddressFamily::ipv4) continue;
        const std::string_view address = entry.address;
        if (address.empty() || address.substr(0, 4) == "127.") continue;
        std::string_view fields[4];
        std::size_t count = 0;
        std::size_t start = 0;
        bool ok = true;
        for (;;) {
            const auto dot = address.find('.', start);
            // A fifth field is refused before it could be written past the array: 1.2.3.4.5 and
            // 1.2.3.4. with a trailing dot both end here.
            if (count == 4) {
                ok = false;
                break;
            }
            fields[count++] =
                address.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
            if (dot == std::string_view::npos) break;
            start = dot + 1;
        }
        if (!ok || count != 4) continue;
        bool digits = true;
        for (const auto field : fields) digits = digits && is_digit_run(field);
        if (!digits) continue;
        prefixes.insert(std::string(address.substr(0, fields[3].data() - address.data() - 1)));
    }
    return prefixes;
}

PrefixListing list_local_ip_prefixes() {
    auto listing = platform::list_interface_addresses();
    return {prefixes_from_entries(listing.entries), std::move(listing.error)};
}

std::set<std::string> get_local_ip_prefixes() {
    PrefixListing listing = list_local_ip_prefixes();
    if (listing.error) log_warning("Ошибка при получении списка IP: %s", {*listing.error});
    std::set<std::string> prefixes = std::move(listing.prefixes);
    std::string line = "Префиксы локальных IPv4-адресов:";
    for (const auto& prefix : prefixes) line += " " + prefix;
    std::puts(line.c_str());
    std::fflush(stdout);
    return prefixes;
}

}  // namespace sa
