// Header and parameter maps of the HTTP records: an ordered multimap of texts whose keys compare
// byte-wise ignoring ASCII letter case. Pairs with equal keys keep their insertion order.
// Nothing is escaped or normalised; keys and values are stored as given.
#pragma once

#include <map>
#include <string>

struct StringCaseInsensitiveComparator {
    bool operator()(const std::string& left, const std::string& right) const
    {
        const size_t shorter = left.size() < right.size() ? left.size() : right.size();
        for (size_t i = 0; i < shorter; ++i) {
            const unsigned char a = Lower(static_cast<unsigned char>(left[i]));
            const unsigned char b = Lower(static_cast<unsigned char>(right[i]));
            if (a != b) return a < b;
        }
        return left.size() < right.size();
    }

private:
    static unsigned char Lower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; }
};

class DataMap : public std::multimap<std::string, std::string, StringCaseInsensitiveComparator> {
public:
    // Inserts the pair after any existing pairs with the same key; returns the map for chaining.
    DataMap& add(const std::string& key, const std::string& value)
    {
        insert(value_type(key, value));
        return *this;
    }
};
