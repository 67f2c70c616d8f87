/*
 * Finds the last non-blank line of a console file by streaming through it from the start, keeping
 * just the open line and the latest non-blank one. last_console_line feeds the pieces from the
 * plain or the zstd reader to LastLine and then calls finish for the result.
 */
#include "campaign/console_tail.hpp"

#include <zstd.h>

#include <fstream>
#include <memory>
#include <string_view>
#include <vector>

namespace pelmora::campaign {
namespace {

// Keeps the last line that is not blank of the text streaming past.
class LastLine {
public:
    void take(std::string_view data) {
        for (std::size_t end = data.find('\n'); end != std::string_view::npos; end = data.find('\n')) {
            current_.append(data.substr(0, end));
            settle();
            data.remove_prefix(end + 1);
        }
        current_.append(data);
    }
    std::string finish() {
        settle();  // a fatal message may have no line end
        return last_;
    }

private:
    // A blank line leaves last_ as it is, but current_ is cleared either way: after "failed\n\n"
    // the result is still failed.
    void settle() {
        if (current_.find_first_not_of(" \t\r") != std::string::npos) last_ = current_;
        current_.clear();
    }
    std::string current_;
    std::string last_;
};

void read_compressed(std::ifstream& in, LastLine& lines) {
    std::unique_ptr<ZSTD_DStream, decltype(&ZSTD_freeDStream)> stream(ZSTD_createDStream(), ZSTD_freeDStream);
    std::vector<char> packed(ZSTD_DStreamInSize());
    std::vector<char> text(ZSTD_DStreamOutSize());
    while (in.read(packed.data(), static_cast<std::streamsize>(packed.size())) || in.gcount() > 0) {
        ZSTD_inBuffer input{packed.data(), static_cast<std::size_t>(in.gcount()), 0};
        while (input.pos < input.size) {
            ZSTD_outBuffer output{text.data(), text.size(), 0};
            const std::size_t rc = ZSTD_decompressStream(stream.get(), &output, &input);
            // Text from earlier calls has already been taken, so finish still gives the last line
            // before the damage.
            if (ZSTD_isError(rc)) return;  // damaged from here on
            lines.take(std::string_view(text.data(), output.pos));
        }
    }
}

}  // namespace

std::string last_console_line(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return "";
    LastLine lines;
    if (file.extension() == ".zst") {
        read_compressed(in, lines);
    } else {
        std::vector<char> buffer(1 << 16);
        // A short last read fails but leaves gcount above 0, so its bytes are taken as well.
        while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0)
            lines.take(std::string_view(buffer.data(), static_cast<std::size_t>(in.gcount())));
    }
    return lines.finish();
}

}  // namespace pelmora::campaign
