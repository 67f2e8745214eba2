/*
 * Checks how the JSON configuration becomes a profile: single values are converted, one block is
 * completed from the shared _app block, and the block for the current networks is chosen. The
 * texts mostly go through parse, which adapts the system-specific keys, and the fixtures capture
 * the log so that both messages and silence can be compared. Selection tests run against the fixed
 * networks in here, while ProfileBuild tests build a single block directly. Faults show in three
 * ways that the tests keep apart: a thrown sa::RunError, a rejection text, or an error kept inside
 * the result.
 */
#include <limits>

#include <gtest/gtest.h>

#include "common/error.hpp"
#include "common/text.hpp"
#include "config/config.hpp"
#include "common/log.hpp"
#include "config/values.hpp"
#include "platform/system.hpp"
#include "support/log_capture.hpp"

namespace {

using sa::json;

// The texts below name this system's keys "_linux" and the other system's "_windows"; on
// Windows the two are swapped before parsing, so the same cases hold there.
json parse(std::string text) {
    // The swap goes through a placeholder, since replacing one name directly by the other would
    // make both the same. "a_linux b_windows" becomes "a\x01 b_windows", then "a\x01 b_linux",
    // then "a_windows b_linux". JSON forbids a raw control character in a text, so the placeholder
    // cannot already be there.
    if (sa::platform::system_word() == "windows") {
        text = sa::replace_all(text, "_linux", "\x01");
        text = sa::replace_all(text, "_windows", "_linux");
        text = sa::replace_all(text, "\x01", "_windows");
    }
    return json::parse(text);
}

// Two networks at once, so that several blocks can match and their order matters.
const sa::PrefixSet here = {"10.1.1", "10.2.2"};

// Only a fragment, without outer braces; with_app closes it. It names the process, the window and
// all three targets, so even an empty block {} is complete with it.
const char* const complete_app =
    R"("_app": {"proc_name_linux": "chat", "window_title_linux": "Chat",)"
    R"( "icon_position": [1, 2], "status_position": [3, 4], "save_button_position": [5, 6]})";

// A comma always follows the _app member, so members must not be empty or the text is no valid
// JSON.
json with_app(const std::string& members) { return parse("{" + std::string(complete_app) + ", " + members + "}"); }

TEST(IsSet, FollowsTheSetValueRule) {
    // Zero counts as not set in each spelling, negative zero included.
    for (const char* text : {"null", "false", "0", "0.0", "-0.0", "\"\"", "[]", "{}"}) {
        EXPECT_FALSE(sa::is_set(parse(text))) << text;
    }
    // A text of one blank is set, and containers count by having elements, whatever those are. The
    // last number is 2^64 - 1, which fits only an unsigned integer.
    for (const char* text : {"true", "1", "-1", "0.1", "\" \"", "[0]", "{\"a\": null}", "18446744073709551615"}) {
        EXPECT_TRUE(sa::is_set(parse(text))) << text;
    }
    // A default-constructed value is null, the same as the first text above.
    EXPECT_FALSE(sa::is_set(json()));
}

TEST(StartupDelay, ConvertsNumbersTextsAndBooleans) {
    // Fractions are cut toward zero: -30.9 gives -30, where rounding down would give -31. Texts
    // may carry blanks around the number and one sign. The largest value must not pass through a
    // double, which would round it up to 2^63 and out of range.
    const std::vector<std::pair<const char*, std::int64_t>> table = {
        {"60", 60},
        {"30.9", 30},
        {"-30.9", -30},
        {"0.99", 0},
        {"\"45\"", 45},
        {"\" 45 \"", 45},
        {"\"\\t+7\\n\"", 7},
        {"\"-5\"", -5},
        {"-5", -5},
        {"true", 1},
        {"false", 0},
        {"1e18", 1000000000000000000},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"\"-9223372036854775808\"", std::numeric_limits<std::int64_t>::min()},
    };
    for (const auto& [text, expected] : table) EXPECT_EQ(sa::to_startup_delay(parse(text)), expected) << text;
}

