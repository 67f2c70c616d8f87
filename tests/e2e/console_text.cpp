/*
 * Cuts console text into the pieces that the end-to-end tests compare: the rest of a line after a
 * marker, and the words of a line.
 */
#include "e2e/console_text.hpp"

#include <sstream>

namespace pelmora::e2e {

std::vector<std::string> after_each(const std::string& text, const std::string& marker) {
    std::vector<std::string> found;
    for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) {
        const std::size_t start = at + marker.size();
        // Without a line end the count wraps to a huge value, and substr then stops at the end of
        // the text.
        found.push_back(text.substr(start, text.find('\n', start) - start));
    }
    return found;
}

std::vector<std::string> words_of(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    std::string word;
    while (in >> word) words.push_back(word);
    return words;
}

}  // namespace pelmora::e2e
