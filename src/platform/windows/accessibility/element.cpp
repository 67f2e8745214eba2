// Reading one element of the tree: its role, name, state, rectangle, action and text.
#include <string>

#include <windows.h>
#include <commctrl.h>  // the split and command-link button styles

#include "platform/windows/accessibility/msaa.hpp"
#include "platform/windows/wide.hpp"

namespace sa::platform::msaa {

namespace {

const char* shared_role(LONG role, LONG state) {
    switch (role) {
        case ROLE_SYSTEM_PUSHBUTTON: return "button";
        case ROLE_SYSTEM_TEXT: return (state & STATE_SYSTEM_READONLY) ? "" : "text";
        case ROLE_SYSTEM_STATICTEXT: return "label";
        case ROLE_SYSTEM_GRAPHIC: return "image";
        case ROLE_SYSTEM_LINK: return "link";
        case ROLE_SYSTEM_MENUITEM: return "menu item";
        case ROLE_SYSTEM_PAGETAB: return "tab";
        case ROLE_SYSTEM_CHECKBUTTON: return "check box";
        case ROLE_SYSTEM_LISTITEM: return "list item";
        default: return "";
    }
}

// Wine answers ROLE_SYSTEM_CLIENT for a standard control it has no proxy for (a BUTTON among
// them), where Windows' own proxies answer by the control's class and style: the same rule here.
const char* role_by_class(HWND window) {
    const std::wstring name = class_of(window);
    const LONG_PTR style = GetWindowLongPtrW(window, GWL_STYLE);
    if (CompareStringOrdinal(name.c_str(), -1, L"Button", -1, TRUE) == CSTR_EQUAL) {
        switch (style & BS_TYPEMASK) {
            case BS_PUSHBUTTON:
            case BS_DEFPUSHBUTTON:
            case BS_OWNERDRAW:
            case BS_SPLITBUTTON:
            case BS_DEFSPLITBUTTON:
            case BS_COMMANDLINK:
            case BS_DEFCOMMANDLINK: return "button";
            case BS_CHECKBOX:
            case BS_AUTOCHECKBOX:
            case BS_3STATE:
            case BS_AUTO3STATE: return "check box";
            default: return "";
        }
    }
    if (CompareStringOrdinal(name.c_str(), -1, L"Static", -1, TRUE) == CSTR_EQUAL) {
        const LONG_PTR type = style & SS_TYPEMASK;
        return type == SS_ICON || type == SS_BITMAP || type == SS_ENHMETAFILE ? "image" : "label";
    }
    if (CompareStringOrdinal(name.c_str(), -1, L"Edit", -1, TRUE) == CSTR_EQUAL)
        return (style & ES_READONLY) ? "" : "text";
    return "";
}

}  // namespace

bool thread_focus_is(HWND window) {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    const DWORD thread = GetWindowThreadProcessId(window, nullptr);
    return thread != 0 && GetGUIThreadInfo(thread, &info) && info.hwndFocus == window;
}

VARIANT child_id(LONG child) {
    VARIANT v;
    v.vt = VT_I4;
    v.lVal = child;
    return v;
}

VARIANT empty_variant() {
    VARIANT v;
    v.vt = VT_EMPTY;
    return v;
}

std::string take_string(const Api& api, BSTR text) {
    std::string out =
        text != nullptr ? utf8_from_wide(std::wstring_view(text, api.string_length(text))) : std::string();
    if (text != nullptr) api.free_string(text);
    return out;
}

AccessibleElement read_element(const Api& api, const Node& node) {
    AccessibleElement e;
    e.depth = node.depth;
    VARIANT self = child_id(node.child);
    BSTR text = nullptr;
    if (node.object->get_accName(self, &text) == S_OK) e.name = take_string(api, text);
    LONG state = 0;
    bool state_known = false;
    VARIANT v = empty_variant();
    if (node.object->get_accState(self, &v) == S_OK && v.vt == VT_I4) {
        state = v.lVal;
        state_known = true;
    }
    api.variant_clear(&v);
    LONG role = 0;
    if (node.object->get_accRole(self, &v) == S_OK) {
        if (v.vt == VT_I4) {
            role = v.lVal;
            wchar_t word[128] = L"";
            const UINT n = api.role_text(static_cast<DWORD>(role), word, 128);
            e.toolkit_role = utf8_from_wide(std::wstring_view(word, n));
        } else if (v.vt == VT_BSTR && v.bstrVal != nullptr) {
            e.toolkit_role = utf8_from_wide(std::wstring_view(v.bstrVal, api.string_length(v.bstrVal)));
        }
    }
    api.variant_clear(&v);
    e.role = shared_role(role, state);
    if (node.is_window && (role == ROLE_SYSTEM_CLIENT || role == 0)) {
        e.role = role_by_class(node.window);
        // Then the class is what says what the control is: "client, class Button".
        if (!e.role.empty()) e.toolkit_role += ", class " + utf8_from_wide(class_of(node.window));
    }

    if (node.is_window) {
        // The window stands for the control, as its window object would on Windows: its whole
        // rectangle, border included (a client object alone gives the area inside the border).
        RECT r{};
        if (GetWindowRect(node.window, &r)) e.extents = {r.left, r.top, r.right - r.left, r.bottom - r.top};
        // The control id: what Windows' UI Automation gives a Win32 control as its AutomationId.
        if ((GetWindowLongPtrW(node.window, GWL_STYLE) & WS_CHILD) != 0)
            if (const int id = GetDlgCtrlID(node.window); id != 0) e.id = std::to_string(id);
    } else {
        LONG left = 0, top = 0, width = 0, height = 0;
        if (node.object->accLocation(&left, &top, &width, &height, self) == S_OK)
            e.extents = {static_cast<int>(left), static_cast<int>(top), static_cast<int>(width),
                         static_cast<int>(height)};
    }
    text = nullptr;
    if (node.object->get_accDefaultAction(self, &text) == S_OK)
        if (std::string action = take_string(api, text); !action.empty()) e.actions.push_back(std::move(action));
    text = nullptr;
    if (node.object->get_accValue(self, &text) == S_OK) {
        e.has_text = true;
        take_string(api, text);
        // Only a field's value is its text; a read-only one refuses put_accValue.
        e.editable = e.role == "text" && !(state_known && (state & STATE_SYSTEM_READONLY) != 0);
    }
    bool visible = true;
    if (state_known) visible = (state & (STATE_SYSTEM_INVISIBLE | STATE_SYSTEM_OFFSCREEN)) == 0;
    // A hidden control's client object may still call itself visible.
    if (node.is_window && !IsWindowVisible(node.window)) visible = false;
    e.showing = node.parent_showing && visible;
    // Wine's client objects judge the focus by the calling thread's own, which is never another
    // program's: the window's thread is asked too.
    e.focused =
        (state_known && (state & STATE_SYSTEM_FOCUSED) != 0) || (node.is_window && thread_focus_is(node.window));
    return e;
}

IAccessible* client_of(const Api& api, HWND window, HRESULT* result) {
    IAccessible* object = nullptr;
    const HRESULT hr = api.object_from_window(window, static_cast<DWORD>(OBJID_CLIENT), __uuidof(IAccessible),
                                              reinterpret_cast<void**>(&object));
    if (result != nullptr) *result = hr;
    return SUCCEEDED(hr) ? object : nullptr;
}

}  // namespace sa::platform::msaa
