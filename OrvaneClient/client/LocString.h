// A text kept in several localizations, keyed by ELocalizationCode. A plain value; one thread uses
// one instance. The current code is process-wide (the shell sets it at start) and safe to read from
// any thread.
#pragma once

#include <map>
#include <string>

#include "client/ELocalizationCode.h"

namespace OrvaneClient {

class LocString {
public:
    using Map = std::map<ELocalizationCode, std::string>;

    static const char* const StringNotLocalized;  // "<not localized>"

    // Every text maps to LC_Neutral: manifests may name any language, we keep one text.
    static ELocalizationCode ParseLocalizationCode(const std::string& text);
    // "Neutral" for every code.
    static std::string LocalizationCodeToString(ELocalizationCode code);
    static void SetLocalizationCode(ELocalizationCode code);
    static ELocalizationCode CurrentLocCode();

    // Replaces an earlier text for the same code.
    void addString(ELocalizationCode code, const std::string& text);
    // The text for the current code, else for LC_Neutral, else StringNotLocalized.
    std::string getText() const;
    bool empty() const { return m_texts.empty(); }

    Map::const_iterator begin() const { return m_texts.begin(); }
    Map::const_iterator end() const { return m_texts.end(); }

    bool operator==(const LocString& other) const { return m_texts == other.m_texts; }
    bool operator!=(const LocString& other) const { return !(*this == other); }

private:
    Map m_texts;
};

}  // namespace OrvaneClient
