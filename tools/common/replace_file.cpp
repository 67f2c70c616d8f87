/*
 * Wraps pelmora::replace_file, which returns an error number, so that a failed write throws an
 * InputError naming the path.
 */
#include "common/replace_file.hpp"

#include <cstring>

#include "base/replaced_file.hpp"
#include "problem/input_error.hpp"

namespace pelmora::tools {

void replace_file(const std::string& path, const std::string& text) {
    if (const int error = pelmora::replace_file(path, text))
        fail_in(path, std::string("cannot write: ") + std::strerror(error));
}

}  // namespace pelmora::tools
