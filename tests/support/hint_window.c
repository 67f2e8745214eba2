/* A GTK 3 window of a kind the hit tests need, in a process of its own:
     hint_window transient <window id> <title>   a dialog transient for another program's window
     hint_window desktop <title>                  a desktop-type window over the whole screen
   It writes nothing; the test finds it by its title. */
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    const int transient = argc == 4 && strcmp(argv[1], "transient") == 0;
    const int desktop = argc == 3 && strcmp(argv[1], "desktop") == 0;
    if (!transient && !desktop) {
        g_printerr("usage: %s transient <window id> <title> | desktop <title>\n", argv[0]);
        return 2;
    }
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), argv[argc - 1]);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    if (desktop) {
        GdkWindow* root = gdk_get_default_root_window();
        gtk_window_set_type_hint(GTK_WINDOW(window), GDK_WINDOW_TYPE_HINT_DESKTOP);
        gtk_window_set_default_size(GTK_WINDOW(window), gdk_window_get_width(root), gdk_window_get_height(root));
        gtk_window_move(GTK_WINDOW(window), 0, 0);
    } else {
        gtk_window_set_type_hint(GTK_WINDOW(window), GDK_WINDOW_TYPE_HINT_DIALOG);
        gtk_window_set_default_size(GTK_WINDOW(window), 240, 120);
    }
    gtk_widget_realize(window);
    if (transient) {
        /* The owner is another process's window: GTK sets WM_TRANSIENT_FOR to it. */
        GdkWindow* owner =
            gdk_x11_window_foreign_new_for_display(gdk_display_get_default(), (Window)strtoul(argv[2], NULL, 0));
        if (owner == NULL) {
            g_printerr("no window %s\n", argv[2]);
            return 1;
        }
        gdk_window_set_transient_for(gtk_widget_get_window(window), owner);
    }
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
