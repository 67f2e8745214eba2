// The log itself: a file that stops taking lines hands over to standard error, losing none.
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "common/log.hpp"

TEST(Log, AFullDeviceHandsOverToStandardErrorWithAReason) {
    // Linux's /dev/full opens normally but fails each write with ENOSPC, so the hand-over has to
    // start from a failed write.
    std::FILE* full = std::fopen("/dev/full", "wb");
    ASSERT_NE(full, nullptr);
    sa::set_log_destination(full, "\n");
    testing::internal::CaptureStderr();
    sa::log_info("первая %s", {"строка"});
    sa::log_error("вторая");
    const std::string err = testing::internal::GetCapturedStderr();
    // The destination is shared by the whole process, so it is reset before other tests log.
    sa::set_log_destination(nullptr, "\n");
    EXPECT_EQ(err.find("status_automation: журнал не записывается (No space left on device), сообщения идут в "
                       "стандартный поток ошибок\n"),
              0u)
        << err;
    EXPECT_NE(err.find(" [INFO] первая строка\n"), std::string::npos) << err;
    EXPECT_NE(err.find(" [ERROR] вторая\n"), std::string::npos) << err;
    // The phrase first occurs at byte 19, so a search from byte 40 can find only a second notice.
    EXPECT_EQ(err.find("журнал не записывается", 40), std::string::npos) << "said once: " << err;
}
