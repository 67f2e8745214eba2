#include "platform/clipboard.hpp"

namespace sa::platform {

bool set_clipboard_text(const std::string&, std::string& error) {
    error = "not built yet";
    return false;
}

}  // namespace sa::platform
