#pragma once

#include <string>

#include "campaign/committee_folder.hpp"
#include "campaign/run_folder.hpp"

namespace pelmora::campaign {

// How the runs evaluate the committee: the mode asked for, or for "auto" the
// fastest the committee allows: in-process when pelmora-run can read the
// committee in the project's format, batch when the predictor speaks the
// batch protocol (it answers a probe vector, or refuses it with the
// protocol's error line), files otherwise. Says on standard error which and
// why. `probe` is a laid-out run whose work/ folder the probe runs in.
std::string chosen_evaluation(const std::string& asked, const RunFolder& probe, const CommitteeFolder& committee);

}  // namespace pelmora::campaign