TEST(StartupDelay, RefusesWhatCannotBeAWholeNumberOfSeconds) {
    // A text has to be a whole number, so "4.5" is refused although the number 30.9 above is
    // accepted. 9.3e18 lies just beyond the largest signed 64-bit value, about 9.22e18, and the
    // last text exceeds it by one.
    for (const char* text :
         {"null", "[]", "{}", "[5]", "\"4.5\"", "\"\"", "\" \"", "\"abc\"", "\"1 2\"", "\"--5\"", "\"+-5\"", "\"5s\"",
          "1e300", "-1e300", "9.3e18", "18446744073709551615", "\"9223372036854775808\""}) {
        EXPECT_THROW(sa::to_startup_delay(parse(text)), sa::RunError) << text;
    }
}

TEST(Confidence, ConvertsNumbersAndNumericTexts) {
    const std::vector<std::pair<const char*, double>> table = {
        {"0.9", 0.9},      {"1", 1.0},    {"\"0.75\"", 0.75}, {"\" 0.5 \"", 0.5},
        {"\"+0.5\"", 0.5}, {"true", 1.0}, {"false", 0.0}};
    for (const auto& [text, expected] : table) EXPECT_DOUBLE_EQ(sa::to_confidence(parse(text)), expected) << text;
    // The usual C++ conversions accept "nan" and "inf" as numbers, and "0.5x" up to the letter;
    // here all three must be refused.
    for (const char* text : {"\"abc\"", "\"\"", "null", "[]", "{}", "\"nan\"", "\"inf\"", "\"0.5x\""}) {
        EXPECT_THROW(sa::to_confidence(parse(text)), sa::RunError) << text;
    }
}

TEST(AppGetOs, PrefersTheSetValueForThisSystem) {
    const auto get = [](const char* app) { return sa::_app_get_os(parse(app), "proc_name"); };
    EXPECT_EQ(get(R"({"proc_name_linux": "a", "proc_name": "b"})"), "a");
    // An empty text is not set, so the key without a suffix takes over.
    EXPECT_EQ(get(R"({"proc_name_linux": "", "proc_name": "b"})"), "b");
    // The other system's key plays no part. The plain key is returned as it stands, here an empty
    // text; only when it is missing does the result become null, as the next line shows.
    EXPECT_EQ(get(R"({"proc_name_windows": "a.exe", "proc_name": ""})"), "");
    EXPECT_TRUE(get(R"({"proc_name_windows": "a.exe"})").is_null());
}

// The capture exists before the test body starts, so an empty list proves that nothing was logged
// during the whole test.
struct Selection : testing::Test {
    test::LogCapture log;
};

TEST_F(Selection, FirstMatchingKeyInFileOrderWins) {
    // 10.9.9 matches no network. 10.2.2 wins over 10.1.1 because it stands earlier in the text,
    // although here lists the two the other way round. This needs a JSON type that keeps member
    // order: with sorted keys 10.1.1 would come first.
    const auto chosen = sa::select_profile(
        with_app(
            R"("10.9.9": {"message": "x"}, "10.2.2": {"message": "B"}, "10.1.1": {"message": "A"}, "default": {})"),
        here);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->key, "10.2.2");
    EXPECT_EQ(chosen->profile.status_message, "B");
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(Selection, KeysAreTrimmedButNeverWidened) {
    // Blanks are ignored for matching only; the result keeps the key exactly as written.
    EXPECT_EQ(sa::select_profile(with_app(R"(" 10.1.1\t": {})"), here)->key, " 10.1.1\t");
    // A key with a further part, a wildcard or a shorter prefix is not the same as 10.1.1, so each
    // of them matches nothing.
    EXPECT_FALSE(sa::select_profile(with_app(R"("10.1.1.0": {}, "10.1.1.*": {}, "10.1": {})"), here));
}

TEST_F(Selection, MembersThatAreNotObjectsAreSkipped) {
    // The trailing blank makes the second key a separate JSON member, yet both match 10.1.1. The
    // first is a text and is passed over, so the search must continue to the second.
    const auto chosen = sa::select_profile(with_app(R"("10.1.1": "text", "10.1.1 ": {"message": "object"})"), here);
    EXPECT_EQ(chosen->profile.status_message, "object");
    EXPECT_FALSE(sa::select_profile(with_app(R"("default": [1])"), here));
}

