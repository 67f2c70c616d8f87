#include "fast/committee_files.hpp"

#include <sys/stat.h>

namespace pelmora {

std::string file_identity(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return "-";
    return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino) + ":" +
           std::to_string(info.st_size) + ":" + std::to_string(info.st_mtim.tv_sec) + "." +
           std::to_string(info.st_mtim.tv_nsec) + ":" + std::to_string(info.st_ctim.tv_sec) + "." +
           std::to_string(info.st_ctim.tv_nsec);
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
