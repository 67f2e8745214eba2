// The setup tool's reading of config.json's keys, which comes from the shipped schema.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/json_reader.hpp"
#include "status_automation_setup/known_keys.hpp"

namespace {

using sa::setup::KeyIssue;

// Flattens each issue to "where.key: problem" so that a row can list plain strings. The parse
// error is not looked at, and invalid text yields a null value, so the configs in the rows must be
// valid JSON.
std::vector<std::string> issues_of(const std::string& text) {
    std::vector<std::string> out;
    for (const KeyIssue& i : sa::setup::key_issues(sa::parse_ordered_json(text).value))
        out.push_back(i.where + "." + i.key + ": " + i.problem);
    return out;
}

// A misspelt key is reported with a close known one, a key from the other kind of block with the
// place it belongs, and colour with neither. Array elements are counted from 1: in ["0.5", true]
// the wrong one is element 2.
TEST(KnownKeys, NameUnknownKeysWithTheNearestAndWrongTypes) {
    const struct {
        const char* config;
        std::vector<std::string> issues;
    } cases[] = {
        {R"({"default": {"icon_postion": [1, 2]}})",
         {"default.icon_postion: unknown key, not used by the program (did you mean icon_position?)"}},
        {R"({"_app": {"window_tittle_linux": "X"}})",
         {"_app.window_tittle_linux: unknown key, not used by the program (did you mean window_title_linux?)"}},
        {R"({"10.0.0": {"colour": "red"}})", {"10.0.0.colour: unknown key, not used by the program"}},
        {R"({"default": {"proc_name_linux": "chat"}, "_app": {"message": "x"}})",
         {"default.proc_name_linux: unknown key, not used by the program in a profile block (it belongs in _app)",
          "_app.message: unknown key, not used by the program in _app (it belongs in a profile block)"}},
        {R"({"default": {"message": 5, "icon_position": [1], "status_position_rel": ["0.5", true],
            "image_confidence": 2, "pause": [30]}})",
         {"default.message: is a number, expected text", "default.icon_position: has 1 elements, expected at least 2",
          "default.status_position_rel: element 2 is true or false, expected a number or text",
          "default.image_confidence: is above 1",
          "default.pause: is an array, expected a number, text or true or false"}},
        // What the program takes as it is: texts for pauses and fractions, nulls for targets,
        // members that are not objects, and the editor's "$schema".
        {R"({"$schema": "config.schema.json", "note": "x", "default": {"pause": "45", "icon_image": null,
            "icon_position_rel": ["0.1", 0.2], "save_button_position": [3.5, 4]}})",
         {}},
    };
    // Whole lists are compared, so an extra issue fails too, and the expected ones must stand in
    // the order of the keys in the config.
    for (const auto& c : cases) EXPECT_EQ(issues_of(c.config), c.issues) << c.config;
}

TEST(KnownKeys, ComeFromTheSchemaInFileOrder) {
    // true asks for the keys of _app, false for those of a profile block.
    const auto app = sa::setup::known_keys(true);
    const auto block = sa::setup::known_keys(false);
    // The exact counts have to change together with the schema when a key is added or removed.
    ASSERT_EQ(app.size(), 20u);
    // Sorting would put proc_name_linux before this one, so the first key also shows that schema
    // order is kept.
    EXPECT_EQ(app.front(), "proc_name_windows");
    EXPECT_EQ(block.size(), 16u);
    EXPECT_EQ(block.front(), "message");
    // A word unlike the known keys gets no suggestion.
    EXPECT_EQ(sa::setup::nearest_key("zzzzzzzz", block), "");
}

}  // namespace
