#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/child.hpp"
#include "batch/committee_listing.hpp"
#include "fast/change_notices.hpp"

namespace pelmora {

// What tells versions of a file apart: device, inode, size, modification time
// and change time, following symbolic links. The change time cannot be set
// back, so a file rewritten with its size and modification time restored is
// still seen.
struct FileStamp {
    bool found = false;  // false: the file cannot be found
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modified_s = 0, modified_ns = 0, changed_s = 0, changed_ns = 0;

    bool operator==(const FileStamp&) const = default;
};

FileStamp file_stamp(const std::string& path);

// A file's stamp as the cache keeps it, as text; "-" for a file that cannot
// be found.
std::string file_identity(const std::string& path);

// What a member's answer depends on besides its input: its name, its weight
// file and ".lu" file, and the files every member shares (spec1.t1, the
// predictor, the --link files), as one text.
class CommitteeFiles {
public:
    CommitteeFiles(const std::string& predictor, const std::vector<std::string>& links);
    std::string member_identity(const std::string& weight_file) const;

private:
    std::string shared_;
};

// The member identities of each pass's committee. Every file is looked at
// once per pass; the texts are made again only when a name, the predictor
// or a file's stamp changed since the last pass. A plain file of the working
// folder, or the plain file a link there points straight at (a campaign's
// run folders link the committee's files), is kept open and looked at
// through its descriptor, which sees it changed in place, while the working
// folder and the target's folder unchanged (FolderWatch) say that no name
// there was given to another file since; other files, and every file after
// one of its folders changed, are looked up by name. While the kernel gives
// no notice of a change to the open files (ChangeNotices), their stamps are
// those of the last look.
class CommitteeIdentities {
public:
    CommitteeIdentities() = default;
    ~CommitteeIdentities();
    CommitteeIdentities(const CommitteeIdentities&) = delete;
    CommitteeIdentities& operator=(const CommitteeIdentities&) = delete;

    // True when the identities changed (or were not known). A predictor
    // that is no program (a runner's own, see MemberRunner) has no file to
    // look at. folder_unchanged: FolderWatch's word on the working folder
    // at this pass.
    bool update(const std::string& predictor, bool predictor_is_a_file, const std::vector<std::string>& links,
                const std::vector<std::string>& names, bool folder_unchanged);
    const std::vector<std::string>& texts() const { return texts_; }

private:
    // A file looked at in every pass; open: a plain file of the working
    // folder, or a link's target, by its descriptor.
    struct Watched {
        std::string path;
        int descriptor = -1;
        std::string target_folder;  // the folder of a link's target; "": none
        bool noticed = false;       // open and its changes noticed
        FileStamp seen;             // at the last look
    };
    // A folder that links point into, looked at once per pass.
    struct TargetFolder {
        std::string path;
        FolderWatch watch;
        bool unchanged = false;  // at this pass
    };
    FileStamp stamp(std::size_t k, const std::string& path, bool folder_unchanged, bool quiet);
    void renew_notices();
    bool target_folder_unchanged(const Watched& file) const;
    void look_up(Watched& file, const std::string& path);
    void watch_target_folder(const std::string& path);
    void close(Watched& file);

    std::vector<TargetFolder> target_folders_;
    std::vector<Watched> watched_;  // in the order update looks at them
    std::size_t open_ = 0;
    ChangeNotices notices_;
    bool files_opened_or_closed_ = false;  // since the notices were renewed
    std::string predictor_;
    std::vector<std::string> names_;
    std::vector<FileStamp> stamps_;
    std::vector<FileStamp> now_;
    std::vector<std::string> texts_;
};

}  // namespace pelmora