TEST_F(Selection, NoMatchAndNoDefaultLogsNothing) {
    // The caller learns of the missing match only from the empty result.
    EXPECT_FALSE(sa::select_profile(with_app(R"("10.3.3": {})"), here));
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(Selection, RejectedMatchFallsBackToDefault) {
    // Here _app gives no targets. The 10.1.1 block has an icon but no status field, so it is
    // rejected for the second target, while default brings all three in different forms.
    const json config = parse(R"({"_app": {"proc_name_linux": "chat", "window_title_linux": "Chat"},
        "10.1.1": {"icon_position": [1, 1]},
        "default": {"message": "d", "icon_image": "i.png", "status_position_rel": [0.5, 0.5], "save_button_position_rel": [0.9, 0.1]}})");
    const auto chosen = sa::select_profile(config, here);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->key, "default");
    EXPECT_EQ(chosen->profile.status_message, "d");
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"[ERROR] В конфиге для 10.1.1 (или в _app) укажите status_image или "
                                        "status_position или status_position_rel",
                                        "[INFO] Текущий IP не в конфиге — используем профиль по ключу default."}));
}

TEST_F(Selection, AppMustBeAnObjectWhenSet) {
    // A value that is not set counts as no _app at all: the 10.1.1 block is then rejected for what
    // it lacks, which is no exception.
    for (const char* app : {"null", "false", "[]", "\"\"", "{}"}) {
        EXPECT_NO_THROW(sa::select_profile(parse(std::string(R"({"_app": )") + app + R"(, "10.1.1": {}})"), here))
            << app;
    }
    // A set value of another type ends the run, even though there is no block here to use it.
    for (const char* app : {"5", "[1]", "\"x\"", "true"}) {
        EXPECT_THROW(sa::select_profile(parse(std::string(R"({"_app": )") + app + "}"), here), sa::RunError) << app;
    }
}

TEST_F(Selection, ProcessAndTitleMustBeTexts) {
    // Wrong types are thrown and not logged as rejections, so the search does not move on to
    // another block.
    EXPECT_THROW(
        sa::select_profile(parse(R"({"_app": {"proc_name_linux": 5, "window_title": "T", "icon_position": [1, 1],
        "status_position": [1, 1], "save_button_position": [1, 1]}, "default": {}})"),
                           here),
        sa::RunError);
    EXPECT_THROW(sa::select_profile(with_app(R"("default": {"message": 5})"), here), sa::RunError);
}

TEST_F(Selection, TheChoiceReportsEveryBlockAndLogsNothing) {
    // The second and fourth keys differ by a trailing blank only. Both match, which shows that a
    // later match is left alone once a block has been taken.
    const json config = with_app(R"("10.9.9": {"message": "elsewhere"}, "10.1.1": {"icon_position": null, "pause": 1},
        "10.2.2": {"message": "taken"}, "10.1.1 ": {"message": "never built"}, "default": {})");
    // _app gives every target, so the rejected block takes the icon's away from it.
    json rejecting = config;
    rejecting["_app"].erase("icon_position");
    rejecting["10.2.2"]["icon_position"] = {1, 1};
    rejecting["10.1.1 "]["icon_position"] = {1, 1};
    const sa::ProfileChoice c = sa::choose_profile(rejecting, here);
    // _app is not counted: it completes the blocks but is none itself.
    ASSERT_EQ(c.blocks.size(), 5u);
    const std::vector<std::string> keys = {"10.9.9", "10.1.1", "10.2.2", "10.1.1 ", "default"};
    // Matching is noted for every block, while considering stops at the first one that can be
    // taken. So "10.1.1 " matches without being considered, and default is neither.
    const std::vector<bool> matches = {false, true, true, true, false}, considered = {false, true, true, false, false};
    for (std::size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(c.blocks[i].key, keys[i]);
        EXPECT_EQ(c.blocks[i].matches, matches[i]) << keys[i];
        EXPECT_EQ(c.blocks[i].considered, considered[i]) << keys[i];
    }
    EXPECT_EQ(c.blocks[1].rejected,
              "В конфиге для 10.1.1 (или в _app) укажите icon_image или icon_position или icon_position_rel");
    ASSERT_NE(c.chosen_block(), nullptr);
    EXPECT_EQ(c.chosen_block()->key, "10.2.2");
    EXPECT_EQ(c.chosen_block()->profile->status_message, "taken");
    EXPECT_TRUE(c.blocks.back().is_default);
    // The choice only records its rejections; writing them to the log is left to select_profile,
    // as the test above with the rejected match shows.
    EXPECT_TRUE(log.lines().empty());

    // Naming a key replaces the match by network. The original config is used here, in which _app
    // supplies all targets, so 10.9.9 can be taken.
    const sa::ProfileChoice asked = sa::choose_profile(config, here, "10.9.9");
    EXPECT_EQ(asked.chosen_block()->key, "10.9.9") << "the asked-for block, whatever the networks";
    // 10.2.2 matches the networks, but no other block is tried once one is asked for.
    EXPECT_FALSE(asked.blocks[2].considered);
}

