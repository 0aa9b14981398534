// Inflates a compressed file part: a zip archive whose first entry holds the part's bytes, with
// the part's sizes already known from the manifest (the bytes it downloads and the bytes it
// inflates to). Only the entry's local header is read, and its name and both sizes are checked
// against the part before any memory is taken for the output; the archive's directory records
// are never looked at, so sizes and counts an archive declares there cannot make it allocate.
// Stored and deflated entries are read, with their sizes in the header, in zip64 extra fields or
// (deflated only) in a descriptor after the data; the CRC is checked. Stateless; any thread;
// never throws.
// The entry can be inflated in pieces handed to a sink, so a caller that writes them into a file
// needs no buffer for the whole part: its bytes are only known good once the last piece passed
// the CRC, so a caller that got pieces of a part that then fails treats them as void.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace OrvaneClient {

class ZipPartReader {
public:
    // Checks `part` (all `partSize` bytes that arrived) and inflates its entry into `inflated`,
    // which then holds exactly `outputSize` bytes. On failure returns false with `problem` saying
    // in one phrase what in the part was wrong ("the entry declares 2147483648 inflated bytes,
    // the part 6291456"); `inflated` is then empty. A part that fails is damaged or lies about
    // itself: the caller fetches it again.
    static bool Inflate(const char* part, size_t partSize, uint32_t outputSize, std::string& inflated,
                        std::string& problem);

    // The largest piece a sink is given.
    static constexpr size_t kPieceSize = 256 * 1024;
    // Takes the next `size` inflated bytes; false stops the inflating.
    using Sink = std::function<bool(const char* data, size_t size)>;
    enum class Result {
        Inflated,    // the sink got exactly `outputSize` bytes, in order, and they passed the CRC
        Damaged,     // the part is wrong (`problem` says how); the sink may have had some of it
        SinkFailed,  // the sink said stop; `problem` is empty
    };
    // Checks `part` as Inflate does and hands its inflated bytes to `sink` in order, in pieces of
    // at most kPieceSize. A stored entry's pieces point into `part` itself.
    static Result InflateTo(const char* part, size_t partSize, uint32_t outputSize, const Sink& sink,
                            std::string& problem);
};

}  // namespace OrvaneClient
