// The product-level part of a product manifest (folder name, root game, timestamp, support
// commands, offered game identifiers, languages), together with what the creator sets (game
// identifier, revisions, language). Base of the remote definition and of the product record.
// One thread fills it; afterwards it is shared read-only. A failed reading leaves what was read.
#pragma once

#include <string>
#include <vector>

#include <Poco/SharedPtr.h>

#include "client/AvailableGameIDInfo.h"
#include "client/LanguageList.h"
#include "client/ProductIdentification.h"
#include "client/RemoteSupportInfo.h"
#include "client/tRevisionList.h"
#include "serialization/ISerializable.h"

namespace OrvaneClient {

class ProductDefinitionBase : public ISerializable {
public:
    using Ptr = Poco::SharedPtr<ProductDefinitionBase>;

    ProductDefinitionBase() = default;
    ProductDefinitionBase(const std::string& gameId, const tRevisionList& revisions, const std::string& language);

    uint32_t getCurrentVersion() const override { return m_version; }
    // Definitions are only ever read from manifests; writing one does nothing.
    void serialize(Poco::JSON::Object::Ptr& object) override;
    // Reads the "product" object's own members (not its depots). False, with one error line, when a
    // required member is missing, a member has the wrong type, or a support executable is unsafe.
    bool deserializeFromVersion(const Poco::JSON::Object::Ptr& object, uint32_t version) override;

    // The display name of the first standalone game identifier among the revisions, else of the
    // root game, else empty.
    std::string getGameName() const;
    ProductIdentification::Ptr getProductIdentification() const;
    std::string getDebugIdentificationString() const;
    // What made the last reading fail (the text of its error line, if it wrote one); empty after
    // a successful reading.
    const std::string& getReadError() const { return m_readError; }

    const std::string& getGameId() const { return gameId; }
    const std::string& getRootGameID() const { return rootGameID; }
    const std::string& getInstallDirectory() const { return installDirectory; }
    bool getDisableSync() const { return disableSync; }
    uint64_t getTimestamp() const { return timestamp; }
    void setTimestamp(uint64_t value) { timestamp = value; }
    const tRevisionList& getRevisions() const { return revisions; }
    void setRevisions(const tRevisionList& value) { revisions = value; }
    const std::string& getLanguage() const { return language; }
    void setLanguage(const std::string& value) { language = value; }
    const std::vector<RemoteSupportInfo>& getSupportCommands() const { return supportCommands; }
    const std::vector<AvailableGameIDInfo>& getGameIDs() const { return gameIDs; }
    const LanguageList& getLanguages() const { return languages; }

    std::string gameId;  // set by the creator, never read from the manifest
    std::string rootGameID;
    std::string installDirectory;
    bool disableSync = false;
    uint64_t timestamp = 0;
    tRevisionList revisions;  // set by the creator
    std::string language;     // set by the creator
    std::vector<RemoteSupportInfo> supportCommands;
    std::vector<AvailableGameIDInfo> gameIDs;
    LanguageList languages;

protected:
    uint32_t m_version = 0;
    std::string m_readError;
};

}  // namespace OrvaneClient
