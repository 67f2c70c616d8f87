#pragma once

#include <string>
#include <vector>

namespace pelmora {

// What pelmora-run can tell before the first generation that would otherwise
// fail later, or pass unnoticed in a console log nobody reads: each a warning
// for standard error. The run itself goes on as specified either way.
struct StartCheck {
    bool batch = false;       // --batch: the predictor must speak the batch protocol
    bool in_process = false;  // --in-process: no predictor, the committee files read here
};
std::vector<std::string> start_warnings(const StartCheck& check);

// The warning for a wanted accuracy of 0.5 or more, nearly always a
// percentage where a fraction is meant ("a wanted accuracy of 1 means
// 100 %; ..."); empty below 0.5.
std::string accuracy_warning(double accuracy);

}  // namespace pelmora
