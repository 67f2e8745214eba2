// Exec lines given what a toolkit needs: field codes, quoting and what is there already stay as
// they are, and nothing is added twice.
#include <gtest/gtest.h>

#include "platform/linux/desktop_entry.hpp"

namespace {

using sa::platform::EntryMark;
using sa::platform::LaunchNeeds;

// The false marks a variable with a single value: a different value already on the line is
// replaced, so ACCESSIBILITY_ENABLED=0 becomes =1 instead of growing into a list.
const LaunchNeeds chromium = {{{"ACCESSIBILITY_ENABLED", "1", false}}, {"--force-renderer-accessibility"}};
// The true marks a colon-separated list: missing items go after those present, and items found in
// another order count as there, so atk-bridge:gail stays untouched. With no flags here, the words
// after the program don't change.
const LaunchNeeds gtk2 = {{{"GTK_MODULES", "gail:atk-bridge", true}}, {}};

struct ExecCase {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores, as GoogleTest requires.
    const char* name;
    const char* exec;
    LaunchNeeds needs;
    const char* expected;
};

// Each row copies chromium or gtk2 while the table is initialised, so the table must stay below
// both.
const ExecCase EXEC_CASES[] = {
    {"FieldCode", "/usr/bin/chromium %U", chromium,
     "env ACCESSIBILITY_ENABLED=1 /usr/bin/chromium --force-renderer-accessibility %U"},
    {"QuotedProgramAndArguments", R"("/opt/My Chat/chat" --name "a b" %f)", chromium,
     R"(env ACCESSIBILITY_ENABLED=1 "/opt/My Chat/chat" --force-renderer-accessibility --name "a b" %f)"},
    // A quote inside quotes, written as the file must (the string escape, then the quoting).
    {"EscapedQuoteInside", R"(chat --title "say \\"hi\\"" %u)", chromium,
     R"(env ACCESSIBILITY_ENABLED=1 chat --force-renderer-accessibility --title "say \\"hi\\"" %u)"},
    {"EnvThereAlready", "env LANG=C chat %U", chromium,
     "env LANG=C ACCESSIBILITY_ENABLED=1 chat --force-renderer-accessibility %U"},
    {"FlagThereAlready", "env ACCESSIBILITY_ENABLED=1 chat --force-renderer-accessibility %U", chromium,
     "env ACCESSIBILITY_ENABLED=1 chat --force-renderer-accessibility %U"},
    {"VariableTurnedOff", "env ACCESSIBILITY_ENABLED=0 chat", chromium,
     "env ACCESSIBILITY_ENABLED=1 chat --force-renderer-accessibility"},
    {"ListAddedTo", "env GTK_MODULES=canberra-gtk-module hexchat --existing", gtk2,
     "env GTK_MODULES=canberra-gtk-module:gail:atk-bridge hexchat --existing"},
    {"ListHoldingItAll", "env GTK_MODULES=atk-bridge:gail pidgin", gtk2, "env GTK_MODULES=atk-bridge:gail pidgin"},
    // The flag as another program's argument (after the program) is not the program's own word.
    {"WordAfterProgramOnly", "chat --force-renderer-accessibility=no", chromium,
     "env ACCESSIBILITY_ENABLED=1 chat --force-renderer-accessibility --force-renderer-accessibility=no"},
    {"SpacesKept", "  chat\t%U", chromium, "  env ACCESSIBILITY_ENABLED=1 chat --force-renderer-accessibility\t%U"},
};

class ExecRewrite : public testing::TestWithParam<ExecCase> {};

TEST_P(ExecRewrite, AddsOnlyWhatIsMissing) {
    const ExecCase& c = GetParam();
    std::string error;
    const auto once = sa::platform::exec_with_needs(c.exec, c.needs, error);
    ASSERT_TRUE(once) << error;
    EXPECT_EQ(*once, c.expected);
    // The second pass reads the first one's output. In WordAfterProgramOnly the plain flag now
    // stands beside the =no form, and it alone must be enough to stop another being added.
    const auto twice = sa::platform::exec_with_needs(*once, c.needs, error);
    ASSERT_TRUE(twice) << error;
    EXPECT_EQ(*twice, *once) << "given twice";
    // The program is still the one the line started.
    EXPECT_EQ(sa::platform::exec_program(*once), sa::platform::exec_program(c.exec));
}

INSTANTIATE_TEST_SUITE_P(Cases, ExecRewrite, testing::ValuesIn(EXEC_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ExecRewrite, RefusesWhatItCannotRead) {
    // In turn: a quote never closed, env with an assignment but no program after it, env with an
    // option of its own, and an empty line.
    for (const char* exec : {"chat \"unclosed", "env LANG=C", "env -u LANG chat", ""}) {
        // Declared inside the loop, so that a message left by one line can't pass for the next
        // one's.
        std::string error;
        EXPECT_FALSE(sa::platform::exec_with_needs(exec, chromium, error)) << exec;
        EXPECT_FALSE(error.empty()) << exec;
    }
}

TEST(ExecWords, UndoesEscapesAndQuotes) {
    std::string error;
    const auto words = sa::platform::exec_words(R"("/opt/a\\$b" c\sd 'e f' %%)", error);
    ASSERT_TRUE(words) << error;
    // Stops the test here on a wrong count, since the indexing below would run past the end.
    ASSERT_EQ(words->size(), 5u);
    EXPECT_EQ((*words)[0].value, "/opt/a$b");
    EXPECT_EQ((*words)[1].value, "c");
    EXPECT_EQ((*words)[2].value, "d");
    EXPECT_EQ((*words)[3].value, "e f");
    EXPECT_EQ((*words)[4].value, "%%");
}

TEST(DesktopEntry, EveryLaunchedGroupGetsItAndTheMarkTellsAnEdit) {
    // The action's Exec has spaces around its equals sign, which must survive, and the last group
    // is neither the main one nor an action, so its Exec must stay as it is.
    const std::string entry =
        "[Desktop Entry]\nName=Chat\nExec=chat %U\nActions=new;\n\n"
        "[Desktop Action new]\nExec = chat --new-window\n\n[X-Other]\nExec=other\n";
    std::string error;
    const auto with = sa::platform::entry_with_needs(entry, chromium, error);
    ASSERT_TRUE(with) << error;
    EXPECT_EQ(*with,
              "[Desktop Entry]\nName=Chat\nExec=env ACCESSIBILITY_ENABLED=1 chat --force-renderer-accessibility %U\n"
              "Actions=new;\n\n[Desktop Action new]\n"
              "Exec = env ACCESSIBILITY_ENABLED=1 chat --force-renderer-accessibility --new-window\n\n"
              "[X-Other]\nExec=other\n");
    const std::string marked = sa::platform::marked_entry(*with);
    EXPECT_EQ(sa::platform::entry_mark(entry), EntryMark::none);
    EXPECT_EQ(sa::platform::entry_mark(marked), EntryMark::ours);
    std::string edited = marked;
    // Both names are 9 characters long, so the edit leaves the entry's length as it was and only
    // the changed content can give it away.
    edited.replace(edited.find("Name=Chat"), 9, "Name=Mine");
    EXPECT_EQ(sa::platform::entry_mark(edited), EntryMark::edited);
    // Two groups in the marked entry were given a new Exec; the value returned is the main
    // group's, without --new-window.
    EXPECT_EQ(sa::platform::entry_value(marked, "Exec"),
              "env ACCESSIBILITY_ENABLED=1 chat --force-renderer-accessibility %U");
    // An entry with no Exec line has nothing to rewrite and is refused, not returned unchanged.
    EXPECT_FALSE(sa::platform::entry_with_needs("[Desktop Entry]\nName=x\n", chromium, error));
}

}  // namespace
