#pragma once

#include <stdexcept>
#include <string>

namespace pelmora::campaign {

// A campaign cannot go on: bad input, a folder that does not fit, a missing
// tool. The message is meant for the user, without the program name.
class CampaignError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The command line asks for something that cannot be: exit status 2.
class CampaignUsageError : public CampaignError {
public:
    using CampaignError::CampaignError;
};

}  // namespace pelmora::campaign
