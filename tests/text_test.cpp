#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/text.hpp"
#include "platform/text_case.hpp"

namespace {

TEST(Text, FillsPlaceholdersInOrder) {
    EXPECT_EQ(sa::fill("PID %s, %s сек", {"12", "60"}), "PID 12, 60 сек");
    EXPECT_EQ(sa::fill("%s and %s", {"one"}), "one and %s");
    EXPECT_EQ(sa::fill("100% sure %s", {"x", "y"}), "100% sure x");
    EXPECT_EQ(sa::fill("%s", {"%s"}), "%s");
}

// One table for both systems: glibc's C.UTF-8 and Windows' invariant locale answer alike.
TEST(Text, LowersEveryAlphabetByTheSystemsMapping) {
    struct Row {
        const char* name;
        const char* text;
        const char* lower;
    };
    const std::vector<Row> rows = {
        {"ASCII", "App.EXE", "app.exe"},
        {"Latin-1 and Russian", "МЕССЕНДЖЕР Ёлка ÀÉ×", "мессенджер ёлка àé×"},
        {"Cyrillic edges", "ЯЁЀЏ", "яёѐџ"},
        {"Latin-1 edges", "ÀÞ", "àþ"},
        {"mixed case", "MiXeD", "mixed"},
        {"Polish", "ŁÓDŹ ŻÓŁĆ ĘŚŃĄ", "łódź żółć ęśńą"},
        {"German", "ÄÖÜ GRÜẞE", "äöü grüße"},  // capital sharp s, three bytes to two
        {"Russian", "ЩЪЫЬЭЮЯ ЖЁЛТЫЙ", "щъыьэюя жёлтый"},
        {"Ukrainian", "ҐЄІЇ ҐАНОК ЇЖАК", "ґєії ґанок їжак"},
        {"Greek", "ΑΘΗΝΑ ΆΈΉΊΌΎΏ ΪΫ", "αθηνα άέήίόύώ ϊϋ"},
        {"final sigma", "ΟΔΟΣ", "οδοσ"},               // no context in a simple mapping
        {"dotted capital I", "İSTANBUL", "istanbul"},  // two bytes to one
        {"Kelvin sign", "\u212A", "k"},                // three bytes to one
        {"Deseret", "𐐀𐐁", "𐐨𐐩"},                       // four-byte letters
        {"already lower", "łódź ґанок αθηνα", "łódź ґанок αθηνα"},
        {"no case", "中文 😀 1/2", "中文 😀 1/2"},
        // Bytes that are not well-formed UTF-8 pass as they are, and the letters after them are lowered.
        {"stray bytes", "\xff\xc0Ä", "\xff\xc0ä"},
        {"cut short", "Б\xd0", "б\xd0"},
        {"overlong A", "X\xc1\x81Y", "x\xc1\x81y"},
        {"surrogate", "\xed\xa0\x80Ł", "\xed\xa0\x80ł"},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80Z", "\xf4\x90\x80\x80z"},
    };
    for (const auto& row : rows) EXPECT_EQ(sa::platform::to_lower(row.text), row.lower) << row.name;
    EXPECT_EQ(sa::platform::text_case_problem(), "");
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
    EXPECT_EQ(sa::to_valid_utf8("a\xff"
                                "b"),
              "a?b");
    EXPECT_EQ(sa::to_valid_utf8("\xc0\xaf"), "??");       // overlong
    EXPECT_EQ(sa::to_valid_utf8("\xed\xa0\x80"), "???");  // surrogate
    EXPECT_EQ(sa::to_valid_utf8("\xd0"), "?");            // cut short
}

}  // namespace

TEST(Text, EscapesControlCharactersAndKeepsTheRest) {
    const struct {
        const char* name;
        std::string in, out;
    } cases[] = {
        {"plain text", "Обед 🍲 \\ \"x\"", "Обед 🍲 \\ \"x\""},
        {"line ends and tabs", "a\nb\r\nc\td", "a\\nb\\r\\nc\\td"},
        {"other C0 and DEL", std::string("\0\x01\x1b[31m\x7f", 8), "\\x00\\x01\\x1b[31m\\x7f"},
        // Characters that end a line for many readers, or reorder what follows on it.
        {"next line", "a\u0085b", "a\\u0085b"},
        {"C1 edges", "\u0080\u009f\u00a0", "\\u0080\\u009f\u00a0"},
        {"line and paragraph separators", "a\u2028b\u2029c", "a\\u2028b\\u2029c"},
        {"embeddings and overrides", "\u202a\u202b\u202c\u202d\u202e", "\\u202a\\u202b\\u202c\\u202d\\u202e"},
        {"isolates", "\u2066\u2067\u2068\u2069", "\\u2066\\u2067\\u2068\\u2069"},
        {"marks", "\u061c\u200e\u200f", "\\u061c\\u200e\\u200f"},
        {"terminal sequences in C1", "\u009b31m\u009d0;x\u009c", "\\u009b31m\\u009d0;x\\u009c"},
        {"their neighbours pass", "\u2027\u202f\u2065\u206a\u200d\u2010\u061b\u061d",
         "\u2027\u202f\u2065\u206a\u200d\u2010\u061b\u061d"},
        {"an override in a file name", "report\u202Egpj.exe", "report\\u202egpj.exe"},
        // Bytes that are not UTF-8 stay for the log's own replacement: an encoded NEL cut short is no NEL.
        {"not UTF-8", "\xc2 \xff\xe2\x80", "\xc2 \xff\xe2\x80"},
    };
    for (const auto& c : cases) EXPECT_EQ(sa::escape_controls(c.in), c.out) << c.name;
}
