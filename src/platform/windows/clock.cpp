/*
 * Formats the computer's local time, to the second, as a zero-padded stamp that names no time
 * zone.
 */
#include "platform/clock.hpp"

#include <cstdio>

#include <windows.h>

namespace sa::platform {

std::string local_time_stamp() {
    SYSTEMTIME t{};
    GetLocalTime(&t);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                  t.wSecond);
    return buf;
}

}  // namespace sa::platform
