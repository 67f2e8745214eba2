/* A stand-in for the messenger in desktop tests: an icon button, a status text field and a save
   button at fixed places in a GTK 3 window. What it received goes to files the test reads:
     <dir>/events    one line per icon or save click ("icon", "save"; "save-2" for a second save)
     <dir>/saved     the field's text at the last save, byte for byte
     <dir>/geometry  "<name> x y width height" of each control, relative to the main window's
                     inside wherever the control's own window is, then the main window's inside
                     on the screen ("window"), the editor's ("editor", with --editor-window), "ready"
     <dir>/input     one line per key or pointer button pressed in its windows ("key", "button")
   Its controls have accessible names, as a messenger's have: "Set a status" (the icon), "Status"
   (the field), "Save" with the accessible id "save-button".
   Usage: standin_messenger [options] <dir> <window title> [initial text]
            --max-length N     the field keeps at most N characters
            --dark             a dark theme, so pictures of the controls differ
            --size WxH         a window of that size, the controls placed elsewhere in it
            --at X,Y           the window placed there on the screen
            --scrolled         the field inside a short scrolled area, below its view: out of the
                               window altogether (GTK still calls it showing)
            --scrolled-partly  the same, with 8 px of the field in view and the save button just
                               under the area, where the centre of the field's extents falls
            --editor-window    the save button in a second window, "Status editor", that opens
                               under the main one, the button's centre covered by the main window
            --exit-after-icon  ends right after the icon's click ("icon" written first)
            --two-saves        a second button named "Save" (id "save-button-2") beside the first
            --nfc              the field keeps its text composed (NFC) after every change
            --no-focus         the field never takes the keyboard focus
          standin_messenger --notes <dir> <title> [text]   another program's notes: a large text
                               view under the windows opened after it, at the screen's corner;
                               writes its text to <dir>/text at every change, <dir>/input and
                               <dir>/geometry ("window", "ready") as above
          standin_messenger --shot <file.png> [x y width height]   a screenshot of the screen
          standin_messenger --editor-dialog <dir> <title> [initial text]   a messenger whose status
                               editor is a dialog: the window holds only the icon, named by the
                               status text as messengers show it; the icon opens "Set status" with
                               the field ("Status"), the save button ("Save", id "save-button")
                               and a Cancel button ("Cancel"); saving writes <dir>/saved and "save"
                               to <dir>/events and closes it, Cancel writes "cancel" and closes it,
                               Escape writes "escape" and closes it. <dir>/geometry: "icon" inside
                               the window, "window" on the screen, "ready"; <dir>/dialog, at each
                               opening: "field", "save" on the screen, "ready". Options before
                               <dir>: --dark and --size WxH as above (the icon stays in the
                               middle), --ignore-escape (Escape is written, the dialog stays) */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char* dir;
static GtkWidget* window;
static GtkWidget* editor;
static GtkWidget* entry;
static GtkWidget* icon;
static GtkWidget* save;
static GtkWidget* save_2;
static int exit_after_icon;

/* Dark colours of its own over the dark variant, so that pictures of every window differ. */
static void use_dark_theme(void) {
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, NULL);
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(
        css, "window { background-color: #1e2430; } entry { background-color: #303a4c; color: #f0f0f0; }", -1, NULL);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

static void write_file(const char* name, const char* mode, const char* bytes, size_t size) {
    char path[4096];
    snprintf(path, sizeof path, "%s/%s", dir, name);
    FILE* f = fopen(path, mode);
    if (!f) return;
    fwrite(bytes, 1, size, f);
    fclose(f);
}

static void event_line(const char* what) {
    char line[64];
    snprintf(line, sizeof line, "%s\n", what);
    write_file("events", "a", line, strlen(line));
}

static void on_icon(GtkButton* b, gpointer d) {
    (void)b;
    (void)d;
    event_line("icon");
    /* A messenger that crashed, or was closed, just as its status panel was asked for. */
    if (exit_after_icon) gtk_main_quit();
}

static void on_save(GtkButton* b, gpointer d) {
    (void)b;
    const char* text = gtk_entry_get_text(GTK_ENTRY(entry));
    write_file("saved", "wb", text, strlen(text));
    event_line(d ? (const char*)d : "save");
}

