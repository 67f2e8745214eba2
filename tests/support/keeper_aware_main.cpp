// set_clipboard_text starts the calling executable again as the clipboard keeper, so a test
// program that calls it must answer that command line as the program's own entry does.
#include <gtest/gtest.h>

#include "platform/clipboard.hpp"

int main(int argc, char** argv) {
    if (sa::platform::is_clipboard_keeper(argc, argv)) return sa::platform::run_clipboard_keeper();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
