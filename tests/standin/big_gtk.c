/* A GTK 3 window with a large accessibility tree, for the time limits of lookups: a button
   "Early" first, then a grid of <count> labels ("0", "1", ...), all on the screen
   (in a scrolled window GTK would show only those in view). Writes
   <dir>/ready once shown.
   Usage: big_gtk <dir> <window title> <count> */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>

static const char* dir;

static gboolean ready(gpointer d) {
    (void)d;
    char path[4096];
    snprintf(path, sizeof path, "%s/ready", dir);
    FILE* f = fopen(path, "w");
    if (f) {
        fputs("ready\n", f);
        fclose(f);
    }
    return G_SOURCE_REMOVE;
}

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    if (argc < 4) {
        fprintf(stderr, "usage: %s <dir> <title> <count>\n", argv[0]);
        return 2;
    }
    dir = argv[1];
    const int count = atoi(argv[3]);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), argv[2]);
    gtk_window_set_default_size(GTK_WINDOW(window), 480, 300);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
    gtk_container_add(GTK_CONTAINER(window), box);
    GtkWidget* early = gtk_button_new_with_label("Early");
    gtk_box_pack_start(GTK_BOX(box), early, FALSE, FALSE, 0);
    GtkWidget* grid = gtk_grid_new();
    gtk_box_pack_start(GTK_BOX(box), grid, TRUE, TRUE, 0);
    for (int i = 0; i < count; ++i) {
        char text[32];
        snprintf(text, sizeof text, "%d", i);
        gtk_grid_attach(GTK_GRID(grid), gtk_label_new(text), i % 100, i / 100, 1, 1);
    }
    gtk_widget_show_all(window);
    g_timeout_add(300, ready, NULL);
    gtk_main();
    return 0;
}
