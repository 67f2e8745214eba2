#include <gtest/gtest.h>

#include "common/text.hpp"

namespace {

TEST(Text, FillsPlaceholdersInOrder) {
    EXPECT_EQ(sa::fill("PID %s, %s сек", {"12", "60"}), "PID 12, 60 сек");
    EXPECT_EQ(sa::fill("%s and %s", {"one"}), "one and %s");
    EXPECT_EQ(sa::fill("100% sure %s", {"x", "y"}), "100% sure x");
    EXPECT_EQ(sa::fill("%s", {"%s"}), "%s");
}

TEST(Text, LowersLatinAndCyrillicAndKeepsByteLength) {
    EXPECT_EQ(sa::to_lower("App.EXE"), "app.exe");
    EXPECT_EQ(sa::to_lower("МЕССЕНДЖЕР Ёлка ÀÉ×"), "мессенджер ёлка àé×");
    for (const char* text : {"ЯЁЀЏ", "ÀÞ", "MiXeD", "\xff\xc0"}) {
        EXPECT_EQ(sa::to_lower(text).size(), std::string(text).size()) << text;
    }
}

TEST(Text, ReplacesEveryOccurrenceLeftToRight) {
    EXPECT_EQ(sa::replace_all("my.exe.tool.exe", ".exe", ""), "my.tool");
    EXPECT_EQ(sa::replace_all("a.exexe", ".exe", ""), "axe");
    EXPECT_EQ(sa::replace_all("none", ".exe", ""), "none");
}

TEST(Text, TrimsAsciiBlanks) {
    EXPECT_EQ(sa::trim("  192.168.1 \t\n"), "192.168.1");
    EXPECT_EQ(sa::trim(" \t "), "");
}

TEST(Text, ReplacesMalformedUtf8) {
    EXPECT_EQ(sa::to_valid_utf8("ok Привет 😀"), "ok Привет 😀");
    EXPECT_EQ(sa::to_valid_utf8("a\xff" "b"), "a?b");
    EXPECT_EQ(sa::to_valid_utf8("\xc0\xaf"), "??");          // overlong
    EXPECT_EQ(sa::to_valid_utf8("\xed\xa0\x80"), "???");     // surrogate
    EXPECT_EQ(sa::to_valid_utf8("\xd0"), "?");               // cut short
}

}  // namespace

TEST(Text, EscapesControlCharactersAndKeepsTheRest) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"Обед 🍲 \\ \"x\"", "Обед 🍲 \\ \"x\""},
        {"a\nb\r\nc\td", "a\\nb\\r\\nc\\td"},
        {std::string("\0\x01\x1b[31m\x7f", 8), "\\x00\\x01\\x1b[31m\\x7f"},
    };
    for (const auto& c : cases) EXPECT_EQ(sa::escape_controls(c.in), c.out);
}
