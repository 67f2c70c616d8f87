#include "batch/committee_listing.hpp"

#include <dirent.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>

#include "predictor/external_committee.hpp"

namespace pelmora {
namespace {

bool matches_weight_file_pattern(std::string_view name) {
    return name.size() >= 3 && name.starts_with("_w") && name.ends_with('f');
}

// The entry's type saves a stat, except for links and on file systems that
// do not give it.
bool is_regular_file(const dirent& entry) {
    if (entry.d_type == DT_REG) return true;
    if (entry.d_type != DT_LNK && entry.d_type != DT_UNKNOWN) return false;
    struct stat info {};
    return ::stat(entry.d_name, &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

Collation::Collation(const char* locale_name) : locale_(::newlocale(LC_ALL_MASK, locale_name, nullptr)) {
    if (!locale_) locale_ = ::newlocale(LC_ALL_MASK, "C", nullptr);
}

Collation::~Collation() {
    if (locale_) ::freelocale(locale_);
}

// Names that collate alike keep byte order, the order in which the shell
// hands the matches of the pattern to ls.
bool Collation::before(const std::string& a, const std::string& b) const {
    const int order = ::strcoll_l(a.c_str(), b.c_str(), locale_);
    return order != 0 ? order < 0 : a < b;
}

std::vector<std::string> list_committee_in_process(const Collation& collation) {
    std::vector<std::string> names;
    if (DIR* folder = ::opendir(".")) {
        while (const dirent* entry = ::readdir(folder))
            if (matches_weight_file_pattern(entry->d_name) && is_regular_file(*entry))
                names.emplace_back(entry->d_name);
        ::closedir(folder);
    }
    std::sort(names.begin(), names.end(),
              [&collation](const std::string& a, const std::string& b) { return collation.before(a, b); });
    // Only a name with a line break reads back as other names.
    const auto has_line_break = [](const std::string& name) { return name.find('\n') != std::string::npos; };
    if (std::none_of(names.begin(), names.end(), has_line_break)) return names;
    std::string listing;
    for (const std::string& name : names) listing += name + "\n";
    return committee_of_listing(listing);
}

}  // namespace pelmora
