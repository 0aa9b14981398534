// Records of the version 2 product stores as they are read back from disk, where another program
// or a damaged file may have written anything. The first byte picks the record kind; the rest is
// the value, cut or zero-filled to the kind's size unless the byte's high bit asks for it as is
// (so values of the wrong size are tried too). A value that decodes must encode back to a value
// that decodes to the same record, except that a text filling its whole field (which a reader of
// records another program wrote accepts) comes back cut to the field's length minus one, as the
// encoder stores every text.
#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "serialization/StorageRecordCodec.h"

namespace {

using Codec = OrvaneClient::StorageRecordCodec;

bool Same(const Codec::SupportRecord& a, const Codec::SupportRecord& b)
{
    return a.gameId == b.gameId && a.executable == b.executable && a.argument == b.argument;
}
bool Same(const Codec::RedistRecord& a, const Codec::RedistRecord& b)
{
    return a.executable == b.executable && a.argument == b.argument && a.executed == b.executed;
}
bool Same(const Codec::DirRecord& a, const Codec::DirRecord& b)
{
    return a.path == b.path && a.state == b.state && a.support == b.support;
}
bool Same(const Codec::InstalledRecord& a, const Codec::InstalledRecord& b)
{
    return a.path == b.path && a.state == b.state && a.hash == b.hash && a.size == b.size &&
           a.fileType == b.fileType && a.fullPath == b.fullPath;
}
bool Same(const Codec::DownloadingRecord& a, const Codec::DownloadingRecord& b)
{
    return a.path == b.path && a.state == b.state && a.words == b.words && a.size == b.size &&
           a.partsCount == b.partsCount && a.fileType == b.fileType && a.hash == b.hash;
}
bool Same(const Codec::LinkRecord& a, const Codec::LinkRecord& b)
{
    return a.path == b.path && a.target == b.target && a.type == b.type;
}

// The text as the encoder stores it in a field of `fieldSize` bytes.
std::string Stored(const std::string& text, size_t fieldSize) { return text.substr(0, fieldSize - 1); }

// The record as it reads back after being encoded.
Codec::SupportRecord Stored(Codec::SupportRecord r)
{
    r.gameId = Stored(r.gameId, Codec::GAME_ID_FIELD_SIZE);
    r.executable = Stored(r.executable, Codec::PATH_FIELD_SIZE);
    r.argument = Stored(r.argument, Codec::PATH_FIELD_SIZE);
    return r;
}
Codec::RedistRecord Stored(Codec::RedistRecord r)
{
    r.executable = Stored(r.executable, Codec::PATH_FIELD_SIZE);
    r.argument = Stored(r.argument, Codec::PATH_FIELD_SIZE);
    return r;
}
Codec::DirRecord Stored(Codec::DirRecord r)
{
    r.path = Stored(r.path, Codec::PATH_FIELD_SIZE);
    return r;
}
Codec::InstalledRecord Stored(Codec::InstalledRecord r)
{
    r.path = Stored(r.path, Codec::PATH_FIELD_SIZE);
    r.hash = Stored(r.hash, Codec::HASH_FIELD_SIZE);
    r.fullPath = Stored(r.fullPath, Codec::PATH_FIELD_SIZE);
    return r;
}
Codec::DownloadingRecord Stored(Codec::DownloadingRecord r)
{
    r.path = Stored(r.path, Codec::PATH_FIELD_SIZE);
    r.hash = Stored(r.hash, Codec::HASH_FIELD_SIZE);
    return r;
}
Codec::LinkRecord Stored(Codec::LinkRecord r)
{
    r.path = Stored(r.path, Codec::PATH_FIELD_SIZE);
    r.target = Stored(r.target, Codec::PATH_FIELD_SIZE);
    return r;
}

template <typename Record>
void RoundTrip(const std::string& value)
{
    Record record;
    if (!Codec::Decode(value, record)) return;
    Record again;
    FUZZ_CHECK(Codec::Decode(Codec::Encode(record), again));
    FUZZ_CHECK(Same(Stored(record), again));
}

void RoundTripDownloading(const std::string& value, Codec::DownloadingClass cls)
{
    Codec::DownloadingRecord record;
    if (!Codec::Decode(value, cls, record)) return;
    FUZZ_CHECK(record.words.size() <= Codec::WordCapacity(cls));
    Codec::DownloadingRecord again;
    FUZZ_CHECK(Codec::Decode(Codec::Encode(record, cls), cls, again));
    FUZZ_CHECK(Same(Stored(record), again));
}

size_t RecordSize(unsigned kind)
{
    switch (kind) {
    case 0: return Codec::SUPPORT_RECORD_SIZE;
    case 1: return Codec::REDIST_RECORD_SIZE;
    case 2: return Codec::DIR_RECORD_SIZE;
    case 3: return Codec::INSTALLED_RECORD_SIZE;
    case 4: return Codec::LINK_RECORD_SIZE;
    case 5: return Codec::DownloadingRecordSize(Codec::DownloadingClass::Small);
    case 6: return Codec::DownloadingRecordSize(Codec::DownloadingClass::Medium);
    default: return Codec::DownloadingRecordSize(Codec::DownloadingClass::Big);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const unsigned kind = data[0] & 0x07;
    std::string value(reinterpret_cast<const char*>(data + 1), size - 1);
    if ((data[0] & 0x80) == 0) value.resize(RecordSize(kind), '\0');
    switch (kind) {
    case 0: RoundTrip<Codec::SupportRecord>(value); break;
    case 1: RoundTrip<Codec::RedistRecord>(value); break;
    case 2: RoundTrip<Codec::DirRecord>(value); break;
    case 3: RoundTrip<Codec::InstalledRecord>(value); break;
    case 4: RoundTrip<Codec::LinkRecord>(value); break;
    case 5: RoundTripDownloading(value, Codec::DownloadingClass::Small); break;
    case 6: RoundTripDownloading(value, Codec::DownloadingClass::Medium); break;
    default: RoundTripDownloading(value, Codec::DownloadingClass::Big); break;
    }
    // The keys are cut from encoded values of any length the stores hold.
    if (value.size() >= Codec::SUPPORT_KEY_OFFSET + Codec::PATH_FIELD_SIZE) {
        FUZZ_CHECK(Codec::SupportKey(value).size() == Codec::PATH_FIELD_SIZE);
    }
    return 0;
}
