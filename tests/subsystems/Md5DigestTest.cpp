/*
 * Checks Md5Digest by comparing the hex text of known inputs with their reference digests. Each
 * input is fed through update() in pieces of several sizes, and the digest must not depend on
 * where the cuts fall.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "subsystems/Md5Digest.h"

using namespace OrvaneClient;

TEST(Md5DigestTest, KnownDigestsWhateverTheWayTheBytesArriveInPieces)
{
    std::string million(1000000, 'a');
    struct Case {
        const char* name;
        std::string bytes;
        std::string digest;
    };
    // Reference digests of RFC 1321's test suite, plus a long input that spans many blocks.
    const std::vector<Case> cases = {
        {"empty", "", "d41d8cd98f00b204e9800998ecf8427e"},
        {"one letter", "a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"alphabet", "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"digits over a block boundary",
         "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
        {"a million letters", million, "7707d6ae4e027c70eea2a935c2296f21"},
    };
    for (const Case& c : cases) {
        // A piece of size() + 1 hands the input over in one update. Pieces of 63 keep cutting just
        // short of MD5's 64-byte block, so the 80 digits arrive as 63 and 17 bytes. The empty
        // input makes no update() call at all.
        for (const size_t piece : {c.bytes.size() + 1, size_t(1), size_t(63), size_t(4096)}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
            Md5Digest digest;
            for (size_t at = 0; at < c.bytes.size(); at += piece) {
                digest.update(c.bytes.data() + at, std::min(piece, c.bytes.size() - at));
            }
            EXPECT_EQ(c.digest, digest.hex());
        }
    }
}
