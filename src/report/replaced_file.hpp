#pragma once

#include <cstdio>
#include <string>

namespace pelmora {

// A file that is replaced as a whole: it is written under a temporary name in
// the same folder and renamed into place on commit(), so a run stopped at any
// moment leaves either the complete old file or the complete new one.
class ReplacedFile {
public:
    explicit ReplacedFile(std::string path);
    ~ReplacedFile();
    ReplacedFile(const ReplacedFile&) = delete;
    ReplacedFile& operator=(const ReplacedFile&) = delete;

    std::FILE* stream() const { return file_; }
    // Closes the temporary file and renames it; false (with errno) on failure.
    bool commit();

private:
    std::string path_;
    std::string temporary_;
    std::FILE* file_ = nullptr;
    int open_error_ = 0;
};

// Prints the message for a result file that could not be written.
void report_unwritable(std::FILE* console, const char* path);

}  // namespace pelmora
