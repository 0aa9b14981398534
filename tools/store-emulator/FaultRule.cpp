/*
 * Converts fault kinds to names and back through one table, and matches request paths against
 * route globs.
 */
#include "store-emulator/FaultRule.h"

#include <cstring>

namespace OrvaneEmulator {

namespace {

struct KindNameEntry {
    FaultKind kind;
    const char* name;
};

const KindNameEntry kKindNames[] = {
    {FaultKind::Status, "status"},
    {FaultKind::Delay, "delay"},
    {FaultKind::ShortBody, "short-body"},
    {FaultKind::DropConnection, "drop-connection"},
    {FaultKind::CorruptByte, "corrupt-byte"},
    {FaultKind::ExpireToken, "expire-token"},
};

}  // namespace

const char* FaultRule::KindName(FaultKind kind)
{
    for (const auto& entry : kKindNames) {
        if (entry.kind == kind) return entry.name;
    }
    return "unknown";
}

bool FaultRule::ParseKind(const std::string& name, FaultKind& kind)
{
    for (const auto& entry : kKindNames) {
        if (name == entry.name) {
            kind = entry.kind;
            return true;
        }
    }
    // `kind` keeps the caller's value when the name is unknown.
    return false;
}

bool FaultRule::GlobMatches(const std::string& pattern, const std::string& path)
{
    if (pattern.empty()) return true;
    // Iterative glob with one backtracking point: linear enough for route patterns.
    size_t p = 0, s = 0, starP = std::string::npos, starS = 0;
    while (s < path.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starS = s;
        } else if (p < pattern.size() && pattern[p] == path[s]) {
            ++p;
            ++s;
        } else if (starP != std::string::npos) {
            // Let the latest star swallow one more character and retry behind it. For "/a*c" on
            // "/acbc" the star takes nothing, then "c", then "cb", which matches.
            p = starP + 1;
            s = ++starS;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

}  // namespace OrvaneEmulator
