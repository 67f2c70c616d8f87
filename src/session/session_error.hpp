#pragma once

#include <stdexcept>

namespace pelmora {

// A problem of pelmora-run itself (not of the search): its message goes to
// standard error and the run ends with status 1.
class SessionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace pelmora
