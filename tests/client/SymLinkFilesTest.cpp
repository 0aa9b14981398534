/*
 * Checks the two collections of links that SymLinkFiles keeps by path, which treat a repeated path
 * in opposite ways: the installed one holds on to the first record, the remote one takes the
 * latest.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/SymLinkFiles.h"

using namespace OrvaneClient;

TEST(SymLinkFilesTest, InstalledLinksKeepTheFirstRecordUntilRemoved)
{
    SymLinkFiles links;
    const InstalledSymLinkInfo::Ptr first(new InstalledSymLinkInfo("lib/libx.so", "libx.so.1", "file"));
    EXPECT_TRUE(links.addInstalledSymLinkInfo(first));
    // The path alone is the key, so a different target makes no new entry: libx.so.1 stays until
    // the path is removed.
    EXPECT_FALSE(links.addInstalledSymLinkInfo(new InstalledSymLinkInfo("lib/libx.so", "libx.so.2", "file")));
    ASSERT_EQ(links.installed().size(), 1u);
    EXPECT_EQ(links.installed().at("lib/libx.so")->getFullTargetPath(), "libx.so.1");

    EXPECT_TRUE(links.removeInstalledSymLinkInfo("lib/libx.so"));
    EXPECT_FALSE(links.removeInstalledSymLinkInfo("lib/libx.so"));
    EXPECT_TRUE(links.addInstalledSymLinkInfo(new InstalledSymLinkInfo("lib/libx.so", "libx.so.2", "file")));
    EXPECT_EQ(links.installed().at("lib/libx.so")->getFullTargetPath(), "libx.so.2");
    // A null pointer is refused with false.
    EXPECT_FALSE(links.addInstalledSymLinkInfo(InstalledSymLinkInfo::Ptr()));
}

TEST(SymLinkFilesTest, RemoteLinksAreReplacedAndListedInPathOrder)
{
    SymLinkFiles links;
    links.addRemoteSymLinkInfo(new RemoteSymLinkDefinition("b", "t1", "file"));
    links.addRemoteSymLinkInfo(new RemoteSymLinkDefinition("a", "t2", "directory"));
    links.addRemoteSymLinkInfo(new RemoteSymLinkDefinition("b", "t3", "file"));
    // The null pointer must leave no entry behind, or the loop below would dereference it.
    links.addRemoteSymLinkInfo(RemoteSymLinkDefinition::Ptr());

    std::vector<std::string> order;
    for (const auto& entry : links.remote()) order.push_back(entry.first + "->" + entry.second->getTarget());
    EXPECT_EQ(order, (std::vector<std::string>{"a->t2", "b->t3"}));

    links.clear();
    EXPECT_TRUE(links.remote().empty());
}
