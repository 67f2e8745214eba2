// The tool's help texts, one for the tool and one for each command.
#pragma once

namespace sa::setup {

extern const char* const usage_text;
extern const char* const check_help;
extern const char* const shot_help;
extern const char* const cut_help;
extern const char* const tree_help;
extern const char* const learn_help;
extern const char* const autostart_help;
extern const char* const launcher_help;
extern const char* const schema_help;

}  // namespace sa::setup
