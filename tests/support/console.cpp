/*
 * Offers a stdio stream whose output ends up in a string: stdio calls write_to with buffered
 * bytes, and take keeps them whole or line by line.
 */
#include "support/console.hpp"

#include <stdexcept>

namespace pelmora::testing {

Console::Console(LineFilter keep) : keep_(std::move(keep)) {
    cookie_io_functions_t functions{};
    functions.write = write_to;
    file_ = ::fopencookie(this, "w", functions);
    if (!file_) throw std::runtime_error("fopencookie failed");
}

Console::~Console() { std::fclose(file_); }

std::string Console::text() {
    // Bytes still in the stdio buffer have not reached take, so reading without the flush would
    // miss the latest output.
    std::fflush(file_);
    return kept_;
}

ssize_t Console::write_to(void* console, const char* data, std::size_t size) {
    static_cast<Console*>(console)->take(std::string_view(data, size));
    return static_cast<ssize_t>(size);
}

void Console::take(std::string_view data) {
    if (!keep_) {
        kept_.append(data);
        return;
    }
    for (std::size_t end = data.find('\n'); end != std::string_view::npos; end = data.find('\n')) {
        // A line may come in pieces: "ab" and then "c\n" is judged once, as "abc".
        partial_.append(data.substr(0, end));
        if (keep_(partial_)) kept_.append(partial_).append("\n");
        partial_.clear();
        data.remove_prefix(end + 1);
    }
    partial_.append(data);
}

}  // namespace pelmora::testing
