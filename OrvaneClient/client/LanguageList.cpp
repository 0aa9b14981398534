/*
 * Adds and finds languages by linear search on their exact code, and strips neutral entries in
 * place.
 */
#include "client/LanguageList.h"

#include <algorithm>

namespace OrvaneClient {

bool LanguageList::add_unique(const LanguageInfo& info)
{
    if (contains(info)) return false;
    push_back(info);
    return true;
}

bool LanguageList::contains(const LanguageInfo& info) const { return std::find(begin(), end(), info) != end(); }

void LanguageList::CreateAvailableLanguagesList(LanguageList& list)
{
    // The remaining languages keep their order, and every neutral entry goes, even repeated ones.
    list.erase(std::remove_if(list.begin(), list.end(), [](const LanguageInfo& info) { return info.isNeutral(); }),
               list.end());
}

}  // namespace OrvaneClient
