/* A GTK 2 program's window (the toolkit of HexChat and Pidgin): a title and one button, for what
 * the tree shows of GTK 2 with and without its accessibility modules.
 *   gtk2_window TITLE */
#include <gtk/gtk.h>

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), argc > 1 ? argv[1] : "Gtk2Chat");
    gtk_window_set_default_size(GTK_WINDOW(window), 320, 160);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    gtk_container_add(GTK_CONTAINER(window), gtk_button_new_with_label("Save"));
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