TEST_F(Selection, ABlockThatCannotBeTakenEndsTheChoiceAfterTheRejectionsBeforeIt) {
    // The first match is merely incomplete and allows the search to go on. The second has a pause
    // that cannot be converted, and that ends the search.
    const json config = parse(R"({"_app": {"proc_name": "c", "window_title": "C"},
        "10.1.1": {"message": "no targets"}, "10.2.2": {"pause": "soon"}, "default": {}})");
    const sa::ProfileChoice c = sa::choose_profile(config, here);
    // The error is returned in the result here; select_profile throws for the same configuration
    // below.
    EXPECT_EQ(c.fatal, "pause не приводится к целому числу секунд: \"soon\"");
    EXPECT_EQ(c.chosen_block(), nullptr);
    EXPECT_FALSE(c.blocks.back().considered) << "the default is not tried after it";
    EXPECT_THROW(sa::select_profile(config, here), sa::RunError);
    // The earlier rejection is logged even though the call ends in an exception, so the user sees
    // both problems.
    EXPECT_EQ(log.lines(), std::vector<std::string>{
                               "[ERROR] В конфиге для 10.1.1 (или в _app) укажите icon_image или icon_position или "
                               "icon_position_rel"});
}

// Builds one block without any selection; the fixed key 10.1.1 appears in the rejection texts.
struct ProfileBuild : Selection {
    std::optional<sa::Profile> build(const char* block, const char* app) {
        sa::BuiltProfile built = sa::_build_profile(parse(block), parse(app), "10.1.1");
        // Rejections go to the log so that the tests can compare them as the full line, level
        // included.
        if (!built.rejected.empty()) sa::log_error("%s", {built.rejected});
        return built.profile;
    }
};

TEST_F(ProfileBuild, CompletesFromTheSharedBlock) {
    // An empty icon_position is not set and gives way to the one in _app, while status_image and
    // pause of the block win. Process and window come from _app alone, and the message from the
    // block alone, so the remaining texts must not show up in the profile.
    const auto p = build(R"({"icon_position": [], "status_image": "s.png", "pause": "15", "proc_name_linux": "ignored",
                             "window_title": "ignored"})",
                         R"({"proc_name_linux": "", "proc_name": "Chat.exe", "window_title_linux": "Team Chat",
                             "icon_position": [10, 10], "status_image": "app.png", "save_button_position_rel": [0.9, 0.9],
                             "message": "never from _app", "pause": 1, "image_confidence": 0.7})");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->process_name, "Chat.exe");
    EXPECT_EQ(p->window_title, "Team Chat");
    EXPECT_EQ(p->targets[sa::ICON].position.value, (sa::ScreenPoint{10, 10}));
    EXPECT_EQ(p->targets[sa::STATUS_FIELD].image.configured, "s.png");
    EXPECT_EQ(p->targets[sa::SAVE_BUTTON].position_rel.value, (sa::ScreenPoint{0.9, 0.9}));
    // The pixel form was given nowhere and must stay marked as absent beside the fraction form.
    EXPECT_EQ(p->targets[sa::SAVE_BUTTON].position.form, sa::Position::Form::absent);
    EXPECT_EQ(p->status_message, "");
    EXPECT_EQ(p->startup_delay, 15);
    EXPECT_EQ(p->image_confidence, 0.7);
}

