/*
 * Keeps one bit per file part in 32-bit words. Marking and reading go by part index, while
 * setPartElement restores whole words, which may carry bits past the last part. Counting and
 * comparing therefore pass each word through PartBitsOf first.
 */
#include "client/FileParts.h"

#include <bitset>

namespace OrvaneClient {

namespace {

// Bits of `word` that stand for parts when the word is number `wordIndex` of a set of `partsCount`.
uint32_t PartBitsOf(uint32_t word, uint32_t wordIndex, uint32_t partsCount)
{
    const uint64_t firstPart = static_cast<uint64_t>(wordIndex) * 32;
    // With 32 parts there are two words, and the second starts at part 32, so none of its bits
    // count.
    if (firstPart >= partsCount) return 0;
    const uint64_t partsInWord = partsCount - firstPart;
    if (partsInWord >= 32) return word;
    // Fewer than 32 parts remain here, so the shift stays defined. For word 1 of 40 parts, 8
    // remain and the mask is 0xFF.
    return word & ((1u << partsInWord) - 1u);
}

}  // namespace

FileParts::FileParts() : m_words(WordCountFor(0), 0) {}

uint64_t FileParts::PartCountForSize(uint64_t size)
{
    // Rounds up without adding to size first, which could overflow: 1048577 bytes give 1 + 1 = 2
    // parts.
    return size / FIXED_PART_SIZE + (size % FIXED_PART_SIZE != 0 ? 1 : 0);
}

void FileParts::setPartInfo(uint16_t partsCount)
{
    m_partsCount = partsCount;
    const uint32_t words = WordCountFor(partsCount);
    if (words != m_words.size()) m_words.assign(words, 0);
    clear();
}

bool FileParts::markPart(uint32_t index)
{
    if (index >= m_partsCount) return false;
    m_words[index / 32] |= (1u << (index % 32));
    return true;
}

bool FileParts::unmarkPart(uint32_t index)
{
    if (index >= m_partsCount) return false;
    m_words[index / 32] &= ~(1u << (index % 32));
    return true;
}

bool FileParts::getPartState(uint32_t index) const
{
    if (index >= m_partsCount) return false;
    return (m_words[index / 32] >> (index % 32)) & 1u;
}

uint32_t FileParts::getMarkedPartsCount() const
{
    uint32_t marked = 0;
    for (uint32_t i = 0; i < m_words.size(); ++i) {
        marked += static_cast<uint32_t>(std::bitset<32>(PartBitsOf(m_words[i], i, m_partsCount)).count());
    }
    return marked;
}

void FileParts::clear()
{
    for (auto& word : m_words) word = 0;
}

bool FileParts::setPartElement(uint32_t index, uint32_t value)
{
    if (index >= m_words.size()) return false;
    m_words[index] = value;
    return true;
}

bool FileParts::operator==(const FileParts& other) const
{
    if (m_words.size() != other.m_words.size() || m_partsCount != other.m_partsCount) return false;
    for (uint32_t i = 0; i < m_words.size(); ++i) {
        if (PartBitsOf(m_words[i], i, m_partsCount) != PartBitsOf(other.m_words[i], i, m_partsCount)) return false;
    }
    return true;
}

}  // namespace OrvaneClient
