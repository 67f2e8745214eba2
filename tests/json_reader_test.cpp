/*
 * Exercises the ordered JSON parser: key order, repeated keys, large and deep input, and how
 * failures are reported. Tests hand a string to parse_ordered_json and read the two parts of its
 * result, value and error. When parsing fails, value is null and error holds a reason and a byte
 * position counted from 1.
 */
#include <gtest/gtest.h>

#include "config/json_reader.hpp"

namespace {

std::vector<std::string> keys_of(const sa::json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
}

TEST(JsonReader, KeepsFileOrderAtEveryDepth) {
    const auto parsed = sa::parse_ordered_json(R"({"b": 1, "a": {"z": [1, {"y": 2, "x": 3}], "c": null}, "_app": {}})");
    ASSERT_FALSE(parsed.error);
    // Sorted keys would come out as _app, a, b, so this tells file order from alphabetical order.
    EXPECT_EQ(keys_of(parsed.value), (std::vector<std::string>{"b", "a", "_app"}));
    EXPECT_EQ(keys_of(parsed.value["a"]), (std::vector<std::string>{"z", "c"}));
    EXPECT_EQ(keys_of(parsed.value["a"]["z"][1]), (std::vector<std::string>{"y", "x"}));
    EXPECT_EQ(parsed.value.dump(), R"({"b":1,"a":{"z":[1,{"y":2,"x":3}],"c":null},"_app":{}})");
}

TEST(JsonReader, RepeatedKeyKeepsItsFirstPlaceAndLastValue) {
    const auto parsed = sa::parse_ordered_json(R"({"k": 1, "other": 2, "k": {"v": 3}})");
    ASSERT_FALSE(parsed.error);
    EXPECT_EQ(parsed.value.dump(), R"({"k":{"v":3},"other":2})");
}

TEST(JsonReader, ReadsScalarsAndLargeObjects) {
    // 18446744073709551615 is 2^64 - 1, which neither a signed 64-bit integer nor a double holds
    // exactly.
    EXPECT_EQ(sa::parse_ordered_json(R"(["t", true, -3, 18446744073709551615, 2.5, null])").value.dump(),
              R"(["t",true,-3,18446744073709551615,2.5,null])");
    std::string many = "{";
    // Scanning the earlier keys at each insert would cost about 20 billion comparisons for this
    // object, so quadratic work shows up as a very slow test.
    for (int i = 0; i < 200'000; ++i) many += (i ? ",\"" : "\"") + std::to_string(i) + "\":" + std::to_string(i);
    const auto parsed = sa::parse_ordered_json(many + "}");
    ASSERT_FALSE(parsed.error);
    EXPECT_EQ(parsed.value.size(), 200'000u);
    EXPECT_EQ(parsed.value.find("199999")->get<int>(), 199999);
}

TEST(JsonReader, ReportsWhereAndWhyItStopped) {
    struct Row {
        const char* text;
        std::size_t byte;
    };
    // Input that ends too early is reported one past its end: the 7 bytes of the second row give
    // 8. One byte order mark is skipped, so the second one fails at its first byte, 4.
    for (const Row row : {Row{"", 1}, Row{"{\"a\": 1", 8}, Row{"{\"a\": tru}", 10}, Row{"{} x", 4}, Row{"\"\xff\"", 2},
                          Row{"\xEF\xBB\xBF\xEF\xBB\xBF{}", 4}}) {
        const auto parsed = sa::parse_ordered_json(row.text);
        ASSERT_TRUE(parsed.error) << row.text;
        EXPECT_EQ(parsed.error->byte, row.byte) << row.text;
        EXPECT_NE(parsed.error->reason.find("parse error"), std::string::npos) << parsed.error->reason;
        EXPECT_TRUE(parsed.value.is_null());
    }
}

TEST(JsonReader, NestingBeyondTheLimitIsInvalidWhereItGoesTooDeep) {
    const std::size_t limit = sa::max_json_depth;
    const auto arrays = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    // The expected byte is that of the first bracket too deep. In the mixed case the prefix takes
    // 6 bytes and its object one level, so the last of the 512 brackets is level 513, at byte 6 +
    // 512 = 518.
    const struct {
        const char* name;
        std::string text;
        std::size_t byte;  // 0: read as usual
    } cases[] = {
        {"at the limit", arrays(limit), 0},
        {"one beyond", arrays(limit + 1), limit + 1},
        {"deep and unterminated", std::string(100'000, '['), limit + 1},
        {"objects and arrays mixed", "{\"a\": " + std::string(limit, '[') + "{}" + std::string(limit, ']') + "}",
         6 + limit},
        {"a deep member after others", "{\"x\": 1, \"_app\": " + arrays(200'000) + "}", 17 + limit},
        {"brackets in a text do not count", "[\"" + std::string(100'000, '[') + "\\\"]\"]", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = sa::parse_ordered_json(c.text);
        if (c.byte == 0) {
            // The streamed reason is evaluated only if the check fails, which is when error has a
            // value.
            EXPECT_FALSE(parsed.error) << parsed.error->reason;
            continue;
        }
        ASSERT_TRUE(parsed.error);
        EXPECT_EQ(parsed.error->byte, c.byte);
        EXPECT_EQ(parsed.error->reason, "вложенность массивов и объектов глубже 512 уровней");
        EXPECT_TRUE(parsed.value.is_null());
    }
}

TEST(JsonReader, AHugeOffendingTokenIsCutInTheReason) {
    for (const std::string& text : {"[" + std::string(1'000'000, '7') + "x]", "[\"" + std::string(1'000'000, 'a')}) {
        const auto parsed = sa::parse_ordered_json(text);
        ASSERT_TRUE(parsed.error);
        EXPECT_LE(parsed.error->reason.size(), 310u);
        // rfind from position 0 tests for a prefix: the cut must keep the start of the reason.
        EXPECT_EQ(parsed.error->reason.rfind("[json.exception.", 0), 0u) << parsed.error->reason;
    }
}

}  // namespace