/* Some toolkits keep a field's text composed; done after the change, as GTK's buffer is still
   handing the change out while "changed" runs. */
static gboolean compose_text(gpointer d) {
    (void)d;
    const char* text = gtk_entry_get_text(GTK_ENTRY(entry));
    char* composed = g_utf8_normalize(text, -1, G_NORMALIZE_NFC);
    if (composed && strcmp(composed, text) != 0) gtk_entry_set_text(GTK_ENTRY(entry), composed);
    g_free(composed);
    return G_SOURCE_REMOVE;
}

static void on_changed(GtkEditable* e, gpointer d) {
    (void)e;
    (void)d;
    g_idle_add(compose_text, NULL);
}

/* Every event passes here before GTK sees it: what the user, or the program, pressed. */
static void record_input(GdkEvent* e, gpointer d) {
    (void)d;
    if (e->type == GDK_KEY_PRESS) write_file("input", "a", "key\n", 4);
    if (e->type == GDK_BUTTON_PRESS) write_file("input", "a", "button\n", 7);
    gtk_main_do_event(e);
}

/* A busy, many-coloured picture, so that an image of it is found in one place only. */
static gboolean draw_icon(GtkWidget* w, cairo_t* cr, gpointer d) {
    (void)d;
    const int size = gtk_widget_get_allocated_width(w);
    cairo_set_source_rgb(cr, 0.95, 0.85, 0.1);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0.1, 0.3, 0.8);
    cairo_arc(cr, size * 0.35, size * 0.4, size * 0.25, 0, 6.2832);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0.85, 0.1, 0.2);
    cairo_rectangle(cr, size * 0.5, size * 0.55, size * 0.4, size * 0.3);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0.1, 0.6, 0.2);
    cairo_set_line_width(cr, 3);
    cairo_move_to(cr, 2, size - 4);
    cairo_line_to(cr, size - 2, 6);
    cairo_stroke(cr);
    return FALSE;
}

/* Through the screen, so that a control in another window, or scrolled, is placed right too. */
static void put_geometry(GString* out, const char* name, GtkWidget* w) {
    GtkWidget* top = gtk_widget_get_toplevel(w);
    int x = 0, y = 0, tx = 0, ty = 0, mx = 0, my = 0;
    gtk_widget_translate_coordinates(w, top, 0, 0, &x, &y);
    gdk_window_get_origin(gtk_widget_get_window(top), &tx, &ty);
    gdk_window_get_origin(gtk_widget_get_window(window), &mx, &my);
    GtkAllocation a;
    gtk_widget_get_allocation(w, &a);
    g_string_append_printf(out, "%s %d %d %d %d\n", name, x + tx - mx, y + ty - my, a.width, a.height);
}

static void put_window(GString* out, const char* name, GtkWidget* w) {
    /* Where the window's inside really is on the screen, whatever a window manager reports. */
    int x = 0, y = 0;
    gdk_window_get_origin(gtk_widget_get_window(w), &x, &y);
    g_string_append_printf(out, "%s %d %d %d %d\n", name, x, y, gtk_widget_get_allocated_width(w),
                           gtk_widget_get_allocated_height(w));
}

static gboolean report_geometry(gpointer d) {
    (void)d;
    GString* out = g_string_new(NULL);
    if (icon) {
        put_geometry(out, "icon", icon);
        put_geometry(out, "field", entry);
        put_geometry(out, "save", save);
    }
    if (save_2) put_geometry(out, "save2", save_2);
    put_window(out, "window", window);
    if (editor) put_window(out, "editor", editor);
    g_string_append(out, "ready\n");
    write_file("geometry", "w", out->str, out->len);
    g_string_free(out, TRUE);
    return G_SOURCE_REMOVE;
}

static void write_notes(GtkTextBuffer* buffer, gpointer d) {
    (void)d;
    GtkTextIter start, end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    char* text = gtk_text_buffer_get_text(buffer, &start, &end, TRUE);
    write_file("text", "wb", text, strlen(text));
    g_free(text);
}

