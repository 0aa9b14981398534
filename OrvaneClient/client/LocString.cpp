/*
 * Stores texts by localization code and picks one through a process-wide current code, which
 * starts as neutral. The code is atomic, but each instance's map has no lock.
 */
#include "client/LocString.h"

#include <atomic>

namespace OrvaneClient {

namespace {
std::atomic<int32_t> g_currentLocCode{LC_Neutral};
}

const char* const LocString::StringNotLocalized = "<not localized>";

ELocalizationCode LocString::ParseLocalizationCode(const std::string&) { return LC_Neutral; }

std::string LocString::LocalizationCodeToString(ELocalizationCode) { return "Neutral"; }

void LocString::SetLocalizationCode(ELocalizationCode code) { g_currentLocCode.store(code); }

ELocalizationCode LocString::CurrentLocCode() { return static_cast<ELocalizationCode>(g_currentLocCode.load()); }

void LocString::addString(ELocalizationCode code, const std::string& text) { m_texts[code] = text; }

std::string LocString::getText() const
{
    auto found = m_texts.find(CurrentLocCode());
    // A text in some other language is never substituted: without a current or neutral entry the
    // caller gets the placeholder.
    if (found == m_texts.end()) found = m_texts.find(LC_Neutral);
    if (found == m_texts.end()) return StringNotLocalized;
    return found->second;
}

}  // namespace OrvaneClient
