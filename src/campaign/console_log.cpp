/*
 * Picks a few facts out of console text without holding the whole file in memory. scan_console
 * chooses the plain or the zstd reader by the file's extension; both feed pieces of any size to a
 * LineScanner, which joins them into lines. finish must come once, after the last piece, since it
 * handles the line still open.
 */
#include "campaign/console_log.hpp"

#include <zstd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <vector>

#include "campaign/campaign_error.hpp"

namespace pelmora::campaign {
namespace {

constexpr std::string_view generation_line = "generationi is here: ";
constexpr std::string_view target_message = "Target error was ";

// Takes the console text piece by piece and keeps the facts of its lines.
class LineScanner {
public:
    // A line may be cut between two pieces: "ab" then "c\n" leaves ab in partial_, then passes on
    // abc.
    void take(std::string_view data) {
        for (std::size_t end = data.find('\n'); end != std::string_view::npos; end = data.find('\n')) {
            partial_.append(data.substr(0, end));
            line(partial_);
            partial_.clear();
            data.remove_prefix(end + 1);
        }
        partial_.append(data);
    }
    ConsoleFacts finish() {
        line(partial_);
        facts_.found = true;
        return facts_;
    }

private:
    void line(const std::string& text) {
        const std::size_t at = text.find(generation_line);
        // Later lines overwrite earlier ones, so the last number stands; atoi gives 0 when no
        // digits follow.
        if (at != std::string::npos) facts_.generations = std::atoi(text.c_str() + at + generation_line.size());
        // The stop message has no line end of its own: it may start a line.
        if (text.find(target_message) != std::string::npos) facts_.target_reached = true;
        if (text.find_first_not_of(" \t\r") != std::string::npos) facts_.last_line = text;
    }

    std::string partial_;
    ConsoleFacts facts_;
};

void scan_plain(std::ifstream& in, LineScanner& scanner) {
    std::vector<char> buffer(1 << 16);
    // The final read comes up short and fails, so gcount decides: a 70000-byte file gives 65536
    // bytes, then 4464, then none.
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0)
        scanner.take(std::string_view(buffer.data(), static_cast<std::size_t>(in.gcount())));
}

void scan_compressed(std::ifstream& in, LineScanner& scanner, const std::filesystem::path& file) {
    std::unique_ptr<ZSTD_DStream, decltype(&ZSTD_freeDStream)> stream(ZSTD_createDStream(), ZSTD_freeDStream);
    std::vector<char> packed(ZSTD_DStreamInSize());
    std::vector<char> text(ZSTD_DStreamOutSize());
    while (in.read(packed.data(), static_cast<std::streamsize>(packed.size())) || in.gcount() > 0) {
        ZSTD_inBuffer input{packed.data(), static_cast<std::size_t>(in.gcount()), 0};
        // One block of input can expand to more than the output buffer holds, so the call repeats
        // until the block is used up.
        while (input.pos < input.size) {
            ZSTD_outBuffer output{text.data(), text.size(), 0};
            const std::size_t rc = ZSTD_decompressStream(stream.get(), &output, &input);
            if (ZSTD_isError(rc))
                throw CampaignError(file.string() + ": damaged zstd data: " + ZSTD_getErrorName(rc));
            scanner.take(std::string_view(text.data(), output.pos));
        }
    }
}

}  // namespace

ConsoleFacts scan_console(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    // A file that can't be opened keeps found false, while an empty one reaches finish and gets
    // found true.
    if (!in) return {};
    LineScanner scanner;
    if (file.extension() == ".zst")
        scan_compressed(in, scanner, file);
    else
        scan_plain(in, scanner);
    return scanner.finish();
}

}  // namespace pelmora::campaign