/* The user's own window, under the messenger: what a click or a key that misses lands in. */
static int notes(int argc, char** argv) {
    dir = argv[2];
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), argv[3]);
    gtk_window_set_default_size(GTK_WINDOW(window), 1200, 720);
    gtk_window_move(GTK_WINDOW(window), 0, 0);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    GtkWidget* view = gtk_text_view_new();
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
    gtk_text_buffer_set_text(buffer, argc > 4 ? argv[4] : "Заметки пользователя", -1);
    write_notes(buffer, NULL);
    g_signal_connect(buffer, "changed", G_CALLBACK(write_notes), NULL);
    gtk_container_add(GTK_CONTAINER(window), view);
    gdk_event_handler_set(record_input, NULL, NULL);
    gtk_widget_show_all(window);
    g_timeout_add(500, report_geometry, NULL);
    gtk_main();
    return 0;
}

static int screenshot(int argc, char** argv) {
    GdkWindow* root = gdk_get_default_root_window();
    int x = 0, y = 0, w = gdk_window_get_width(root), h = gdk_window_get_height(root);
    if (argc >= 7) {
        x = atoi(argv[3]);
        y = atoi(argv[4]);
        w = atoi(argv[5]);
        h = atoi(argv[6]);
    }
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, x, y, w, h);
    GError* error = NULL;
    if (!shot || !gdk_pixbuf_save(shot, argv[2], "png", &error, NULL)) {
        fprintf(stderr, "screenshot failed: %s\n", error ? error->message : "no image");
        return 1;
    }
    g_object_unref(shot);
    return 0;
}

/* --editor-dialog: the status editor in a dialog of its own, as many messengers have it. */
static GtkWidget* dialog;
static GtkWidget* dialog_entry;
static char* status_text;
static int ignore_escape;

static void put_on_screen(GString* out, const char* name, GtkWidget* w) {
    int x = 0, y = 0, tx = 0, ty = 0;
    gtk_widget_translate_coordinates(w, gtk_widget_get_toplevel(w), 0, 0, &x, &y);
    gdk_window_get_origin(gtk_widget_get_window(gtk_widget_get_toplevel(w)), &tx, &ty);
    GtkAllocation a;
    gtk_widget_get_allocation(w, &a);
    g_string_append_printf(out, "%s %d %d %d %d\n", name, x + tx, y + ty, a.width, a.height);
}

static gboolean report_dialog(gpointer d) {
    (void)d;
    if (!dialog) return G_SOURCE_REMOVE;
    GString* out = g_string_new(NULL);
    put_on_screen(out, "field", dialog_entry);
    put_on_screen(out, "save", save);
    g_string_append(out, "ready\n");
    write_file("dialog", "w", out->str, out->len);
    g_string_free(out, TRUE);
    return G_SOURCE_REMOVE;
}

static void on_dialog_save(GtkButton* b, gpointer d) {
    (void)b;
    (void)d;
    const char* text = gtk_entry_get_text(GTK_ENTRY(dialog_entry));
    write_file("saved", "wb", text, strlen(text));
    event_line("save");
    g_free(status_text);
    status_text = g_strdup(text);
    atk_object_set_name(gtk_widget_get_accessible(icon), status_text);
    gtk_widget_destroy(dialog);
}

static void on_dialog_cancel(GtkButton* b, gpointer d) {
    (void)b;
    (void)d;
    event_line("cancel");
    gtk_widget_destroy(dialog);
}

/* However it closes: saved, cancelled, Escape, or by the window manager. */
static void on_dialog_destroy(GtkWidget* w, gpointer d) {
    (void)w;
    (void)d;
    write_file("dialog", "w", "", 0);
    dialog = NULL;
}

/* Before GtkDialog's own binding, which would close it on Escape unrecorded. */
static gboolean on_dialog_key(GtkWidget* w, GdkEventKey* e, gpointer d) {
    (void)w;
    (void)d;
    if (e->keyval != GDK_KEY_Escape) return FALSE;
    event_line("escape");
    if (!ignore_escape) gtk_widget_destroy(dialog);
    return TRUE;
}

