// Which parts of one file are marked: a bit per part, packed into 32-bit words so that a file's
// progress is stored and compared cheaply. Part i is bit (i mod 32) of word (i / 32); a set always
// holds partsCount / 32 + 1 words (so 32 parts take two). Also the fixed rules that lay a file out
// in parts.
// A plain value; the thread that owns the record holding it changes it. Indexes past the part or
// word count are refused (false) instead of touching memory outside the set, since counts and
// words come back from stored databases that may be damaged.
#pragma once

#include <cstdint>
#include <vector>

namespace OrvaneClient {

class FileParts {
public:
    // The size every part has when a manifest lists no part sizes (the last part may be shorter).
    static constexpr uint32_t FIXED_PART_SIZE = 1048576;
    // The part count is stored in 16 bits: a file laid out in more parts cannot be recorded.
    static constexpr uint32_t MAX_PARTS_COUNT = 0xFFFF;

    FileParts();

    // Words a set of `partsCount` parts holds.
    static uint32_t WordCountFor(uint32_t partsCount) { return partsCount / 32 + 1; }
    // Parts of FIXED_PART_SIZE needed for `size` bytes (0 for an empty file); may exceed
    // MAX_PARTS_COUNT, which callers must check.
    static uint64_t PartCountForSize(uint64_t size);

    // Sets the part count and clears every bit.
    void setPartInfo(uint16_t partsCount);
    // False (and nothing changes) when `index` is not below the part count.
    bool markPart(uint32_t index);
    bool unmarkPart(uint32_t index);
    // False also for an index outside the set.
    bool getPartState(uint32_t index) const;

    uint16_t getPartsCount() const { return m_partsCount; }
    // Set bits among the first partsCount parts; stray bits past the count are not parts.
    uint32_t getMarkedPartsCount() const;
    bool allPartsMarked() const { return getMarkedPartsCount() == m_partsCount; }
    // Clears every bit; the count stays.
    void clear();

    // The words, for storage.
    const std::vector<uint32_t>& getElements() const { return m_words; }
    uint32_t getElementsCount() const { return static_cast<uint32_t>(m_words.size()); }
    // Restores one stored word; false when `index` is not below the word count.
    bool setPartElement(uint32_t index, uint32_t value);

    // Same word count, same part count and the same bit for every part.
    bool operator==(const FileParts& other) const;
    bool operator!=(const FileParts& other) const { return !(*this == other); }

private:
    uint16_t m_partsCount = 0;
    std::vector<uint32_t> m_words;
};

}  // namespace OrvaneClient
