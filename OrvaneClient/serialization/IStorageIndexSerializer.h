// One format of the product index. The storage facade points every registered index format at
// the session of the operation in progress before each operation (the session is not owned) and
// never runs two operations at once. Every operation returns whether it succeeded and logs its
// own line when it did not.
#pragma once

#include <list>

#include <Poco/SharedPtr.h>

namespace OrvaneClient {

class ProductInfo;
class SQLiteSession;

class IStorageIndexSerializer {
public:
    virtual ~IStorageIndexSerializer() = default;

    void setSession(SQLiteSession* session) { m_session = session; }

    virtual bool deleteIndex() = 0;
    virtual bool createIndex() = 0;
    // Appends one new product per indexed product; products read before a failure stay.
    virtual bool deserializeFromIndex(std::list<Poco::SharedPtr<ProductInfo>>& products) = 0;
    virtual bool serializeToIndex(const std::list<Poco::SharedPtr<ProductInfo>>& products) = 0;
    virtual bool serializeSingleProductToIndex(const ProductInfo& product) = 0;

protected:
    SQLiteSession* m_session = nullptr;
};

}  // namespace OrvaneClient
