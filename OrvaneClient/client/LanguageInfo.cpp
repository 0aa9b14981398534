/*
 * Defines the text that isNeutral compares a language code against.
 */
#include "client/LanguageInfo.h"

namespace OrvaneClient {

const char* const LanguageInfo::NeutralLanguageString = "Neutral";

}  // namespace OrvaneClient
