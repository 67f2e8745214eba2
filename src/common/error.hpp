#pragma once

#include <stdexcept>

namespace sa {

// An error that no stage handles: it ends the run, and the entry reports it
// ("Непредвиденная ошибка: %s") and exits with status 2.
struct RunError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace sa