TEST_F(ProfileBuild, ConfidenceZeroFallsBack) {
    const char* targets = R"("icon_position": [1, 1], "status_position": [1, 1], "save_button_position": [1, 1])";
    const std::string app = std::string(R"({"proc_name": "c", "window_title": "C", )") + targets;
    // Zero is not set, so the 0.6 of _app is used; without one the next check expects the built-in
    // 0.8.
    EXPECT_EQ(build(R"({"image_confidence": 0})", (app + R"(, "image_confidence": 0.6})").c_str())->image_confidence,
              0.6);
    EXPECT_EQ(build(R"({"image_confidence": 0})", (app + "}").c_str())->image_confidence, 0.8);
    // A confidence that is no number does not stop the build: the profile carries the message,
    // unlike a bad pause, which throws.
    EXPECT_EQ(build(R"({"image_confidence": "abc"})", (app + "}").c_str())->image_confidence_error,
              "image_confidence не является числом: \"abc\"");
    // 60 seconds is the delay when neither block gives a pause.
    EXPECT_EQ(build("{}", (app + "}").c_str())->startup_delay, 60);
}

TEST_F(ProfileBuild, ActingWithoutInputIsAFlagOfTheBlockOrTheSharedOne) {
    // The closing brace is left off so that each case can append a member of its own.
    const std::string app = R"({"proc_name": "c", "window_title": "C", "icon_position": [1, 1],
        "status_position": [1, 1], "save_button_position": [1, 1])";
    EXPECT_FALSE(build("{}", (app + "}").c_str())->act_without_input);
    EXPECT_TRUE(build("{}", (app + R"(, "act_without_input": true})").c_str())->act_without_input);
    // A false in the block overrides the true in _app. For this flag presence decides, and not the
    // rule by which false counts as not set; otherwise one block could not switch it off.
    EXPECT_FALSE(
        build(R"({"act_without_input": false})", (app + R"(, "act_without_input": true})").c_str())->act_without_input);
    try {
        build(R"({"act_without_input": "yes"})", (app + "}").c_str());
        ADD_FAILURE() << "a text taken for the flag";
    } catch (const sa::RunError& e) {
        EXPECT_STREQ(e.what(), "act_without_input должен быть true или false, а не \"yes\"");
    }
}

TEST_F(ProfileBuild, ChecksInOrderAndLogsTheFirstFailure) {
    struct Row {
        const char* block;
        const char* app;
        const char* error;
    };
    // The rows follow the order of the checks: process, window title, then the targets with the
    // icon first. The first row lacks process and targets alike but reports only the process, and
    // the fourth lacks all targets but reports only the icon.
    const std::vector<Row> rows = {
        {"{}", R"({"window_title": "C"})",
         "[ERROR] В _app укажите proc_name_windows и/или proc_name_linux для текущей ОС"},
        {"{}", R"({"proc_name_windows": "c.exe", "window_title": "C"})",
         "[ERROR] В _app укажите proc_name_windows и/или proc_name_linux для текущей ОС"},
        {"{}", R"({"proc_name": "c", "window_title_linux": ""})",
         "[ERROR] В _app укажите window_title_windows и/или window_title_linux для текущей ОС"},
        {R"({"icon_position": []})", R"({"proc_name": "c", "window_title": "C"})",
         "[ERROR] В конфиге для 10.1.1 (или в _app) укажите icon_image или icon_position или icon_position_rel"},
        {R"({"icon_image": "", "icon_position": null, "status_position": [1, 1]})",
         R"({"proc_name": "c", "window_title": "C"})",
         "[ERROR] В конфиге для 10.1.1 (или в _app) укажите icon_image или icon_position или icon_position_rel"},
        {R"({"icon_position": [1, 1], "status_position": [1, 1]})", R"({"proc_name": "c", "window_title": "C"})",
         "[ERROR] В конфиге для 10.1.1 (или в _app) укажите save_button_image или save_button_position или "
         "save_button_position_rel"},
    };
    for (const auto& row : rows) {
        // A fresh capture for each row, so that its list holds that row's line alone.
        test::LogCapture capture;
        EXPECT_FALSE(build(row.block, row.app)) << row.block << " " << row.app;
        EXPECT_EQ(capture.lines(), std::vector<std::string>{row.error}) << row.block << " " << row.app;
    }
}

TEST_F(ProfileBuild, PresentPositionsPassEvenWhenEmpty) {
    // An empty array is present though not set; it is taken from _app as it is.
    const auto p = build(R"({"icon_position": []})", R"({"proc_name": "c", "window_title": "C", "icon_position": [],
        "status_position_rel": [], "save_button_position": [10, 10]})");
    ASSERT_TRUE(p);
    // The short_array form tells an array that is given but too short from a missing key. Only the
    // missing one fails the target check; what the short one means is decided later, when a click
    // point is needed.
    EXPECT_EQ(p->targets[sa::ICON].position.form, sa::Position::Form::short_array);
}

