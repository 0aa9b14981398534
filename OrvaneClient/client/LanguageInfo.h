// A language code as manifests write it ("en", "de", or "Neutral" for content that does not depend
// on the language). Equality is exact text equality. A plain value.
#pragma once

#include <string>

namespace OrvaneClient {

class LanguageInfo {
public:
    static const char* const NeutralLanguageString;  // "Neutral"

    LanguageInfo() = default;
    LanguageInfo(const std::string& code_) : code(code_) {}

    const std::string& getCode() const { return code; }
    bool isNeutral() const { return code == NeutralLanguageString; }

    bool operator==(const LanguageInfo& other) const { return code == other.code; }
    bool operator!=(const LanguageInfo& other) const { return !(*this == other); }

    std::string code;
};

}  // namespace OrvaneClient
