#pragma once

#include <string>

namespace sa::platform {

// Puts the UTF-8 text on the system clipboard, replacing what was there. The text stays
// available after the program ends. On failure: false with the call and the system's text.
bool set_clipboard_text(const std::string& text, std::string& error);

// Starts ahead what set_clipboard_text needs (X11's keeper process), so that the paste itself
// costs only the hand-over. Nothing is put on the clipboard; a failure is met again, and
// reported, by set_clipboard_text. Does nothing where nothing is needed (Windows).
void prepare_clipboard();

// Where the text must outlive the program (X11), set_clipboard_text starts the program's own
// executable again as a small keeper process, with this argument as its only one. Nobody types
// it: the program reads no command line otherwise.
inline constexpr const char* clipboard_keeper_argument = "--internal-clipboard-keeper-7f3a";

// True when the command line is exactly that of a keeper: the argument alone after the name.
bool is_clipboard_keeper(int argc, const char* const* argv);

// The keeper's whole life: takes the text that set_clipboard_text hands over, serves it until
// another client takes the clipboard, and returns the exit status. Nothing else of the program
// runs in it. Where no keeper is needed (Windows) it returns 2 at once.
int run_clipboard_keeper();

}  // namespace sa::platform
