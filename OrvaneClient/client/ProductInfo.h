// The client's record of one product on this machine. Shared by reference count between the core's
// product list and the task working on it; only that task changes it.
#pragma once

#include <string>

#include <Poco/SharedPtr.h>

#include "client/EProductState.h"
#include "client/ProductIdentification.h"
#include "client/ProductPresentationData.h"

namespace OrvaneClient {

class ProductInfo {
public:
    using Ptr = Poco::SharedPtr<ProductInfo>;

    ProductInfo() = default;
    explicit ProductInfo(const std::string& gameId);
    virtual ~ProductInfo() = default;

    const std::string& getGameId() const { return m_gameId; }

    const std::string& getLocalPath() const { return m_localPath; }
    // Stored with forward slashes only.
    void setLocalPath(const std::string& path);

    EProductState getProductState() const { return m_productState; }
    // With `log`, a change of state writes one information line; the state is stored in every case.
    void setProductState(EProductState state, bool log);

    uint64_t getTimestamp() const { return m_timestamp; }
    void setTimestamp(uint64_t timestamp) { m_timestamp = timestamp; }
    const tRevisionList& getRevisions() const { return m_revisions; }
    void setRevisions(const tRevisionList& revisions) { m_revisions = revisions; }
    const std::string& getLanguage() const { return m_language; }
    void setLanguage(const std::string& language) { m_language = language; }

    // The identification of the remote definition being installed; null when none.
    const Poco::SharedPtr<ProductIdentification>& getRemoteIdentification() const { return m_remoteIdentification; }
    void setRemoteIdentification(const Poco::SharedPtr<ProductIdentification>& identification)
    {
        m_remoteIdentification = identification;
    }

    // The product's own identification: game identifier, manifest timestamp, revisions, language.
    ProductIdentification getProductIdentification() const;
    ProductPresentationData::Ptr constructProductPresentationData() const;

private:
    std::string m_gameId;
    uint64_t m_timestamp = 0;
    tRevisionList m_revisions;
    std::string m_language;
    std::string m_localPath;
    Poco::SharedPtr<ProductIdentification> m_remoteIdentification;
    EProductState m_productState = PS_None;
};

}  // namespace OrvaneClient
