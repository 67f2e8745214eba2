// The accessibility module's one export: its table of calls.
#include "platform/linux/atspi/atspi_api.h"
#include "platform/linux/atspi/atspi_internal.hpp"

namespace {

const sa_atspi_api API = {SA_ATSPI_API_VERSION, sa_atspi::reach, sa_atspi::elements,
                          sa_atspi::text,       sa_atspi::act,   sa_atspi::set_text};

}  // namespace

extern "C" SA_ATSPI_EXPORT const sa_atspi_api* sa_atspi_api_get(void) { return &API; }
