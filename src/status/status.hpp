#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "common/geometry.hpp"
#include "config/profile.hpp"
#include "platform/input.hpp"
#include "platform/processes.hpp"

namespace sa {

// What the sequence uses of the desktop. The defaults are the real ones; tests record the
// actions and make one of them fail.
struct StatusFacilities {
    std::function<bool(const std::string& title, std::optional<platform::ProcessId>)> focus;
    std::function<std::optional<WindowRect>(const std::string& title, std::optional<platform::ProcessId>)> window_rect;
    // Called at the start of the wait that lets the activated window settle, with the profile's
    // three images (any of them unset); the wait is what is left of it afterwards.
    std::function<void(const Profile&, const std::filesystem::path& program_folder)> prepare_images;
    // Finds the image and clicks it; true when it clicked.
    std::function<bool(const json& image, const std::filesystem::path& program_folder, double confidence)> click_image;
    std::function<platform::InputResult(double x, double y)> click;
    std::function<platform::InputResult(platform::Key modifier, platform::Key key)> key_chord;
    std::function<platform::InputResult(platform::Key key)> key_press;
    std::function<bool(const std::string& text, std::string& error)> set_clipboard;
    std::function<void(double seconds)> sleep;
};

const StatusFacilities& desktop_status_facilities();

// Brings the messenger's window to the front and replaces its status text. Relative image
// paths are taken from `program_folder`. True when the whole sequence ran; a failed step logs
// its ERROR and gives false. A fail-safe abort or a failed input action is a RunError.
bool set_status(const Profile& profile, std::optional<platform::ProcessId> pid,
                const std::filesystem::path& program_folder,
                const StatusFacilities& desktop = desktop_status_facilities());

}  // namespace sa
