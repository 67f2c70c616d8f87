/*
 * Fits base's child-process calls to the campaign code: an error number from starting a child
 * becomes a CampaignError, and a PATH lookup is reduced to its path.
 */
#include "campaign/spawn.hpp"

#include <cstring>

#include "campaign/campaign_error.hpp"

namespace pelmora::campaign {

pid_t start_child(const ChildLaunch& launch) {
    pid_t pid = -1;
    if (const int error = pelmora::start_child(launch, pid))
        throw CampaignError("can't start " + launch.argv.at(0) + ": " + std::strerror(error));
    return pid;
}

ChildEnd run_child(const ChildLaunch& launch) { return wait_child(start_child(launch)); }

std::filesystem::path find_on_path(const std::string& name) { return pelmora::find_on_path(name).path; }

}  // namespace pelmora::campaign
