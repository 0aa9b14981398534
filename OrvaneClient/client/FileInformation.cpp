/*
 * Builds and compares the identity of one product file. The shorter constructors delegate to the
 * longest one, so construction hashes the path in a single place.
 */
#include "client/FileInformation.h"

#include "common/Utilities.h"

namespace OrvaneClient {

FileInformation::FileInformation(FileType type_, const std::string& path_)
    : FileInformation(type_, path_, std::string(), 0, false, false)
{
}

FileInformation::FileInformation(FileType type_, const std::string& path_, const std::string& hash_, uint64_t size_)
    : FileInformation(type_, path_, hash_, size_, false, false)
{
}

FileInformation::FileInformation(FileType type_, const std::string& path_, const std::string& hash_, uint64_t size_,
                                 bool hidden_, bool executable_)
    : type(type_),
      path(path_),
      pathHash(Utilities::Hash64bit(path_)),
      hash(hash_),
      size(size_),
      hidden(hidden_),
      executable(executable_)
{
}

bool FileInformation::matchesFully(const FileInformation& other) const
{
    return matchesExceptHash(other) && hash == other.hash;
}

bool FileInformation::matchesExceptHash(const FileInformation& other) const
{
    // The hidden and executable flags take no part, so entries that differ only in them still
    // match. The two numbers are compared first, so paths of differing types or sizes are never
    // compared as text.
    return type == other.type && size == other.size && path == other.path;
}

void FileInformation::setPath(const std::string& newPath)
{
    path = newPath;
    pathHash = Utilities::Hash64bit(newPath);
}

}  // namespace OrvaneClient
