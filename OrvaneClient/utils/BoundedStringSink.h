// An output buffer that collects what an ostream writes into one string, up to a limit: at most
// `limit` bytes plus one, the one extra byte telling the reader that the content was longer than
// it may be. Writes past that are refused, which puts the stream in a failed state, so content
// from outside (an archive that inflates to far more than it declares) cannot grow it without
// bound. The string is sized for `limit` up front, so content of the expected size is neither
// regrown step by step nor copied at the end. One thread.
#pragma once

#include <cstddef>
#include <streambuf>
#include <string>

namespace OrvaneClient {

class BoundedStringSink : public std::streambuf {
public:
    explicit BoundedStringSink(size_t limit) : m_limit(limit) { m_bytes.reserve(limit + 1); }

    // What was collected; the sink is empty afterwards.
    std::string take() { return std::move(m_bytes); }
    // True when more was written than the limit allows (the content is then cut after limit + 1).
    bool exceeded() const { return m_bytes.size() > m_limit; }

protected:
    std::streamsize xsputn(const char* data, std::streamsize count) override
    {
        const size_t room = m_limit + 1 - m_bytes.size();
        const size_t taken = static_cast<size_t>(count) < room ? static_cast<size_t>(count) : room;
        m_bytes.append(data, taken);
        return static_cast<std::streamsize>(taken);
    }
    int_type overflow(int_type c) override
    {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        if (m_bytes.size() > m_limit) return traits_type::eof();
        m_bytes.push_back(traits_type::to_char_type(c));
        return c;
    }

private:
    size_t m_limit;
    std::string m_bytes;
};

}  // namespace OrvaneClient
