#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

namespace pelmora {

// A file of the working folder that each scoring pass leaves ("norm_test.in",
// "_out") and nobody reads while the run goes on: the bytes of a pass may be
// held and written only when they can be seen (the run ends, stops or fails,
// or a checkpoint is kept), as long as a write by name then does what it
// would have done now. That is so while the folder's names are as they were
// (FolderWatch) and the file is still the plain file the last write by name
// left, one link, the same inode, type, mode, owner, size and change time:
// whatever a pass would find wrong with it (gone, replaced, a folder, a
// link, made unwritable, written by someone else) it still finds at that
// pass, written by name.
class HeldFile {
public:
    explicit HeldFile(const char* name) : name_(name) {}
    ~HeldFile();
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;

    // True when the file is as the last write by name left it, the folder
    // unchanged since the last pass.
    bool unchanged(bool folder_unchanged) const;
    // Holds text when the file is unchanged; false: the caller writes it now.
    bool hold(bool folder_unchanged, std::string_view text);
    // After the caller wrote, replaced or removed the file by name: nothing
    // is held, and the file is looked at afresh.
    void written();
    // The bytes held, if any (then written() once they are written).
    const std::string* held() const { return holding_ ? &held_ : nullptr; }

private:
    const char* name_;
    int descriptor_ = -1;
    struct stat seen_ {};
    std::string held_;
    bool holding_ = false;
};

}  // namespace pelmora