static void on_dialog_icon(GtkButton* b, gpointer d) {
    (void)b;
    (void)d;
    event_line("icon");
    if (dialog) return;
    dialog = gtk_dialog_new();
    gtk_window_set_title(GTK_WINDOW(dialog), "Set status");
    gtk_window_set_transient_for(GTK_WINDOW(dialog), GTK_WINDOW(window));
    gtk_window_set_default_size(GTK_WINDOW(dialog), 360, 160);
    g_signal_connect(dialog, "destroy", G_CALLBACK(on_dialog_destroy), NULL);
    g_signal_connect(dialog, "key-press-event", G_CALLBACK(on_dialog_key), NULL);
    GtkWidget* box = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
    dialog_entry = gtk_entry_new();
    atk_object_set_name(gtk_widget_get_accessible(dialog_entry), "Status");
    gtk_entry_set_text(GTK_ENTRY(dialog_entry), status_text);
    gtk_box_pack_start(GTK_BOX(box), dialog_entry, FALSE, FALSE, 12);
    save = gtk_button_new_with_label("Сохранить");
    atk_object_set_name(gtk_widget_get_accessible(save), "Save");
    atk_object_set_accessible_id(gtk_widget_get_accessible(save), "save-button");
    g_signal_connect(save, "clicked", G_CALLBACK(on_dialog_save), NULL);
    gtk_box_pack_start(GTK_BOX(box), save, FALSE, FALSE, 12);
    GtkWidget* cancel = gtk_button_new_with_label("Отмена");
    atk_object_set_name(gtk_widget_get_accessible(cancel), "Cancel");
    g_signal_connect(cancel, "clicked", G_CALLBACK(on_dialog_cancel), NULL);
    gtk_box_pack_start(GTK_BOX(box), cancel, FALSE, FALSE, 12);
    gtk_widget_show_all(dialog);
    g_timeout_add(500, report_dialog, NULL);
}

static gboolean report_icon(gpointer d) {
    (void)d;
    GString* out = g_string_new(NULL);
    put_geometry(out, "icon", icon);
    int x = 0, y = 0;
    gdk_window_get_origin(gtk_widget_get_window(window), &x, &y);
    g_string_append_printf(out, "window %d %d %d %d\nready\n", x, y, gtk_widget_get_allocated_width(window),
                           gtk_widget_get_allocated_height(window));
    write_file("geometry", "w", out->str, out->len);
    g_string_free(out, TRUE);
    return G_SOURCE_REMOVE;
}

static int editor_dialog(int argc, char** argv) {
    gtk_init(&argc, &argv);
    int width = 480, height = 300, n = 2;
    for (int i = 2; i < argc; ++i) {
        if (strcmp(argv[i], "--dark") == 0) {
            use_dark_theme();
        } else if (strcmp(argv[i], "--size") == 0 && i + 1 < argc) {
            if (sscanf(argv[++i], "%dx%d", &width, &height) != 2 || width < 120 || height < 120) {
                fprintf(stderr, "--size WxH: at least 120x120\n");
                return 2;
            }
        } else if (strcmp(argv[i], "--ignore-escape") == 0) {
            ignore_escape = 1;
        } else {
            argv[n++] = argv[i];
        }
    }
    argc = n;
    if (argc < 4) {
        fprintf(stderr, "usage: %s --editor-dialog [options] <dir> <title> [initial text]\n", argv[0]);
        return 2;
    }
    dir = argv[2];
    status_text = g_strdup(argc > 4 ? argv[4] : "Старый статус");
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), argv[3]);
    gtk_window_set_default_size(GTK_WINDOW(window), width, height);
    gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    GtkWidget* fixed = gtk_fixed_new();
    gtk_container_add(GTK_CONTAINER(window), fixed);
    icon = gtk_button_new();
    GtkWidget* picture = gtk_drawing_area_new();
    gtk_widget_set_size_request(picture, 40, 40);
    g_signal_connect(picture, "draw", G_CALLBACK(draw_icon), NULL);
    gtk_container_add(GTK_CONTAINER(icon), picture);
    g_signal_connect(icon, "clicked", G_CALLBACK(on_dialog_icon), NULL);
    atk_object_set_name(gtk_widget_get_accessible(icon), status_text);
    /* Another size moves the icon: it stays in the middle of the window. */
    gtk_fixed_put(GTK_FIXED(fixed), icon, 24 + (width > 480 ? (width - 480) / 2 : 0),
                  24 + (height > 300 ? (height - 300) / 2 : 0));
    gdk_event_handler_set(record_input, NULL, NULL);
    gtk_widget_show_all(window);
    g_timeout_add(500, report_icon, NULL);
    gtk_main();
    return 0;
}

