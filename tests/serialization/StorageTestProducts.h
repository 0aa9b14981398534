// Products with one record of every kind, for the storage tests, and the comparison of what a
// database gives back with what was stored.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/ProductInfo.h"
#include "common/Utilities.h"

namespace OrvaneTest {

// A downloading file of `parts` parts with the given parts marked.
inline OrvaneClient::DownloadingFileInfo::Ptr MakeDownloading(const OrvaneClient::ProductInfo& product,
                                                              const std::string& path, uint16_t parts,
                                                              const std::vector<uint32_t>& marked,
                                                              uint64_t size = 0)
{
    using namespace OrvaneClient;
    // The full path starts with the product's downloads path, so that path must be set before this
    // is called.
    DownloadingFileInfo::Ptr file(new DownloadingFileInfo(FT_GameFile, path, DFS_Downloading,
                                                          product.getDownloadsPath() + "/" + path));
    // A size of 0 means "derive it": 100 parts give 100 times the fixed part size. The count is
    // widened to 64 bits before multiplying, so the product is not computed in 32 bits.
    file->setSize(size ? size : uint64_t(parts) * FileParts::FIXED_PART_SIZE);
    file->setHash("");
    // The number of parts has to be known before parts are marked, and the marked indexes must be
    // below it.
    file->getParts().setPartInfo(parts);
    for (uint32_t index : marked) file->getParts().markPart(index);
    return file;
}

// Builds a verified file below the product's local path, which must already be set. Support files
// get the same prefix here.
inline OrvaneClient::InstalledFileInfo::Ptr MakeInstalled(const OrvaneClient::ProductInfo& product,
                                                          const std::string& path, const std::string& hash,
                                                          OrvaneClient::FileType type = OrvaneClient::FT_GameFile)
{
    using namespace OrvaneClient;
    InstalledFileInfo::Ptr file(
        new InstalledFileInfo(type, path, IFS_Verified, product.getLocalPath() + "/" + path));
    file->setHash(hash);
    // Adding the path length gives paths of different lengths different sizes, so mixed-up records
    // show: "bin/game" is 4096 + 8 = 4104 and "manual.pdf" is 4106.
    file->setSize(4096 + path.size());
    return file;
}

// One record of each kind: an executed installer, a redistributable, two directories (one
// support), a downloading file with parts 0, 33 and 99 of 100 marked, an installed game file and
// support file, a link.
inline OrvaneClient::ProductInfo::Ptr MakeFullProduct(const std::string& gameId)
{
    using namespace OrvaneClient;
    ProductInfo::Ptr product(new ProductInfo(gameId));
    // The paths come first because MakeDownloading and MakeInstalled below read them from the
    // product.
    product->setLocalPath("/games/" + gameId);
    product->setDownloadsPath("/downloads/" + gameId);
    product->setSupportPath("/support/" + gameId);
    product->onInstallerExecuted(RemoteSupportInfo("1207658924", "__support/setup.sh", "--quiet"));
    product->addRedistInfo(RedistInfo("__redist/runtime.sh", "-s", true));
    product->setDirInfo("maps", DirInfo(new RemoteDirDefinition(false, "maps"), DirInfo::STATE_DONE));
    product->setDirInfo("saves", DirInfo(new RemoteDirDefinition(true, "saves"), DirInfo::STATE_PENDING));
    // By the rule of the record codec, 100 parts need 100 / 32 + 1 = 4 words, which puts this file
    // in the medium record.
    product->getFiles().addDownloadingFileInfo(MakeDownloading(*product, "data/pack.bin", 100, {0, 33, 99}));
    product->getFiles().addInstalledFileInfo(MakeInstalled(*product, "bin/game", "0123456789abcdef0123456789abcdef"));
    product->getFiles().addInstalledFileInfo(MakeInstalled(*product, "manual.pdf", "", FT_SupportFile));
    // The type is a single character because the current format keeps no more than that; "file"
    // would come back as "f" and fail the comparison.
    product->getLinks().addInstalledSymLinkInfo(new InstalledSymLinkInfo("lib/libfoo.so", "libfoo.so.1", "f"));
    return product;
}

// Every stored record of `expected` is in `actual` with the same contents.
inline void ExpectSameStoredProduct(const OrvaneClient::ProductInfo& expected, const OrvaneClient::ProductInfo& actual)
{
    using namespace OrvaneClient;
    // Support entries and redistributables are compared by position, so both products must hold
    // them in the same order. The asserted sizes keep the indexes valid, and a failed ASSERT
    // leaves this helper but not the calling test.
    ASSERT_EQ(actual.getLocalSupportList().size(), expected.getLocalSupportList().size());
    for (size_t i = 0; i < expected.getLocalSupportList().size(); ++i) {
        EXPECT_EQ(actual.getLocalSupportList()[i], expected.getLocalSupportList()[i]);
    }
    ASSERT_EQ(actual.getRedists().size(), expected.getRedists().size());
    for (size_t i = 0; i < expected.getRedists().size(); ++i) {
        EXPECT_EQ(actual.getRedists()[i].executable, expected.getRedists()[i].executable);
        EXPECT_EQ(actual.getRedists()[i].argument, expected.getRedists()[i].argument);
        EXPECT_EQ(actual.getRedists()[i].executed, expected.getRedists()[i].executed);
    }
    // Equal sizes, together with finding each expected entry by its path, rule out extra entries
    // in the actual product without depending on order. Files and links below are checked the same
    // way.
    ASSERT_EQ(actual.getDirs().size(), expected.getDirs().size());
    for (const auto& dir : expected.getDirs()) {
        SCOPED_TRACE("directory " + dir.getPath());
        // The const_cast only allows the call to findDirInfo on a const product; the result is
        // held as a pointer to const and is just read.
        const DirInfo* read = const_cast<ProductInfo&>(actual).findDirInfo(dir.getPath());
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(read->getState(), dir.getState());
        EXPECT_EQ(read->isSupport(), dir.isSupport());
    }
    ASSERT_EQ(actual.getFiles().downloading().size(), expected.getFiles().downloading().size());
    for (const auto& entry : expected.getFiles().downloading()) {
        SCOPED_TRACE("downloading " + entry.first);
        const auto read = actual.getFiles().findDownloadingFileInfo(entry.first);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->getState(), entry.second->getState());
        EXPECT_EQ(read->getFileInfo().getType(), entry.second->getFileInfo().getType());
        EXPECT_EQ(read->getFileInfo().getHash(), entry.second->getFileInfo().getHash());
        EXPECT_EQ(read->getFileInfo().getSize(), entry.second->getFileInfo().getSize());
        // The expected path is built from the actual product's own downloads path, not taken from
        // the expected file. Callers therefore set that path on the product before loading it.
        EXPECT_EQ(read->getFullPath(), OrvaneClient::Utilities::AppendPath(actual.getDownloadsPath(), entry.first));
        // This compares the part data itself, so the same number of marks on different parts is
        // still a mismatch.
        EXPECT_TRUE(read->getParts() == entry.second->getParts());
    }
    ASSERT_EQ(actual.getFiles().installed().size(), expected.getFiles().installed().size());
    for (const auto& entry : expected.getFiles().installed()) {
        SCOPED_TRACE("installed " + entry.first);
        const auto read = actual.getFiles().findInstalledFileInfo(entry.first);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->getState(), entry.second->getState());
        EXPECT_EQ(read->getFileInfo().getType(), entry.second->getFileInfo().getType());
        EXPECT_EQ(read->getFileInfo().getHash(), entry.second->getFileInfo().getHash());
        EXPECT_EQ(read->getFileInfo().getSize(), entry.second->getFileInfo().getSize());
        // Unlike a downloading file, an installed one has its full path stored, so the two are
        // compared directly.
        EXPECT_EQ(read->getFullPath(), entry.second->getFullPath());
    }
    ASSERT_EQ(actual.getLinks().installed().size(), expected.getLinks().installed().size());
    for (const auto& entry : expected.getLinks().installed()) {
        SCOPED_TRACE("link " + entry.first);
        const auto found = actual.getLinks().installed().find(entry.first);
        // An ASSERT is needed because the iterator is dereferenced next.
        ASSERT_NE(found, actual.getLinks().installed().end());
        EXPECT_EQ(found->second->getFullTargetPath(), entry.second->getFullTargetPath());
        EXPECT_EQ(found->second->getType(), entry.second->getType());
    }
    // Equal records are not enough: the product must also report its database section as loaded,
    // which one built by hand may not do.
    EXPECT_TRUE(actual.hasLoadedSection(ProductInfo::SECTION_DATABASE));
}

}  // namespace OrvaneTest
