// What the user interface knows about one product: a self-contained copy, never a live record.
// Travels inside shared pointers from the core to the listener.
#pragma once

#include <Poco/SharedPtr.h>

#include "client/EProductState.h"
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

    EProductState productState = PS_None;
};

}  // namespace OrvaneClient
