#include "e2e/console_text.hpp"

namespace pelmora::e2e {

std::vector<std::vector<std::string>> all_matches(const std::string& text, const std::string& pattern) {
    const std::regex re(pattern);
    std::vector<std::vector<std::string>> found;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it) {
        std::vector<std::string> captures;
        for (std::size_t k = 1; k < it->size(); ++k) captures.push_back((*it)[k].str());
        found.push_back(std::move(captures));
    }
    return found;
}

}  // namespace pelmora::e2e
