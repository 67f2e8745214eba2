/* The interface of the accessibility module (AT-SPI), loaded on first use with dlopen. Plain C, so
   GLib, D-Bus and libatspi never meet the program, which maps none of them while it waits. */
#ifndef SA_ATSPI_API_H
#define SA_ATSPI_API_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SA_ATSPI_API_VERSION 4
#define SA_ATSPI_MODULE_NAME "status_automation_atspi.so"
#define SA_ATSPI_EXPORT __attribute__((visibility("default")))
#define SA_ATSPI_ENTRY "sa_atspi_api_get"
/* The longest any one call on an application is waited for: one that goes past it marks the
   application as not answering for the rest of the process. */
#define SA_ATSPI_ANSWER_MS 800

/* What a call found. */
enum {
    SA_ATSPI_OK = 0,
    SA_ATSPI_NO_BUS = 1, /* the accessibility bus cannot be reached */
    SA_ATSPI_NO_APP = 2, /* no application of that process in the tree */
    SA_ATSPI_FRAME_ONLY =
        3,               /* the application shows its windows and nothing inside them, or only empty web documents */
    SA_ATSPI_FAILED = 4, /* a call on the tree failed */
    SA_ATSPI_NOT_ANSWERING =
        5 /* the application left a call unanswered for SA_ATSPI_ANSWER_MS: it is not asked again */
};

/* What is at a point (at_point). */
enum { SA_ATSPI_HIT_CONTROL = 0, SA_ATSPI_HIT_OTHER = 1, SA_ATSPI_HIT_UNKNOWN = -1 };

typedef struct sa_atspi_element {
    const char* role;         /* one of the program's role words, or "" */
    const char* toolkit_role; /* AT-SPI's name of the role ("push button") */
    const char* name;
    const char* id; /* the toolkit's accessible id, or "" */
    int has_extents;
    int x, y, width, height; /* on the screen */
    const char* actions;     /* action names, each followed by '\n' */
    int showing;
    int has_text;
    int editable; /* its text can be set through the tree (EditableText) */
    int depth;    /* 0 for a window */
    int handle;   /* for text(); valid while the module stays loaded */
    int focused;  /* in state FOCUSED as it was read */
    int has_window;
    int wx, wy, ww, wh;      /* the extents of the depth-0 window it is in, on the screen */
    const char* window_name; /* that window's name (its title) */
} sa_atspi_element;

/* Each element as it is found, in tree order; the strings live until the callback returns. */
typedef void (*sa_atspi_element_sink)(void* context, const sa_atspi_element* element);
typedef void (*sa_atspi_text_sink)(void* context, const char* text, size_t size);
/* One sentence on what a listing left out (UTF-8), each as it is known. */
typedef void (*sa_atspi_note_sink)(void* context, const char* note);
/* 1 when the window of this title comes first (the caller compares titles in its own way). */
typedef int (*sa_atspi_window_first)(void* context, const char* title);
/* 1 when an element of this name may be the one looked for: only those are asked for the rest. */
typedef int (*sa_atspi_name_wanted)(void* context, const char* name);

typedef struct sa_atspi_api {
    int version; /* SA_ATSPI_API_VERSION */
    /* Checks the bus (with time limits), connects and finds the application of `pid`. One of the
       codes above; when not SA_ATSPI_OK, the reason in err (UTF-8, the program's language). */
    int (*reach)(int pid, char* err, size_t err_size);
    /* The elements of the application's windows in tree order, the windows for which `first`
       answers 1 before the others. showing_only: only elements in state SHOWING; role: null, or a
       role word the list may be restricted to; wanted: the names the list may be restricted to.
       Spends at most limit_ms on the tree in all; what it could not ask by then, and what lies
       deeper or beyond the listing's size, goes to `cut`. A code above, err as for reach. */
    int (*elements)(int pid, sa_atspi_window_first first, const char* role, sa_atspi_name_wanted wanted,
                    int showing_only, int limit_ms, sa_atspi_element_sink sink, sa_atspi_note_sink cut, void* context,
                    char* err, size_t err_size);
    /* The text of the element `handle` now. 0, or -1 with the reason in err. */
    int (*text)(int handle, sa_atspi_text_sink sink, void* context, char* err, size_t err_size);
    /* Carries out the element's default action (a button's "click"). 0, or -1 with the reason. */
    int (*act)(int handle, char* err, size_t err_size);
    /* Replaces the element's whole text with `text` (UTF-8). 0, or -1 with the reason. */
    int (*set_text)(int handle, const char* text, char* err, size_t err_size);
    /* What is at the screen point x, y, asked of the element's window down to the deepest element:
       SA_ATSPI_HIT_CONTROL when the element `handle` is on that path, SA_ATSPI_HIT_OTHER with the
       deepest element's role and name in `other`, SA_ATSPI_HIT_UNKNOWN with the reason in err. */
    int (*at_point)(int handle, int x, int y, char* other, size_t other_size, char* err, size_t err_size);
    /* The element's FOCUSED state now: 1 or 0, or -1 with the reason. */
    int (*focused)(int handle, char* err, size_t err_size);
    /* The text (UTF-8) in Unicode's composed form (NFC). 0, or -1 with the reason. */
    int (*normalize)(const char* text, sa_atspi_text_sink sink, void* context, char* err, size_t err_size);
} sa_atspi_api;

/* The module's one exported symbol. */
const sa_atspi_api* sa_atspi_api_get(void);

#ifdef __cplusplus
}
#endif

#endif
