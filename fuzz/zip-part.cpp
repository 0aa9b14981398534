// A compressed file part as the downloader receives it. The first four bytes (little-endian) are
// the size the manifest gives the part's content, at most one compressed part unit; the rest is
// the part's bytes. The part reader either inflates exactly that size or says what was wrong; the
// general decompression its other callers use reads the same bytes into a bounded sink.
// Neither may take memory the part's sizes do not justify (scripts/fuzz fails any allocation
// above 64 MiB).
#include <cstdint>
#include <exception>
#include <istream>
#include <ostream>
#include <string>

#include <Poco/Exception.h>
#include <Poco/MemoryStream.h>

#include "FuzzCheck.h"
#include "utils/BoundedStringSink.h"
#include "utils/DecompressOneFile.h"
#include "utils/ZipPartReader.h"

namespace {

constexpr uint32_t kCompressedPartUnit = 6291456;
constexpr size_t kSinkLimit = 1 << 16;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace OrvaneClient;
    if (size < 4) return 0;
    const uint32_t declared = static_cast<uint32_t>(data[0]) | (static_cast<uint32_t>(data[1]) << 8) |
                              (static_cast<uint32_t>(data[2]) << 16) | (static_cast<uint32_t>(data[3]) << 24);
    const uint32_t outputSize = declared % (kCompressedPartUnit + 1);
    const char* part = reinterpret_cast<const char*>(data + 4);
    const size_t partSize = size - 4;

    std::string inflated;
    std::string problem;
    if (ZipPartReader::Inflate(part, partSize, outputSize, inflated, problem)) {
        FUZZ_CHECK(inflated.size() == outputSize);
        FUZZ_CHECK(problem.empty());
    } else {
        FUZZ_CHECK(inflated.empty());
        FUZZ_CHECK(!problem.empty());
    }

    if (partSize == 0) return 0;
    Poco::MemoryInputStream input(part, partSize);
    // The sink takes memory for its limit up front; what is tested here is that the archive's
    // own numbers take none, so a small limit keeps each run fast.
    const size_t sinkLimit = outputSize < kSinkLimit ? outputSize : kSinkLimit;
    BoundedStringSink sink(sinkLimit);
    std::ostream output(&sink);
    try {
        DecompressOneFile decompressor(input, output);
        decompressor.decompress();
    } catch (const Poco::Exception&) {
        // An entry header that cannot be read: the caller logs it and fails the part.
    } catch (const std::exception&) {
    }
    FUZZ_CHECK(sink.take().size() <= sinkLimit + 1);
    return 0;
}
