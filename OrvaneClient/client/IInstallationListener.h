// Installation progress and outcomes, heard on the thread that calls ClientCore::serviceCalls().
#pragma once

#include <string>

#include "client/ClientResults.h"
#include "client/EProductState.h"
#include "client/ProductPresentationData.h"

namespace OrvaneClient {

// Receives the outcome of an installation, its progress, product state changes and the results of
// manifest update checks. Install outcomes and progress carry the product's presentation data,
// while state changes and check results name the product by game id alone. An implementer must
// define every callback.
class IInstallationListener {
public:
    virtual void onProductInstallSuccess(ProductPresentationData::Ptr product) = 0;
    virtual void onProductInstallFailed(ProductPresentationData::Ptr product, EInstallResult result) = 0;
    virtual void onProductInstallAborted(ProductPresentationData::Ptr product) = 0;
    virtual void onProductStateChanged(std::string gameId, EProductState state) = 0;
    virtual void handleInstallProgress(ProductPresentationData::Ptr product, EInstallStatusCode status, float progress,
                                       uint64_t totalBytes) = 0;
    virtual void onManifestUpdateCheckResults(EManifestUpdateCode code, std::string gameId) = 0;
};

}  // namespace OrvaneClient
