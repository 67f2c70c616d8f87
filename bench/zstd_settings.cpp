// The processor time zstd takes to compress a console file with each of the
// settings given, fed as pelmora-run feeds it: pieces of a generation's size,
// a frame ended about once a second of a full run.
//   zstd_settings CONSOLE LEVEL:HASHLOG:MINMATCH:WINDOWLOG:LITERALS ...
// (0 leaves a parameter at the level's own value; LITERALS 2 stores them
// uncompressed.)
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

double processor_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Compresses the text; the compressed size, or 0 when zstd fails.
std::size_t compress(ZSTD_CCtx* zstd, const std::string& text) {
    constexpr std::size_t piece = 70000;                    // a steel generation's console
    constexpr std::size_t frame = std::size_t{150} << 20;  // a second of a full run's console
    std::vector<char> out(std::size_t{1} << 22);
    std::size_t total = 0;
    std::size_t in_frame = 0;
    for (std::size_t at = 0; at < text.size(); at += piece) {
        const std::size_t size = std::min(piece, text.size() - at);
        ZSTD_inBuffer in{text.data() + at, size, 0};
        in_frame += size;
        const bool end = in_frame >= frame || at + size == text.size();
        for (;;) {
            ZSTD_outBuffer o{out.data(), out.size(), 0};
            const std::size_t left = ZSTD_compressStream2(zstd, &o, &in, end ? ZSTD_e_end : ZSTD_e_continue);
            if (ZSTD_isError(left)) return 0;
            total += o.pos;
            if (end ? left == 0 : in.pos == in.size) break;
        }
        if (end) in_frame = 0;
    }
    return total;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: zstd_settings CONSOLE LEVEL:HASHLOG:MINMATCH:WINDOWLOG:LITERALS ...\n");
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(file), {}};
    std::printf("| level | hash log | minimum match | window log | literals | processor s | MB |\n");
    std::printf("|---:|---:|---:|---:|---|---:|---:|\n");
    for (int a = 2; a < argc; ++a) {
        int level = 0, hash_log = 0, min_match = 0, window_log = 0, literals = 0;
        if (std::sscanf(argv[a], "%d:%d:%d:%d:%d", &level, &hash_log, &min_match, &window_log, &literals) != 5) {
            std::fprintf(stderr, "zstd_settings: %s is not LEVEL:HASHLOG:MINMATCH:WINDOWLOG:LITERALS\n", argv[a]);
            return 2;
        }
        ZSTD_CCtx* zstd = ZSTD_createCCtx();
        ZSTD_CCtx_setParameter(zstd, ZSTD_c_compressionLevel, level);
        if (hash_log) ZSTD_CCtx_setParameter(zstd, ZSTD_c_hashLog, hash_log);
        if (min_match) ZSTD_CCtx_setParameter(zstd, ZSTD_c_minMatch, min_match);
        if (window_log) ZSTD_CCtx_setParameter(zstd, ZSTD_c_windowLog, window_log);
        if (literals) ZSTD_CCtx_setParameter(zstd, ZSTD_c_literalCompressionMode, literals);
        const double start = processor_seconds();
        const std::size_t size = compress(zstd, text);
        const double seconds = processor_seconds() - start;
        ZSTD_freeCCtx(zstd);
        std::printf("| %d | %d | %d | %d | %s | %.3f | %.1f |\n", level, hash_log, min_match, window_log,
                    literals == 2 ? "stored" : "compressed", seconds, static_cast<double>(size) / 1e6);
    }
    return 0;
}
