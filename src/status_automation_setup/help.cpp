/*
 * Holds the command-line help as constant text: a general summary and a longer text for each of
 * the eight commands it lists. Each is one string joined from literals, laid out by hand with
 * spaces and ending in a newline, so it can be printed as it stands. Nothing is computed or
 * substituted, so option names, defaults and exit statuses have to be kept in step with the
 * commands by hand. A synopsis stands both in the summary and in the command's own text, so a
 * changed option needs both edited.
 */
#include "status_automation_setup/help.hpp"

namespace sa::setup {

// A const at namespace scope is local to its file unless an earlier declaration says extern, so
// other files can link to these names only if the header above declares them so. Descriptions
// start 18 columns in: for schema that is 2 spaces, 6 letters and 10 spaces. A synopsis too long
// for this, such as that of check, has its description on the next line at the same column.
const char* const usage_text =
    "usage: status_automation_setup COMMAND [OPTIONS]\n"
    "\n"
    "Shows what status_automation would do on this desktop, without typing or saving anything.\n"
    "\n"
    "commands:\n"
    "  check [--config FILE] [--profile KEY] [--picture FILE.png] [--look]\n"
    "                  the profile, the window and the three targets, as text and as a picture;\n"
    "                  it opens the status editor with the icon, as a run would, and closes it\n"
    "  shot [--window TITLE] FILE.png\n"
    "                  the messenger's window as a PNG file, to cut templates from\n"
    "  cut NAME X Y WIDTH HEIGHT\n"
    "                  the window's area at that offset as images/NAME.png, checked at once\n"
    "  tree [--window TITLE] [--process NAME]\n"
    "                  the messenger's accessibility tree, with the value that finds each control\n"
    "  learn [--process NAME] [--window TITLE] [--block KEY] [--seconds N] [--config FILE]\n"
    "                  writes the profile from one status change you make by hand while it watches\n"
    "  autostart on|off|status\n"
    "                  start status_automation from this folder at every log-in, or not\n"
    "  launcher on|off|status [NAME]\n"
    "                  the messenger's menu and autostart entries as your own copies that start it\n"
    "                  with its accessibility tree (Chromium, Electron, GTK 2, Qt on Wayland)\n"
    "  schema          prints config.schema.json\n"
    "\n"
    "'status_automation_setup COMMAND --help' tells more about each; --version prints the version.\n";

// Statuses 1, 2 and 3 stand for the same kinds of failure as in cut_help, so a script can treat
// both commands alike. Option descriptions start at column 22, set by the longest option: 2
// spaces, the 18 characters of --picture FILE.png and 2 more spaces. The long paragraph tells
// users what check does to their desktop, so a change to that sequence or to --look has to be made
// here too.
const char* const check_help =
    "usage: status_automation_setup check [--config FILE] [--profile KEY] [--picture FILE.png] [--look]\n"
    "\n"
    "Reads the configuration as the program does and prints this machine's network prefixes, which\n"
    "block gives the profile and why others do not, the completed profile and where each value\n"
    "comes from, keys the program does not know, whether the messenger runs now, the window the\n"
    "program would find, and for each target where a click would land. An accessible target is\n"
    "looked up in the tree: the element found, by what, its extents and the click point. When the\n"
    "icon resolves and the field or the save button does not show yet (the status editor is a\n"
    "dialog or a panel that the icon opens), check follows the sequence as a run would: it presses\n"
    "the icon (by its action with act_without_input, else a click where the run's checks let one\n"
    "go, the window brought to the front first), waits as a run waits, looks for the field and the\n"
    "save button in what opened, reports and draws all three, then closes the editor without typing\n"
    "or saving: with Escape, sent only while the editor's window has the keyboard, else (or where\n"
    "it stays open) with its own Cancel or Close button; each step is said. When the value fits more\n"
    "than one showing control and gives no index, check says how many, since a run takes the\n"
    "first. A click point off the screen, on no monitor, or in a corner of a monitor or of the\n"
    "screen (where the fail-safe stops a run) does not resolve. What the program would log is\n"
    "quoted on lines of their own, in its own words.\n"
    "\n"
    "  --config FILE       the configuration (default: config.json beside this tool); image\n"
    "                      paths are taken from its folder, as the program takes them from its own\n"
    "  --profile KEY       check that block (a network key, or default) instead of this machine's\n"
    "  --picture FILE.png  where to write the picture (default: setup-check.png here)\n"
    "  --look              only look, as the desktop is now: the icon is not pressed\n"
    "\n"
    "Exit status: 0 all three targets resolve, 3 one does not, 1 no usable configuration,\n"
    "2 another error (the report could not be written, say).\n";

// The corner named here is also the origin of X and Y in cut_help, so an offset read in an image
// editor goes to cut unchanged: a button whose top-left pixel is at 40, 12 in the picture is cut
// with X 40 and Y 12.
const char* const shot_help =
    "usage: status_automation_setup shot [--window TITLE] FILE.png\n"
    "\n"
    "Saves the messenger's window (found by the profile's title, or by TITLE) as a PNG file, for\n"
    "cutting templates in any image editor. Its top-left pixel is the corner that pixel offsets\n"
    "(icon_position, ...) are measured from. A window not wholly on the monitors (or the screen),\n"
    "or minimised, is refused with the part that lies off them (exit status 2).\n";

// The three configuration keys are spelled out as plain text, so renaming one means editing this
// string as well. The value by role and index matters for names that are user data: a button named
// by the current status would no longer match once the status changes.
const char* const tree_help =
    "usage: status_automation_setup tree [--window TITLE] [--process NAME]\n"
    "\n"
    "Lists the accessibility tree of the profile's messenger (or of the process NAME): one line per\n"
    "element, indented, with its role (and the toolkit's own), name, id, extents on the screen and\n"
    "actions. The windows whose title holds the profile's title (or TITLE) come first. For each\n"
    "control a target can use, the line ends with the value for icon_accessible, status_accessible\n"
    "or save_button_accessible that finds exactly it; a name that another element of the same role\n"
    "has too is said so. A name that looks like user data (the text a field holds, such as a button\n"
    "named by the current status, or the profile's message) is marked, and the value by role and\n"
    "index is offered instead. A branch the listing left out (too deep, too large, out of time) is said\n"
    "at the end, with where and why. When the messenger shows no tree, it says what helps for its\n"
    "toolkit. Names are shown with control characters escaped. Nothing is clicked or typed.\n"
    "\n"
    "Exit status: 0 listed, 2 the tree cannot be listed or the listing could not be written.\n";

// NAME decides both the file and the key, and the three target names lead to the same images that
// learn_help lists, so a later cut or learn concerns the same files. Status 3 is about the search
// made right after cutting, which is why it is kept apart from the general error 2.
const char* const cut_help =
    "usage: status_automation_setup cut NAME X Y WIDTH HEIGHT\n"
    "\n"
    "Saves the window's area at offset X, Y (from the corner pixel offsets are measured from) as\n"
    "images/NAME.png beside the program, prints the line for config.json, and looks for the new\n"
    "template at once with the profile's confidence. NAME icon, status or save_button gives that\n"
    "target's key. The file records the display's resolution (DPI), so that a run on a screen of\n"
    "another scale looks for it at the right size first.\n"
    "\n"
    "Exit status: 0 found where it was cut, 3 not found there, 1 no usable configuration, 2 another error.\n";

// Each doubled backslash in the registry path prints as one; a single one would begin an escape
// sequence. $XDG_CONFIG_HOME and ~ are ordinary characters in a literal and are shown unexpanded.
// Wrapped lines are indented 8 columns to stay under the descriptions of on, off and status.
const char* const autostart_help =
    "usage: status_automation_setup autostart on|off|status\n"
    "\n"
    "on      starts status_automation from this tool's folder at every log-in of this user: on Linux\n"
    "        $XDG_CONFIG_HOME/autostart/status_automation.desktop (~/.config/autostart without it),\n"
    "        on Windows the value status_automation of HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run\n"
    "off     removes what 'on' wrote for this folder, and nothing else\n"
    "status  says whether it is on and what it starts, warns when that is not in this folder, and\n"
    "        names an entry this tool did not write (edited, hidden, a link, another folder's)\n"
    "\n"
    "No administrator rights are needed. 'on' and 'off' leave any entry but their own alone: after\n"
    "moving the folder, remove the old entry, then run 'on' from the new place.\n";

// The folders stand in lookup order, the user's first. Desktops search in that order too, which is
// why a user's copy with the same id takes the place of the system's entry without editing it. The
// flags and variables for each toolkit are literal text, so a change to what 'on' adds has to be
// repeated here, and a new toolkit in usage_text as well.
const char* const launcher_help =
    "usage: status_automation_setup launcher on|off|status [NAME]\n"
    "\n"
    "Makes the messenger start with its accessibility tree from its menu entry and its own autostart\n"
    "entry, without touching the system's files. The entry is the desktop-file id NAME (chromium for\n"
    "chromium.desktop), else the one whose Exec starts the profile's process, looked up in\n"
    "$XDG_DATA_HOME/applications (~/.local/share/applications), then each $XDG_DATA_DIRS/applications\n"
    "(/usr/local/share, /usr/share); the autostart entry is the one of the same id or program in\n"
    "$XDG_CONFIG_HOME/autostart (~/.config/autostart). The toolkit is told from the program file: its\n"
    "name (chromium, electron), Electron's files beside it, or the libraries it links.\n"
    "\n"
    "on      writes the user's copy ~/.local/share/applications/NAME.desktop, and the autostart entry,\n"
    "        with what the toolkit needs on every Exec line: Chromium and Electron\n"
    "        --force-renderer-accessibility and ACCESSIBILITY_ENABLED=1, GTK 2\n"
    "        GTK_MODULES=gail:atk-bridge, Qt QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 (needed on Wayland);\n"
    "        the variables through env. A user's own entry is kept beside its copy. A program whose\n"
    "        toolkit cannot be told gets nothing (exit status 2); GTK 3 and 4 programs need nothing.\n"
    "off     removes the copies this tool wrote and nobody changed since, putting a user's own\n"
    "        entry back; an edited copy is left alone\n"
    "status  the system's entry, the user's copy and the autostart entry, and whose each is\n"
    "\n"
    "Files are written beside and renamed, never through a symbolic link. On Windows there is nothing to\n"
    "do: programs there show their trees as they are started.\n";

// There are no options to explain, so one literal holds it all, with \n\n making the blank line
// after the synopsis.
const char* const schema_help =
    "usage: status_automation_setup schema\n\nPrints config.schema.json, the JSON Schema of config.json.\n";

// The kept .bak file, the untouched other blocks and the refusal of a symbolic link describe what
// read_for_change and write_block do, so changes there can make this text wrong. The second
// synopsis line is indented 37 columns to sit under the first option: 7 for "usage: ", 23 for the
// program name and 7 for learn with a space on either side.
const char* const learn_help =
    "usage: status_automation_setup learn [--process NAME] [--window TITLE] [--block KEY] [--seconds N]\n"
    "                                     [--config FILE]\n"
    "\n"
    "Watches the pointer's presses (without taking them: each goes where you press) while you set your\n"
    "status in the messenger once by hand: the icon that opens the status editor, the status field (type\n"
    "the text there), the save button. From these three presses it writes the block: each control's\n"
    "accessible value (the least that finds exactly it, never by a name that is the status text), a\n"
    "template cut around it (images/icon.png, images/status.png, images/save_button.png) and the text\n"
    "the field held at the save as the message. Every other block and key stays as it was; the old\n"
    "file is kept as config.json.bak. Then it prints what check says of the block. Presses outside the\n"
    "messenger's windows are ignored, and a control pressed twice in a row counts once.\n"
    "\n"
    "  --process NAME  the messenger's process (default: the profile's, else the program of the first\n"
    "                  window pressed, which is then written to _app with its title)\n"
    "  --window TITLE  a part of its window's title (default: the profile's, else the window's own)\n"
    "  --block KEY     the block to write (a network key, or default; default: default)\n"
    "  --seconds N     how long to watch (default: 120)\n"
    "  --config FILE   the configuration (default: config.json beside this tool)\n"
    "\n"
    "A config.json that is a symbolic link is neither written through nor replaced. On Wayland no\n"
    "program may watch the pointer: use 'tree' there. Exit status: 0 written, 2 nothing written (no\n"
    "three presses in time, no messenger running, a press on no control, a file it will not write).\n";

}  // namespace sa::setup
