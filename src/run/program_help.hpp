#pragma once

#include <optional>

#include "variants/variant.hpp"

namespace pelmora {

// The programs take no options, and ignore their arguments, but for one:
// --help or -h prints what the program reads and writes, --version its
// version, on standard output; then it ends with status 0, having touched no
// file. Returns that status, or nothing when the run should go on.
std::optional<int> answer_help_or_version(const Variant& variant, int argc, char** argv);

}  // namespace pelmora