int main(int argc, char** argv) {
    if (argc >= 2 && strcmp(argv[1], "--editor-dialog") == 0) return editor_dialog(argc, argv);
    if (argc >= 3 && strcmp(argv[1], "--shot") == 0) {
        gtk_init(&argc, &argv);
        return screenshot(argc, argv);
    }
    if (argc >= 4 && strcmp(argv[1], "--notes") == 0) {
        gtk_init(&argc, &argv);
        return notes(argc, argv);
    }
    gtk_init(&argc, &argv);
    int max_length = 0, dark = 0, width = 480, height = 300, at_x = -1, at_y = -1;
    int scrolled = 0, partly = 0, editor_window = 0, two_saves = 0, nfc = 0, no_focus = 0;
    int n = 1;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--max-length") == 0 && i + 1 < argc) {
            max_length = atoi(argv[++i]);
        } else if (strcmp(argv[i], "--dark") == 0) {
            dark = 1;
        } else if (strcmp(argv[i], "--size") == 0 && i + 1 < argc) {
            if (sscanf(argv[++i], "%dx%d", &width, &height) != 2 || width < 200 || height < 260) {
                fprintf(stderr, "--size WxH: at least 200x260\n");
                return 2;
            }
        } else if (strcmp(argv[i], "--at") == 0 && i + 1 < argc) {
            if (sscanf(argv[++i], "%d,%d", &at_x, &at_y) != 2) {
                fprintf(stderr, "--at X,Y\n");
                return 2;
            }
        } else if (strcmp(argv[i], "--scrolled") == 0) {
            scrolled = 1;
        } else if (strcmp(argv[i], "--scrolled-partly") == 0) {
            scrolled = partly = 1;
        } else if (strcmp(argv[i], "--editor-window") == 0) {
            editor_window = 1;
        } else if (strcmp(argv[i], "--exit-after-icon") == 0) {
            exit_after_icon = 1;
        } else if (strcmp(argv[i], "--two-saves") == 0) {
            two_saves = 1;
        } else if (strcmp(argv[i], "--nfc") == 0) {
            nfc = 1;
        } else if (strcmp(argv[i], "--no-focus") == 0) {
            no_focus = 1;
        } else {
            argv[n++] = argv[i];
        }
    }
    argc = n;
    if (argc < 3) {
        fprintf(stderr, "usage: %s [options] <dir> <title> [initial text]\n", argv[0]);
        return 2;
    }
    dir = argv[1];
    if (dark) use_dark_theme();
    /* Another size moves the controls: they stay in the middle of the window. */
    const int dx = width > 480 ? (width - 480) / 2 : 0, dy = height > 300 ? (height - 300) / 2 : 0;
    /* The editor is placed against the main window, so the main window's place must be known. */
    if (editor_window && at_x < 0) at_x = 200, at_y = 150;

    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), argv[2]);
    gtk_window_set_default_size(GTK_WINDOW(window), width, height);
    gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
    if (at_x >= 0) gtk_window_move(GTK_WINDOW(window), at_x, at_y);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);

    GtkWidget* fixed = gtk_fixed_new();
    gtk_container_add(GTK_CONTAINER(window), fixed);

    icon = gtk_button_new();
    GtkWidget* picture = gtk_drawing_area_new();
    gtk_widget_set_size_request(picture, 40, 40);
    g_signal_connect(picture, "draw", G_CALLBACK(draw_icon), NULL);
    gtk_container_add(GTK_CONTAINER(icon), picture);
    g_signal_connect(icon, "clicked", G_CALLBACK(on_icon), NULL);
    atk_object_set_name(gtk_widget_get_accessible(icon), "Set a status");
    gtk_fixed_put(GTK_FIXED(fixed), icon, 24 + dx, 24 + dy);

    const int field_width = width >= 480 ? 360 : width - 48;
    entry = gtk_entry_new();
    gtk_widget_set_size_request(entry, field_width, -1);
    if (max_length > 0) gtk_entry_set_max_length(GTK_ENTRY(entry), max_length);
    if (no_focus) gtk_widget_set_can_focus(entry, FALSE);
    if (nfc) g_signal_connect(entry, "changed", G_CALLBACK(on_changed), NULL);
    atk_object_set_name(gtk_widget_get_accessible(entry), "Status");
    gtk_entry_set_text(GTK_ENTRY(entry), argc > 3 ? argv[3] : "Старый статус");
    /* A 40 px high view of a taller area: the field lies below the view, out of the window
       altogether (300 px down), or with its top 8 px in view. */
    const int view_height = 40;
    if (scrolled) {
        GtkWidget* area = gtk_scrolled_window_new(NULL, NULL);
        gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(area), GTK_POLICY_NEVER, GTK_POLICY_EXTERNAL);
        gtk_widget_set_size_request(area, field_width, view_height);
        /* A scrollable of its own, as a chat's lists are, not a GtkViewport: GTK's accessibility
           checks only a viewport's view, so the field stays showing wherever it is. */
        GtkWidget* content = gtk_layout_new(NULL, NULL);
        gtk_layout_set_size(GTK_LAYOUT(content), field_width, 400);
        gtk_layout_put(GTK_LAYOUT(content), entry, 0, partly ? view_height - 8 : 300);
        gtk_container_add(GTK_CONTAINER(area), content);
        gtk_fixed_put(GTK_FIXED(fixed), area, 24 + dx, 120 + dy);
    } else {
        gtk_fixed_put(GTK_FIXED(fixed), entry, 24 + dx, 120 + dy);
    }

    save = gtk_button_new_with_label("Сохранить");
    atk_object_set_name(gtk_widget_get_accessible(save), "Save");
    atk_object_set_accessible_id(gtk_widget_get_accessible(save), "save-button");
    g_signal_connect(save, "clicked", G_CALLBACK(on_save), NULL);
    if (partly) {
        /* Just under the view, as wide as the field: the centre of the field's extents is on it. */
        gtk_widget_set_size_request(save, field_width, -1);
        gtk_fixed_put(GTK_FIXED(fixed), save, 24 + dx, 120 + dy + view_height + 2);
    } else if (editor_window) {
        editor = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(editor), "Status editor");
        gtk_window_set_default_size(GTK_WINDOW(editor), 300, 260);
        /* Its button's centre (24 px in, about 17 down) falls inside the main window's inside. */
        gtk_window_move(GTK_WINDOW(editor), at_x + 60, at_y + 150);
        GtkWidget* editor_fixed = gtk_fixed_new();
        gtk_container_add(GTK_CONTAINER(editor), editor_fixed);
        gtk_fixed_put(GTK_FIXED(editor_fixed), save, 24, 24);
    } else {
        gtk_fixed_put(GTK_FIXED(fixed), save, 24 + dx, 200 + dy);
    }
    if (two_saves) {
        save_2 = gtk_button_new_with_label("Сохранить как");
        atk_object_set_name(gtk_widget_get_accessible(save_2), "Save");
        atk_object_set_accessible_id(gtk_widget_get_accessible(save_2), "save-button-2");
        g_signal_connect(save_2, "clicked", G_CALLBACK(on_save), "save-2");
        gtk_fixed_put(GTK_FIXED(fixed), save_2, 24 + dx + 160, 200 + dy);
    }

    gdk_event_handler_set(record_input, NULL, NULL);
    /* Mapped first, so that the main window, mapped after it, is stacked above it. */
    if (editor) {
        gtk_widget_show_all(editor);
        gdk_display_sync(gdk_display_get_default());
        g_usleep(200000);
    }
    gtk_widget_show_all(window);
    /* Placed and drawn by then; the test waits for "ready". */
    g_timeout_add(500, report_geometry, NULL);
    gtk_main();
    return 0;
}
