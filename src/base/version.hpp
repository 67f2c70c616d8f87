#pragma once

namespace pelmora {

// The version every program and tool reports with --version.
inline constexpr const char* version = "0.1.0";

}  // namespace pelmora
