// `shot` and `cut`: pictures of the messenger's window, to cut templates from.
#include <cstdint>
#include <iostream>

#include "common/paths.hpp"
#include "common/text.hpp"
#include "config/values.hpp"
#include "status_automation_setup/help.hpp"
#include "status_automation_setup/inspect.hpp"
#include "status_automation_setup/picture.hpp"
#include "status_automation_setup/session.hpp"

namespace sa::setup {

namespace fs = std::filesystem;

// Compares the name with both forms for one target after another and returns the first match. Six
// characters are dropped from the end of the key without looking at them, so save_button_image
// gives save_button; a key in TARGET_KEYS must therefore end in that suffix.
std::optional<std::string> image_key_for(const std::string& name) {
    const std::string suffix = "_image";
    for (const TargetKeys& keys : TARGET_KEYS) {
        const std::string key = keys.image;
        if (name == keys.name || name == key.substr(0, key.size() - suffix.size())) return key;
    }
    return std::nullopt;
}

// Writes the window's area of the capture to the given path, with no resolution recorded in the
// file. Without --window the title stays empty, and window_and_screen takes the window from the
// profile. Wrong usage prints the help on stderr, not in the report.
int shot(const Args& a, const Desktop& desktop, std::ostream& out) {
    if (a.positional.size() != 1) {
        std::cerr << shot_help;
        return other_error;
    }
    std::optional<std::string> title;
    if (a.options.count("--window")) title = a.options.at("--window");
    const Step<WindowShot> found = window_and_screen(title, desktop, out);
    if (!found.value) return found.status;
    // These refer into `found`, which must outlive their use.
    const WindowRect& rect = found.value->rect;
    const platform::ScreenImage& screen = found.value->screen;
    const fs::path file = path_from_text(a.positional[0]);
    std::string error;
    bool replaced = false;
    if (!write_png(file, screen, rect, replaced, error)) {
        out << "The picture could not be written: " << shown(error) << "\n";
        return other_error;
    }
    out << (replaced ? "Replaced " + shown(path_text(file)) + " with the window at "
                     : std::string("Saved the window at "))
        << rect_text(rect) << (replaced ? "" : " as " + shown(path_text(file))) << "\n";
    return all_resolved;
}

// Checks the words before it looks for the window, so a typing error costs no capture. It then
// writes the template, prints the line for the configuration and searches for the template in the
// capture it came from. That last result decides the status: a template not found at its place
// gives not_resolved, though the file stays written.
int cut(const Args& a, const Desktop& desktop, std::ostream& out) {
    if (a.positional.size() != 5) {
        std::cerr << cut_help;
        return other_error;
    }
    const std::string name = a.positional[0];
    // Text that the conversion leaves unchanged was valid already; anything else is refused rather
    // than silently saved under another name.
    if (to_valid_utf8(name) != name) {
        out << "NAME must be UTF-8 text: " << quote_text(name) << "\n";
        return other_error;
    }
    // The name is joined to the images folder below, so separators, a drive's colon and the dot
    // names are refused to keep the file directly in it.
    if (name.empty() || name.find_first_of("/\\:") != std::string::npos || name == "." || name == "..") {
        out << "NAME must be a plain file name: " << quote_text(name) << "\n";
        return other_error;
    }
    int v[4];
    for (int i = 0; i < 4; ++i) {
        std::size_t used = 0;
        try {
            v[i] = std::stoi(a.positional[i + 1], &used);
        } catch (const std::exception&) {
            used = 0;
        }
        // stoi stops at the first character it cannot use: "12px" gives used = 2 against a size of
        // 4 and is refused. When it throws, used is 0 and the test ends before v[i], which was not
        // set, is read. X and Y may be negative, as offsets from the window's corner.
        if (used == 0 || used != a.positional[i + 1].size() || (i >= 2 && v[i] <= 0)) {
            out << "X and Y must be whole numbers, WIDTH and HEIGHT above 0: " << shown(a.positional[i + 1]) << "\n";
            return other_error;
        }
    }
    // No title is passed, so the window comes from the profile and `loaded` is filled, as the line
    // that takes the profile requires.
    const Step<WindowShot> found = window_and_screen(std::nullopt, desktop, out);
    if (!found.value) return found.status;
    const WindowRect& window = found.value->rect;
    const platform::ScreenImage& screen = found.value->screen;
    const Profile& profile = found.value->loaded->profile();
    // The corner in 64 bits: an offset near the int limit would wrap past the screen's checks.
    const std::int64_t left = std::int64_t(window.left) + v[0], top = std::int64_t(window.top) + v[1];
    const WindowRect area{int(left), int(top), v[2], v[3]};
    // Comparing with the 64-bit values finds a corner that did not survive the cast: 100 +
    // 2147483647 does not fit an int. The area must lie on the screen but may reach beyond the
    // window.
    if (left != area.left || top != area.top || !on_screen(screen, area)) {
        out << "The area " << left << ", " << top << " " << v[2] << "x" << v[3] << " is not all on the screen ("
            << rect_text({screen.origin_x, screen.origin_y, screen.width, screen.height}) << ").\n";
        return other_error;
    }
    const fs::path images = own_folder() / "images";
    std::error_code ec;
    fs::create_directories(images, ec);
    // A folder that already exists is no error.
    if (ec) {
        out << "The template could not be written: mkdir " << shown(path_text(images)) << ": " << ec.message() << "\n";
        return other_error;
    }
    const fs::path file = images / path_from_text(name + ".png");
    std::string error;
    bool replaced = false;
    // The resolution the messenger is drawn at now, so that a run on a screen of another scale
    // knows which to expect.
    const std::optional<double> dpi = desktop.display_dpi ? desktop.display_dpi(window) : std::nullopt;
    // An unknown resolution is recorded as 96, while match_image below gets the empty value
    // itself.
    if (!write_png(file, screen, area, replaced, error, dpi.value_or(96))) {
        out << "The template could not be written: " << shown(error) << "\n";
        return other_error;
    }
    out << (replaced ? "Replaced the template " + shown(path_text(file)) + " with " : std::string("Saved "))
        << rect_text(area) << (replaced ? "" : " as " + shown(path_text(file))) << "\n";
    const std::string value = quote_text("images/" + name + ".png");
    if (const auto key = image_key_for(name)) {
        out << "For config.json: \"" << *key << "\": " << value << "\n";
    } else {
        out << "For config.json, as ";
        // Commas between the keys and "or" before the last, as in "a, b or c".
        for (std::size_t i = 0; i < TARGET_KEYS.size(); ++i)
            out << (i == 0 ? "" : i + 1 == TARGET_KEYS.size() ? " or " : ", ") << TARGET_KEYS[i].image;
        out << ": " << value << "\n";
    }
    // A confidence the run could not use is checked by `check`; the cut is looked for at the default.
    const double confidence = profile.image_confidence_error.empty() ? profile.image_confidence : 0.8;
    const ImageMatch m = match_image(file, confidence, screen, window, dpi);
    if (!m.error.empty()) {
        out << "Checked: " << shown(m.error) << "\n";
        return other_error;
    }
    // Only the corner is compared. The box is read only after `found`, and a match elsewhere means
    // that another spot on the screen scored as the template's place.
    const bool there = m.found && m.box->left == area.left && m.box->top == area.top;
    out << "Checked at confidence " << fixed(confidence, 2) << ": "
        << (there     ? "found where it was cut"
            : m.found ? "found at " + rect_text(*m.box) + ", not where it was cut: cut a larger or more distinct area"
                      : "not found (best score " + fixed(m.score, 3) + ")")
        << "\n";
    return there ? all_resolved : not_resolved;
}

}  // namespace sa::setup
