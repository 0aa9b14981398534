// The identifier of a feedback class: the 64-bit hash of the class's name. Results crossing from a
// worker pool to their owner are dispatched by it (NotificationsManager).
#pragma once

#include <cstdint>
#include <string>

#include "common/Utilities.h"

namespace OrvaneClient {

using GTypeId = uint64_t;

// The identifier of the class named `className`. Callers compute it once per class and keep it.
inline GTypeId MakeGTypeId(const std::string& className) { return Utilities::Hash64bit(className); }

}  // namespace OrvaneClient
