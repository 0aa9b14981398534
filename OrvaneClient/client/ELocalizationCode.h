// The localization codes texts can be kept in. Only the neutral code exists today, so every
// language code read from a document maps to it; the values are stored in the product index.
#pragma once

#include <cstdint>

namespace OrvaneClient {

enum ELocalizationCode : int32_t {
    LC_Neutral = 0,
};

}  // namespace OrvaneClient
