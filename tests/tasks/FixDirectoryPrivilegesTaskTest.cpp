// The directory task on real product databases: only OfflineUnplayable products become Offline,
// in memory and in the index, each with one state-changed event.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include <Poco/Delegate.h>

#include "serialization/StorageDBSerializer.h"
#include "support/TempDir.h"
#include "tasks/FixDirectoryPrivilegesTask.h"

using namespace OrvaneClient;

namespace {

// Each entry joins the game id and the state name read from the product inside the handler, such
// as "10 Offline". The check therefore also shows that the product already had its new state when
// the event was raised.
struct Changes {
    std::vector<std::string> seen;
    void onChanged(const void*, ProductStateChangedStruct& change)
    {
        seen.push_back(change.product->gid + " " + ProductStateName(change.product->productState));
    }
};

}  // namespace

TEST(FixDirectoryPrivilegesTask, OnlyUnplayableOfflineProductsBecomeOffline)
{
    OrvaneTest::SupportRootScope root;
    StorageDBSerializer::Start();
    ProductInfoList products;
    // With ids counted from 10, the two unplayable products are "10" and "13". They sit at both
    // ends, with two states that must stay as they are between them.
    const std::vector<EProductState> states = {PS_OfflineUnplayable, PS_Installed, PS_UpdatingUnplayable,
                                               PS_OfflineUnplayable};
    for (size_t i = 0; i < states.size(); ++i) {
        ProductInfo::Ptr product(new ProductInfo(std::to_string(10 + i)));
        product->setProductState(states[i], false);
        products.push_back(product);
    }
    // The index has to hold the old states before the task runs, because the final check reads it
    // back to see what the task stored.
    ASSERT_TRUE(StorageDBSerializer::SerializeIndex(products));

    Changes changes;
    FixDirectoryPrivilegesTask::Ptr task(new FixDirectoryPrivilegesTask(products));
    task->stateChangedEvent += Poco::delegate(&changes, &Changes::onChanged);
    task->doWork();

    EXPECT_EQ((std::vector<std::string>{"10 Offline", "13 Offline"}), changes.seen);
    // The states are read into new objects, not taken from the ones the task changed in memory.
    // Keying them by game id makes the comparison independent of the order in the index.
    StorageDBSerializer::ProductList index;
    ASSERT_TRUE(StorageDBSerializer::DeserializeIndex(index));
    std::map<std::string, EProductState> stored;
    for (const auto& product : index) stored[product->getGameId()] = product->getProductState();
    EXPECT_EQ((std::map<std::string, EProductState>{
                  {"10", PS_Offline}, {"11", PS_Installed}, {"12", PS_UpdatingUnplayable}, {"13", PS_Offline}}),
              stored);
    StorageDBSerializer::Shutdown();
}
