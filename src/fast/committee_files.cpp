#include "fast/committee_files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace pelmora {
namespace {

constexpr const char* default_search_path = "/bin:/usr/bin";  // glibc's, when PATH is not set

std::vector<std::string> entries_of(const std::string& search_path) {
    std::vector<std::string> entries;
    std::size_t start = 0;
    for (;;) {
        const std::size_t colon = search_path.find(':', start);
        entries.push_back(search_path.substr(start, colon - start));
        if (colon == std::string::npos) return entries;
        start = colon + 1;
    }
}

std::string absolute_entry(const std::string& entry, const std::string& working_dir) {
    if (entry.empty() || entry == ".") return working_dir;
    if (entry.front() == '/') return entry;
    return working_dir + "/" + entry;
}

}  // namespace

ProgramLookup find_on_search_path(const std::string& program, const char* search_path,
                                  const std::string& working_dir) {
    ProgramLookup lookup{{}, ENOENT};
    for (const std::string& entry : entries_of(search_path ? search_path : default_search_path)) {
        const std::string candidate = absolute_entry(entry, working_dir) + "/" + program;
        struct stat info {};
        if (::stat(candidate.c_str(), &info) != 0) {
            if (errno == EACCES) lookup.error = EACCES;
            continue;
        }
        if (S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0) return {candidate, 0};
        lookup.error = EACCES;
    }
    return lookup;
}

std::string file_identity(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return "-";
    return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino) + ":" +
           std::to_string(info.st_size) + ":" + std::to_string(info.st_mtim.tv_sec) + "." +
           std::to_string(info.st_mtim.tv_nsec);
}

CommitteeFiles::CommitteeFiles(const std::string& predictor, const std::vector<std::string>& links)
    : shared_("spec1.t1 " + file_identity("spec1.t1") + "\n" + predictor + " " +
              file_identity(predictor) + "\n") {
    for (const std::string& link : links) shared_ += link + " " + file_identity(link) + "\n";
}

std::string CommitteeFiles::member_identity(const std::string& weight_file) const {
    return weight_file + " " + file_identity(weight_file) + "\n" + file_identity(weight_file + ".lu") +
           "\n" + shared_;
}

}  // namespace pelmora