TEST_F(ProfileBuild, PauseIsConvertedBeforeTheChecks) {
    // An empty _app would be rejected for its missing process name. The exception, and the empty
    // log below, show that the pause is converted first.
    EXPECT_THROW(build(R"({"pause": "4.5"})", "{}"), sa::RunError);
    EXPECT_TRUE(log.lines().empty());
}

}  // namespace

TEST(AccessibleValue, ReadsTheFourMembersAndRefusesOtherShapes) {
    // An empty optional means that the member was not given. This differs from an empty text,
    // which the row with an empty name keeps as a value to look for.
    const struct {
        const char* value;
        std::optional<std::string> name, role, id;
        int index;
        const char* error;  // after "icon_accessible: "; empty when the value serves
    } cases[] = {
        {R"({"role": "button", "name": "Set a status"})", "Set a status", "button", {}, 0, ""},
        {R"({"role": "text", "index": 2})", {}, "text", {}, 2, ""},
        {R"({"id": "save-button", "role": "check box"})", {}, "check box", "save-button", 0, ""},
        {R"({"name": ""})", "", {}, {}, 0, ""},
        {R"("Save")", {}, {}, {}, 0, "должен быть объектом с name, role, id или index, а не \"Save\""},
        {R"([1])", {}, {}, {}, 0, "должен быть объектом с name, role, id или index, а не [1]"},
        {R"({"index": 1})", {}, {}, {}, 0, "укажите хотя бы одно из name, role, id"},
        {R"({"name": 5})", {}, {}, {}, 0, "name должен быть строкой, а не 5"},
        {R"({"id": null, "name": "x"})", {}, {}, {}, 0, "id должен быть строкой, а не null"},
        {R"({"role": "knob"})",
         {},
         {},
         {},
         0,
         "role должен быть одним из: button, text, label, image, link, menu item, tab, check box, list item; а не "
         "\"knob\""},
        {R"({"name": "x", "index": -1})", {}, {}, {}, 0, "index должен быть целым числом от 0 до 100000, а не -1"},
        {R"({"name": "x", "index": 1.5})", {}, {}, {}, 0, "index должен быть целым числом от 0 до 100000, а не 1.5"},
        {R"({"name": "x", "nmae": "y"})", {}, {}, {}, 0, "неизвестный ключ \"nmae\" (известны name, role, id, index)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const sa::AccessibleValue v = sa::to_accessible_value(json::parse(c.value), "icon_accessible");
        // Wrong values count as set too: the user did give something, and the error travels with
        // it instead of being thrown.
        EXPECT_TRUE(v.set);
        // The configured text is the quoted original, kept for valid and wrong values alike.
        EXPECT_EQ(v.configured, sa::quote(json::parse(c.value)));
        if (*c.error != '\0') {
            EXPECT_EQ(v.error, std::string("icon_accessible: ") + c.error);
            // For a wrong value the query has no expected content, so it is not compared.
            continue;
        }
        EXPECT_EQ(v.error, "");
        EXPECT_EQ(v.query.name, c.name);
        EXPECT_EQ(v.query.role, c.role);
        EXPECT_EQ(v.query.id, c.id);
        EXPECT_EQ(v.query.index, c.index);
    }
    // Not set, as every other key: absent, null, false, an empty object.
    for (const char* unset : {"null", "false", "{}"})
        EXPECT_FALSE(sa::to_accessible_value(json::parse(unset), "k").set);
}

TEST_F(ProfileBuild, AnAccessibleValueAloneGivesATarget) {
    // Each block contributes one accessible target: the save button comes from the block itself
    // and the icon from _app. No image or position is given for either, so the target check has to
    // accept the accessible form alone.
    const auto p = build(R"({"save_button_accessible": {"name": "Save"}})",
                         R"({"proc_name": "c", "window_title": "C", "icon_accessible": {"role": "button"},
                             "status_position": [1, 1]})");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->targets[sa::ICON].accessible.query.role, "button");
    // The status field is satisfied by its position, and its accessible value must stay unset.
    EXPECT_FALSE(p->targets[sa::STATUS_FIELD].accessible.set);
    EXPECT_EQ(p->targets[sa::SAVE_BUTTON].accessible.query.name, "Save");
}
