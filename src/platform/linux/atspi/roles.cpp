// Roles: AT-SPI's roles and the words the program's targets name them by.
#include <cstring>
#include <vector>

#include "platform/linux/atspi/atspi_internal.hpp"

namespace sa_atspi {

namespace {

struct RoleWord {
    AtspiRole role;
    const char* word;
};
const RoleWord ROLE_WORDS[] = {
    {ATSPI_ROLE_PUSH_BUTTON, "button"},
    {ATSPI_ROLE_TOGGLE_BUTTON, "button"},
    {ATSPI_ROLE_ENTRY, "text"},
    {ATSPI_ROLE_PASSWORD_TEXT, "text"},
    {ATSPI_ROLE_TEXT, "text"},
    {ATSPI_ROLE_LABEL, "label"},
    {ATSPI_ROLE_IMAGE, "image"},
    {ATSPI_ROLE_ICON, "image"},
    {ATSPI_ROLE_LINK, "link"},
    {ATSPI_ROLE_MENU_ITEM, "menu item"},
    {ATSPI_ROLE_CHECK_MENU_ITEM, "menu item"},
    {ATSPI_ROLE_RADIO_MENU_ITEM, "menu item"},
    {ATSPI_ROLE_PAGE_TAB, "tab"},
    {ATSPI_ROLE_CHECK_BOX, "check box"},
    {ATSPI_ROLE_LIST_ITEM, "list item"},
};

}  // namespace

const char* word_of(const Node& n) {
    // A "text" that cannot be typed in is a paragraph, not a field.
    if (n.role == ATSPI_ROLE_TEXT && !n.has(ATSPI_STATE_EDITABLE)) return "";
    for (const RoleWord& w : ROLE_WORDS)
        if (w.role == n.role) return w.word;
    return "";
}

std::vector<AtspiRole> roles_of(const char* word) {
    std::vector<AtspiRole> roles;
    for (const RoleWord& w : ROLE_WORDS)
        if (std::strcmp(w.word, word) == 0) roles.push_back(w.role);
    return roles;
}

}  // namespace sa_atspi
