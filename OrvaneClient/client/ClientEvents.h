// Payloads of the events that tasks raise on their own threads; the core copies each into a
// notification for its listener.
#pragma once

#include <list>
#include <string>

#include "client/ClientResults.h"
#include "client/ProductInfo.h"
#include "client/ProductPresentationData.h"

namespace OrvaneClient {

using ProductInfoList = std::list<ProductInfo::Ptr>;

struct ProductsLoaded_Result {
    bool failed = false;
    ProductInfoList products;
};

struct ProductInstallProgressStruct {
    ProductPresentationData::Ptr product;
    EInstallStatusCode statusCode = ISC_None;
    float progress = 0.0f;
    uint64_t totalBytes = 0;
};

struct ProductInstallResultStruct {
    ProductPresentationData::Ptr product;
    EInstallResult result = IR_UpToDate;
};

struct ProductStateChangedStruct {
    ProductPresentationData::Ptr product;
};

struct ProductUpdateCheckResultStruct {
    EManifestUpdateCode code = MUC_CheckFailed;
    std::string gameId;
};

}  // namespace OrvaneClient
