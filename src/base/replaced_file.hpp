#pragma once

#include <cstdio>
#include <string>

namespace pelmora {

// How much a replaced file must survive: a plain replacement is whole or
// absent after a crash of the program; a durable one is also on the disk,
// with the folder entry that names it, before commit() returns, so that it
// survives a crash of the machine (checkpoints, manifests).
enum class Durability { plain, durable };

// A file that is replaced as a whole: it is written under a temporary name in
// the same folder and renamed into place on commit(), so a run stopped at any
// moment leaves either the complete old file or the complete new one. The
// temporary is ".NAME.<12 random letters and digits>.tmp", created afresh
// (never through a link or a FIFO already there).
class ReplacedFile {
public:
    explicit ReplacedFile(std::string path, Durability durability = Durability::plain);
    ~ReplacedFile();
    ReplacedFile(const ReplacedFile&) = delete;
    ReplacedFile& operator=(const ReplacedFile&) = delete;

    std::FILE* stream() const { return file_; }
    // For a writer that opens the file by name (gnuplot's output).
    const std::string& temporary() const { return temporary_; }
    // Closes the temporary file and renames it; false (with errno) on failure.
    bool commit();

private:
    std::string path_;
    std::string temporary_;
    std::FILE* file_ = nullptr;
    int open_error_ = 0;
    Durability durability_;
};

// Replaces path with text through a ReplacedFile; 0, or the errno value of
// the first failure.
int replace_file(const std::string& path, const std::string& text, Durability durability = Durability::plain);

// True for a name that ReplacedFile gives the temporaries of `name` (the
// file name, without its folder).
bool is_temporary_of(const std::string& candidate, const std::string& name);

// Prints the message for a result file that could not be written, and
// returns it.
std::string report_unwritable(std::FILE* console, const char* path);

}  // namespace pelmora
