// The accessibility module's one export: its table of calls.
#include <glib.h>

#include <cstring>

#include "platform/linux/atspi/atspi_api.h"
#include "platform/linux/atspi/atspi_internal.hpp"

namespace {

// GLib's composition, here so that the program maps none of GLib itself.
int normalize(const char* text, sa_atspi_text_sink sink, void* context, char* err, size_t err_size) {
    gchar* composed = g_utf8_normalize(text, -1, G_NORMALIZE_NFC);
    if (composed == nullptr) {
        sa_atspi::put(err, err_size, "g_utf8_normalize: текст не в UTF-8");
        return -1;
    }
    sink(context, composed, std::strlen(composed));
    g_free(composed);
    return 0;
}

const sa_atspi_api API = {SA_ATSPI_API_VERSION, sa_atspi::reach,    sa_atspi::elements, sa_atspi::text, sa_atspi::act,
                          sa_atspi::set_text,   sa_atspi::at_point, sa_atspi::focused,  normalize};

}  // namespace

extern "C" SA_ATSPI_EXPORT const sa_atspi_api* sa_atspi_api_get(void) { return &API; }
