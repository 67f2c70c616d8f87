#include "common/replace_file.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "problem/input_error.hpp"
#include "report/replaced_file.hpp"

namespace pelmora::tools {

void replace_file(const std::string& path, const std::string& text) {
    ReplacedFile file(path);
    if (file.stream()) std::fwrite(text.data(), 1, text.size(), file.stream());
    if (!file.commit()) fail_in(path, std::string("cannot write: ") + std::strerror(errno));
}

}  // namespace pelmora::tools
