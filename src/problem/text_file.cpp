#include "problem/text_file.hpp"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace pelmora {

std::optional<std::string> read_text_file(const char* path) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path, "re"), std::fclose);
    if (!file) return std::nullopt;
    std::string text;
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) text.append(buffer, got);
    if (std::ferror(file.get())) return std::nullopt;
    return text;
}

bool read_float(const std::string& text, std::size_t& pos, float& value) {
    while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
    if (pos >= text.size()) return false;
    const char* start = text.c_str() + pos;
    char* end = nullptr;
    value = std::strtof(start, &end);
    if (end == start) return false;
    pos += static_cast<std::size_t>(end - start);
    return true;
}

}  // namespace pelmora
