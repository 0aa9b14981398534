// Decides which depots one installation needs and merges their content into the product
// definition: depots whose game identifiers meet the installation's revisions and whose language
// fits (or is "Neutral"), plus the depots the redistributables repository offers for each
// redistributable the product requires. Later depots win a file path over earlier ones, product
// depots over redistributable depots.
//
// Ownership: shares the definition (whose files, dirs and symlinks it fills) and the abort signal
// with the install task. Threads: runs on the installer thread; only the abort signal may be set
// from elsewhere, and it is read between steps. Failure: every operation returns false or null
// after its log line (and a problem report where an answer arrived but could not be used); the
// lists keep what was filled so far.
#pragma once

#include <string>
#include <vector>

#include <Poco/JSON/Array.h>
#include <Poco/SharedPtr.h>

#include "client/DepotData.h"
#include "client/DepotDefinition.h"
#include "client/ProductIdentification.h"
#include "client/RemoteProductDefinition.h"
#include "client/RemoteRedistInfo.h"
#include "subsystems/AbortSignal.h"

namespace OrvaneClient {

class ProblemReporter;

class DepotSelector {
public:
    using DepotList = std::vector<DepotDefinition::Ptr>;

    // `reporter` receives the problem reports; null means the process-wide reporter.
    DepotSelector(RemoteProductDefinition::Ptr product, AbortSignal::Ptr abortSignal,
                  ProblemReporter* reporter = nullptr);

    // The whole selection: redistributables first, then the matching product depots in manifest
    // order, then the merge. `depots` receives every definition fetched, in that order.
    bool deserializeDepotsSelectively(DepotList& depots);
    // Resolves every redistributable of the product against the repository.
    bool deserializeRedistDepotsSelectively(DepotList& depots);
    // The repository's "depots" array, or null.
    Poco::JSON::Array::Ptr fetchRedistDepots();
    // One depot manifest through its link document, or null.
    DepotDefinition::Ptr fetchDepotDefinition(const std::string& manifestName, bool isRedist);
    // Whether the depot serves one of the identification's revisions in its language.
    bool depotMatches(const ProductIdentification::Ptr& identification, const DepotData& depot) const;
    // Moves every file of a redistributable's depot below the redistributable's target folder.
    void adjustFilePathsForRedist(const RemoteRedistInfo& redist, DepotDefinition::Ptr depot) const;
    // Appends the depots' files, dirs and links to the product, the last depot winning a path.
    bool mergeFilesInDepots(const DepotList& depots);

private:
    ProblemReporter& reporter() const;
    bool aborted() const { return m_abortSignal && m_abortSignal->isAborted(); }
    void reportFailure(const std::string& url, int status, bool isRedist, bool parsing) const;

    RemoteProductDefinition::Ptr m_product;
    AbortSignal::Ptr m_abortSignal;
    ProblemReporter* m_reporter;
};

}  // namespace OrvaneClient
