// The product index format: one SQLite file listing every product with its identity, state,
// folders, languages, game identifiers (dependencies, localized names) and the language and
// revisions of the installed content ("local") and of a pending installation ("remote").
// Works on the session the storage facade sets before each operation; runs on the facade's
// thread under its lock. Failures return false with one line and leave the index as it was:
// every write, a whole rewrite included, is one transaction.
#pragma once

#include "serialization/IStorageIndexSerializer.h"

namespace OrvaneClient {

class StorageIndexSerializer_Version1 : public IStorageIndexSerializer {
public:
    bool deleteIndex() override;
    bool createIndex() override;
    bool deserializeFromIndex(std::list<Poco::SharedPtr<ProductInfo>>& products) override;
    bool serializeToIndex(const std::list<Poco::SharedPtr<ProductInfo>>& products) override;
    bool serializeSingleProductToIndex(const ProductInfo& product) override;

    // One product's statements, with no transaction and no error handling of its own: throws
    // SQLiteSession::Error.
    void serializeSingleProductToIndexImpl(const ProductInfo& product);

protected:
    // The statements of deleteIndex and createIndex without their transactions; throw.
    void dropTables();
    void createTables();
};

}  // namespace OrvaneClient
