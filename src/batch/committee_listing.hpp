#pragma once

#include <locale.h>
#include <sys/stat.h>
#include <time.h>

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
// The same; only_plain_files is set when every matching entry was a plain
// file (not a link, nor of a type the folder does not tell). Given links,
// the matching entries that are links go there and count as plain files.
std::vector<std::string> read_committee(const Collation& collation, bool& only_plain_files,
                                        std::vector<std::string>* links = nullptr);

// The target of a link in the working folder, as the link gives it, when it
// is a plain file itself (not another link); else "".
std::string plain_target(const std::string& link);
// The folder a path lies in: "." for a bare name.
std::string folder_of(const std::string& path);

// Whether a folder's entries are as they were at the last look: one stat of
// the folder, whose device, inode, modification and change time must be
// those of the last look, and whose last change must have been longer before
// that look than its stamps may lag behind a change (as for CommitteeListing
// below). False at the first look. A file changed in place is no change of
// its folder; a file added, removed, renamed or replaced is.
class FolderWatch {
public:
    explicit FolderWatch(std::string path = ".") : path_(std::move(path)) {}
    bool unchanged();

private:
    std::string path_;
    struct stat seen_ {};
    bool settled_ = false;
};

// The same once per scoring pass, the folder read again only when the
// committee may have changed: its device, inode, modification or change time
// differ from those of the last reading, or that reading began soon after
// the folder's last change (time stamps are coarser than the clock: a
// change just after a reading may leave them as they were; soon is 50 ms on
// a local file system whose stamps show fractions of a second, else a
// second, so that the run's own checkpoint in the folder costs a few
// readings, not a second's worth), or a matching entry was of a type the
// folder does not tell, or a link (its target may change while the folder
// stays as it is) unless it points straight at a plain file (not at another
// link) in a folder that stays as it was, settled as this one: a file there
// can then neither go nor change its type. A member file changed in place is
// no change of the folder: that is the member identity's business.
class CommitteeListing {
public:
    explicit CommitteeListing(const Collation& collation);
    std::vector<std::string> operator()();

private:
    // A folder as it was at a reading.
    struct Seen {
        std::string path;
        struct stat stamps {};
    };
    friend class FolderWatch;
    static bool same_folder(const struct stat& a, const struct stat& b);
    static bool settled_before(const char* path, const struct stat& folder, const timespec& moment);
    static bool still_as_seen(const Seen& folder);
    static bool targets_seen(const std::vector<std::string>& links, const timespec& began, std::vector<Seen>& folders);

    const Collation& collation_;
    struct stat folder_ {};
    bool reusable_ = false;
    std::vector<Seen> target_folders_;  // the folders the links point into
    std::vector<std::string> names_;
};

}  // namespace pelmora
