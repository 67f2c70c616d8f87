#pragma once

#include <locale.h>

#include <string>
#include <vector>

namespace pelmora {

// The order in which GNU ls sorts names (strcoll) in a locale.
class Collation {
public:
    // "" takes the locale from the environment as ls does: every category
    // at once, and the C locale when that fails. A name that is not
    // installed gives the C locale too.
    explicit Collation(const char* locale_name = "");
    ~Collation();
    Collation(const Collation&) = delete;
    Collation& operator=(const Collation&) = delete;

    bool before(const std::string& a, const std::string& b) const;

private:
    locale_t locale_;
};

// The committee as "ls _w*f" shows it in the working directory, listed
// in-process: the regular files (or links to them) whose names match _w*f,
// sorted as ls sorts them, then read back line by line as the programs read
// the listing, so a line break inside a name splits it there as well, and
// its pieces are members only when they name regular files. Directories and
// other non-files are left out (ls would list a matching directory's
// contents). May be empty.
std::vector<std::string> list_committee_in_process(const Collation& collation);

}  // namespace pelmora
