/*
 * Takes its four values by moving them from the by-value arguments and renders them as one line of
 * text.
 */
#include "client/ProductIdentification.h"

namespace OrvaneClient {

ProductIdentification::ProductIdentification(std::string gid_, uint64_t manifestTimestamp_, tRevisionList revisions_,
                                             std::string language_)
    : gid(std::move(gid_)),
      manifestTimestamp(manifestTimestamp_),
      revisions(std::move(revisions_)),
      language(std::move(language_))
{
}

std::string ProductIdentification::getDebugIdentificationString() const
{
    std::string joined;
    for (size_t i = 0; i < revisions.size(); ++i) {
        // The separator goes before every revision but the first: A and B give 'A B', no revisions
        // give ''.
        if (i) joined += ' ';
        joined += revisions[i];
    }
    return "gid '" + gid + "' (language '" + language + "' manifestTimestamp '" + std::to_string(manifestTimestamp) +
           "' revisions '" + joined + "')";
}

}  // namespace OrvaneClient
