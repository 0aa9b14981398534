#include "client/ProductInfo.h"

#include "common/Logger.h"
#include "common/Utilities.h"

namespace OrvaneClient {

ProductInfo::ProductInfo(const std::string& gameId) : m_gameId(gameId) {}

void ProductInfo::setLocalPath(const std::string& path) { m_localPath = Utilities::NormalizePath(path); }

void ProductInfo::setProductState(EProductState state, bool log)
{
    if (log && state != m_productState) {
        Logger::LogInfo("Product %s state changed from '%s' to '%s'", m_gameId.c_str(), ProductStateName(m_productState),
                        ProductStateName(state));
    }
    m_productState = state;
}

ProductIdentification ProductInfo::getProductIdentification() const
{
    return ProductIdentification(m_gameId, m_timestamp, m_revisions, m_language);
}

ProductPresentationData::Ptr ProductInfo::constructProductPresentationData() const
{
    return new ProductPresentationData(getProductIdentification(), m_productState);
}

}  // namespace OrvaneClient
