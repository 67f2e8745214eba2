#include "platform/clipboard.hpp"
#include "platform/system.hpp"
#include "status_automation/run.hpp"

// The program reads no command line: any arguments are ignored, except the one with which it
// starts itself again as the clipboard keeper (platform/clipboard.hpp), which then does only that
// (no log, no config).
int main(int argc, char** argv) {
    if (sa::platform::is_clipboard_keeper(argc, argv)) return sa::platform::run_clipboard_keeper();
    sa::platform::end_process(sa::start());
}
