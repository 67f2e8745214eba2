// Picking a target's control among the elements the accessibility tree lists, and asking the
// tree again while a panel is still opening.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "screen/accessible_search.hpp"
#include "support/recording_desktop.hpp"

namespace {

using sa::platform::AccessibleElement;
using sa::platform::ElementQuery;

// Top, width and height are the same for each element, so left is what tells one from another in
// the checks.
AccessibleElement element(std::string role, std::string name, std::string id = "", int left = 10) {
    AccessibleElement e;
    e.role = std::move(role);
    e.name = std::move(name);
    e.id = std::move(id);
    e.extents = {left, 20, 30, 40};
    e.showing = true;
    return e;
}

// The lefts run from 1 to 9 without a repeat, so a picked element is known by its left alone and 0
// stays free to mean none. The order counts too: the lower-case "set a status" has to stand before
// the exact one.
const std::vector<AccessibleElement> window = [] {
    std::vector<AccessibleElement> w = {
        element("button", "set a status", "", 1),  // another case first in the tree
        element("button", "Set a status", "", 2), element("text", "Status", "", 3),
        element("text", "Status", "second", 4),   element("button", "Save", "save-button", 5),
        element("label", "Save", "", 6),          element("button", "Hidden", "", 7),
        element("button", "Unplaced", "", 8),     element("button", "СОХРАНИТЬ", "", 9),
    };
    // Hidden and Unplaced are reached by position, so an entry added before them shifts these two
    // indexes.
    w[6].showing = false;
    w[7].extents = {0, 0, 0, 0};
    return w;
}();

// A part left as nullopt does not narrow the search; index counts from 0 among the elements that
// match the rest.
ElementQuery query(std::optional<std::string> name, std::optional<std::string> role = {},
                   std::optional<std::string> id = {}, int index = 0) {
    return {std::move(name), std::move(role), std::move(id), index};
}

}  // namespace

TEST(AccessibleSearch, PicksByNameRoleIdAndIndexInTreeOrder) {
    // Two elements have the role text, at lefts 3 and 4: index 1 picks 4, and index 2 runs past
    // them and picks nothing.
    const struct {
        const char* name;
        ElementQuery q;
        int left;  // the picked element's, 0 for none
    } cases[] = {
        {"the name as written wins over an earlier one in another case", query("Set a status"), 2},
        {"any case when none has it as written", query("SET A STATUS"), 1},
        {"any case in another alphabet", query("сохранить"), 9},
        {"the role narrows the name", query("Save", "label"), 6},
        {"the first of a role", query({}, "text"), 3},
        {"the index counts the matches", query({}, "text", {}, 1), 4},
        {"an index past the matches", query({}, "text", {}, 2), 0},
        {"the id alone", query({}, {}, "save-button"), 5},
        {"the id is compared exactly", query({}, {}, "Save-Button"), 0},
        {"name and id must both agree", query("Status", {}, "second"), 4},
        {"a hidden control does not count", query("Hidden"), 0},
        {"a control without extents cannot be clicked", query("Unplaced"), 0},
        {"the whole name, not a part", query("Set a"), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto picked = sa::_pick_element(window, c.q);
        EXPECT_EQ(picked ? picked->extents.left : 0, c.left);
    }
}

TEST(AccessibleSearch, AsksAgainUntilTheControlShowsOrTheTimeIsUp) {
    test::RecordingDesktop d;
    // The first answer is a tree that was reached but lists nothing, the second lists Save: two
    // lookups with one pause between them.
    d.trees = {{true, {}, {}, {}, false, {}}, {true, {}, {}, {element("button", "Save")}, false, {}}};
    const auto found = sa::find_element(d.desktop(), 42, "TeamChat", query("Save"), "");
    EXPECT_TRUE(found.found);
    EXPECT_EQ(d.lookups, 2);
    EXPECT_EQ(d.sleeps, std::vector<double>{sa::ELEMENT_POLL});
    // Left 10 plus half the width 30 is 25; top 20 plus half the height 40 is 40.
    EXPECT_EQ(sa::element_centre(found.element), (sa::ScreenPoint{25, 40}));

    test::RecordingDesktop never;
    const auto missing = sa::find_element(never.desktop(), 42, "TeamChat", query("Save"), "");
    EXPECT_FALSE(missing.found);
    double waited = 0;
    for (double s : never.sleeps) waited += s;
    // Adding up many doubles can leave a rounding error, hence the small margin.
    EXPECT_NEAR(waited, sa::ELEMENT_TIMEOUT, 1e-9);

    // A tree that stops answering is not asked again; one never reached is not asked at all.
    test::RecordingDesktop gone;
    gone.trees = {{false, "GetChildren: the application left the bus", {}, {}, false, {}}};
    EXPECT_EQ(sa::find_element(gone.desktop(), 42, "TeamChat", query("Save"), "").why,
              "GetChildren: the application left the bus");
    EXPECT_EQ(gone.lookups, 1);
    // A last argument that is not empty comes back as the reason, and the lookup count stays at
    // the 1 left by the call before.
    EXPECT_EQ(sa::find_element(gone.desktop(), 42, "TeamChat", query("Save"), "no bus").why, "no bus");
    EXPECT_EQ(gone.lookups, 1);
}
