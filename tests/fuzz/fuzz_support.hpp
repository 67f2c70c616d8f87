#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace pelmora::fuzz {

// A broken promise of the code under test: report it and stop, so that
// libFuzzer keeps the input as a crash.
inline void require(bool holds, const char* promise) {
    if (holds) return;
    std::fprintf(stderr, "broken promise: %s\n", promise);
    std::abort();
}

inline std::string text_of(const std::uint8_t* data, std::size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

inline bool holds_nul(const std::string& text) { return text.find('\0') != std::string::npos; }

// A rejection is one message; all but the bare file messages end with a
// line end, and none is empty.
inline void require_clear_message(const char* what) {
    const std::string message(what);
    require(!message.empty(), "a rejection has a message");
    require(message.find('\n') == message.size() - 1, "a rejection message is one line");
}

}  // namespace pelmora::fuzz
