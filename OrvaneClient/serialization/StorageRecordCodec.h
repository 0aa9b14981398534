// The fixed-size binary records of the version 2 product stores, byte for byte: numbers in the
// machine's order at their natural alignment, texts in zero-filled fields of fixed length, every
// unused byte zero. Encoders never fail (a text too long for its field is cut to the field's
// length minus one); callers that must not store a cut text check `Fits` first. Decoders fail on
// a value of the wrong size and read each text up to its first zero byte. Stateless; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace OrvaneClient {

class StorageRecordCodec {
public:
    static constexpr size_t SUPPORT_RECORD_SIZE = 545;
    static constexpr size_t REDIST_RECORD_SIZE = 513;
    static constexpr size_t DIR_RECORD_SIZE = 264;
    static constexpr size_t INSTALLED_RECORD_SIZE = 568;
    static constexpr size_t LINK_RECORD_SIZE = 513;
    static constexpr size_t PATH_FIELD_SIZE = 256;
    static constexpr size_t HASH_FIELD_SIZE = 33;
    static constexpr size_t GAME_ID_FIELD_SIZE = 33;
    static constexpr size_t HASH_KEY_SIZE = 8;
    // Offset of the executable field, the key of a Support record.
    static constexpr size_t SUPPORT_KEY_OFFSET = 33;

    // Downloading files live in one of three stores by the number of 32-bit words of their parts.
    enum class DownloadingClass { Small, Medium, Big };

    struct SupportRecord {
        std::string gameId;
        std::string executable;
        std::string argument;
    };
    struct RedistRecord {
        std::string executable;
        std::string argument;
        bool executed = false;
    };
    struct DirRecord {
        std::string path;
        int32_t state = 0;
        bool support = false;
    };
    struct InstalledRecord {
        std::string path;
        int32_t state = 0;
        std::string hash;
        uint64_t size = 0;
        int32_t fileType = 0;
        std::string fullPath;
    };
    struct DownloadingRecord {
        std::string path;
        int32_t state = 0;
        // Words of the `parts` bit set; at most the class's capacity are stored.
        std::vector<uint32_t> words;
        uint64_t size = 0;
        uint16_t partsCount = 0;
        int32_t fileType = 0;
        std::string hash;
    };
    struct LinkRecord {
        std::string path;
        std::string target;
        std::string type;
    };

    // partsCount / 32 + 1 words: at most 2 small, 3 to 10 medium, more big.
    static DownloadingClass ClassForPartsCount(uint32_t partsCount);
    static size_t WordCapacity(DownloadingClass cls);
    static size_t DownloadingRecordSize(DownloadingClass cls);

    // Whether `text` is stored whole in a field of `fieldSize` bytes (room for the zero byte).
    static bool Fits(const std::string& text, size_t fieldSize) { return text.size() < fieldSize; }

    static std::string Encode(const SupportRecord& record);
    static std::string Encode(const RedistRecord& record);
    static std::string Encode(const DirRecord& record);
    static std::string Encode(const InstalledRecord& record);
    static std::string Encode(const DownloadingRecord& record, DownloadingClass cls);
    static std::string Encode(const LinkRecord& record);

    static bool Decode(const std::string& value, SupportRecord& record);
    static bool Decode(const std::string& value, RedistRecord& record);
    static bool Decode(const std::string& value, DirRecord& record);
    static bool Decode(const std::string& value, InstalledRecord& record);
    // `words` gets partsCount / 32 + 1 entries (bounded by the capacity), the low 32 bits of each.
    static bool Decode(const std::string& value, DownloadingClass cls, DownloadingRecord& record);
    static bool Decode(const std::string& value, LinkRecord& record);

    // The 256-byte key of a Support record (its executable field) and of the records keyed by
    // their first field (directories, links, redistributables), taken from an encoded record.
    static std::string SupportKey(const std::string& encoded);
    static std::string LeadingFieldKey(const std::string& encoded);
    // A file's path hash as the 8-byte key of the installed and downloading stores.
    static std::string HashKey(uint64_t pathHash);
};

}  // namespace OrvaneClient
