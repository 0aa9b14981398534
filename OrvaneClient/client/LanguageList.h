// The languages a product offers, in the order its depots name them, each once. A plain value.
#pragma once

#include <vector>

#include "client/LanguageInfo.h"

namespace OrvaneClient {

class LanguageList : public std::vector<LanguageInfo> {
public:
    using std::vector<LanguageInfo>::vector;
    LanguageList() = default;

    // Appends only a code not yet in the list; true when it was appended.
    bool add_unique(const LanguageInfo& info);
    bool contains(const LanguageInfo& info) const;

    // Drops the "Neutral" entry (exact text), leaving only the languages a user can choose.
    static void CreateAvailableLanguagesList(LanguageList& list);
};

}  // namespace OrvaneClient
