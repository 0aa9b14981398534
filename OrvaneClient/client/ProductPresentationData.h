// What the user interface knows about one product: a self-contained copy, never a live record.
// Travels inside shared pointers from the core to the listener.
#pragma once

#include <vector>

#include <Poco/SharedPtr.h>

#include "client/AvailableGameIDInfo.h"
#include "client/EProductState.h"
#include "client/LanguageList.h"
#include "client/MiniManifestContents.h"
#include "client/ProductIdentification.h"

namespace OrvaneClient {

class ProductPresentationData : public ProductIdentification {
public:
    using Ptr = Poco::SharedPtr<ProductPresentationData>;

    ProductPresentationData() = default;
    ProductPresentationData(const ProductIdentification& identification, EProductState state)
        : ProductIdentification(identification), productState(state)
    {
    }
    ProductPresentationData(const ProductIdentification& identification, const MiniManifestContents& contents,
                            EProductState state, const LanguageList& languages,
                            const std::vector<AvailableGameIDInfo>& gameIDs)
        : ProductIdentification(identification),
          miniManifestContents(contents),
          productState(state),
          availableLanguages(languages),
          availableGameIDs(gameIDs)
    {
    }

    MiniManifestContents miniManifestContents;
    EProductState productState = PS_None;
    LanguageList availableLanguages;
    std::vector<AvailableGameIDInfo> availableGameIDs;
};

}  // namespace OrvaneClient
