/*
 * Settles how runs evaluate a committee and reports the choice on standard error. A mode other
 * than auto is returned as given, without a probe. For auto, the committee files are first read in
 * this process; if that throws, a predictor is tried on a small vector, and files is what remains.
 * The reason for the first refusal travels in why_not to the later messages.
 */
#include "campaign/evaluation.hpp"

#include <chrono>
#include <cstdio>

#include "batch/batch_crew.hpp"
#include "batch/batch_predictor.hpp"
#include "campaign/spawn.hpp"
#include "network/network_files.hpp"
#include "predictor/external_committee.hpp"

namespace pelmora::campaign {
namespace {

// The list is sorted, so this is the first weight file in byte order. The pointer goes into
// committee.files and is valid only as long as that list.
const std::string* first_weight_file(const CommitteeFolder& committee) {
    for (const std::string& name : committee.files)
        if (name.starts_with("_w") && name.ends_with("f")) return &name;
    return nullptr;
}

// One vector of a single number: a batch predictor answers it or names it
// in an error line; a predictor that knows no batch mode does neither.
bool speaks_batch(const RunFolder& probe, const CommitteeFolder& committee) {
    const std::filesystem::path program = find_on_path(predictor_program);
    const std::string* member = first_weight_file(committee);
    // Without a program or a weight file there is nothing to probe, which counts as no batch mode.
    if (program.empty() || member == nullptr) return false;
    BatchPredictor predictor({program.string(), batch_arguments(*member), probe.work().string()});
    const BatchReply reply = predictor.ask("0\n\n", std::chrono::milliseconds(5000));
    predictor.close_input();
    predictor.end();
    // A refusal counts too, as it shows that the protocol is understood; an error line without the
    // prefix does not.
    return reply.kind == BatchReply::Kind::answer ||
           (reply.kind == BatchReply::Kind::error_line && reply.text.starts_with("error: "));
}

// Every member reads with the project's network code: its own format.
bool readable_in_process(const CommitteeFolder& committee, std::string& why_not) {
    try {
        // What is read is dropped: only whether a read throws matters, and one unreadable member
        // is enough for false.
        const network::PropertyScale scale = network::read_scale((committee.folder / "spec1.t1").string());
        for (const std::string& name : committee.files)
            if (name.starts_with("_w") && name.ends_with("f"))
                network::read_member((committee.folder / name).string(), (committee.folder / (name + ".lu")).string(),
                                     scale);
        return true;
    } catch (const std::exception& e) {
        why_not = e.what();
        return false;
    }
}

void say(const std::string& mode, const char* why) {
    std::fprintf(stderr, "pelmora-campaign: runs evaluate the committee %s (--evaluation %s%s)\n",
                 mode == "in-process" ? "in-process"
                 : mode == "batch"    ? "with batch predictors"
                                      : "with a predictor run per evaluation",
                 mode.c_str(), why);
}

}  // namespace

std::string chosen_evaluation(const std::string& asked, const RunFolder& probe, const CommitteeFolder& committee) {
    if (asked != "auto") {
        say(asked, "");
        return asked;
    }
    std::string why_not;
    if (readable_in_process(committee, why_not)) {
        say("in-process", ", chosen: the committee is in the project's format");
        return "in-process";
    }
    if (speaks_batch(probe, committee)) {
        // The joined string is a temporary that lives until the end of the statement, long enough
        // for say to print it.
        say("batch", (", chosen: the predictor speaks the batch protocol; not in-process: " + why_not).c_str());
        return "batch";
    }
    say("files", (", chosen: the predictor does not speak the batch protocol; not in-process: " + why_not).c_str());
    return "files";
}

}  // namespace pelmora::campaign
