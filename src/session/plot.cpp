/*
 * Draws a convergence record by building a gnuplot script in memory and piping it to a gnuplot
 * child process. plot_record() reads the whole record, finds the number of populations from its
 * header, the end of the x axis from its last row and the labels from a values table, and hands
 * these to plot_script(). gnuplot draws into a temporary, which commit() puts in place only after
 * gnuplot has succeeded. File names and labels enter the script through gnuplot_quoted(), so no
 * character in them can end a string.
 */
#include "session/plot.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <optional>

#include "base/child.hpp"
#include "base/replaced_file.hpp"
#include "problem/text_file.hpp"
#include "problem/units.hpp"
#include "session/record.hpp"

namespace pelmora {
namespace {

// The number of populations whose header the record has, or nothing.
std::optional<int> populations_of(const std::string& text) {
    // The order of the tries does not matter: after its last score a header goes on with
    // ",best_score" where a longer one has the next ",score_pop", so no header is the start of
    // another. A record of ten or more populations matches none.
    for (int pops = 1; pops <= 9; ++pops)
        for (const RecordHeader form : {RecordHeader::current, RecordHeader::before_member_answers})
            if (text.starts_with(record_header(pops, form))) return pops;
    return {};
}

bool write_all(int fd, const std::string& text) {
    std::size_t done = 0;
    // A pipe may take only part of the text, so the rest is offered again from done onwards.
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Runs gnuplot with the script on its standard input; how it ended, or
// nothing with errno when it could not be started.
std::optional<ChildEnd> run_gnuplot(const std::string& script) {
    int pipe_fds[2];
    // Close-on-exec matters for the writing end: a gnuplot that inherited it would hold its own
    // input open and never see the end of the script.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::nullopt;
    ChildLaunch launch;
    launch.argv = {"gnuplot"};
    launch.in = ChildStream::descriptor(pipe_fds[0]);
    pid_t pid = -1;
    const int rc = start_child(launch, pid);
    ::close(pipe_fds[0]);
    if (rc != 0) {
        ::close(pipe_fds[1]);
        // start_child() returns its error instead of leaving it in errno, and the closes may
        // change errno, so it is set last. plot_record() tells a missing gnuplot by ENOENT here.
        errno = rc;
        return std::nullopt;
    }
    ::signal(SIGPIPE, SIG_IGN);
    // With SIGPIPE ignored, a gnuplot that exits early makes this write fail instead of ending the
    // process; the caller then learns the outcome from how the child ended.
    write_all(pipe_fds[1], script);
    ::close(pipe_fds[1]);
    // The writing end has to be closed before this wait, or gnuplot would wait for more script
    // while this waits for gnuplot.
    return wait_child(pid);
}

}  // namespace

std::string gnuplot_quoted(const std::string& text) {
    std::string quoted = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // This also drops a zero byte, which strchr() below would otherwise find as the end of its
        // list.
        if (byte < 0x20) continue;
        if (std::isalnum(byte) || std::strchr(" /._-+,:()[]=", c)) {
            quoted += c;
        } else {
            // Always three octal digits, so a digit that follows is not read as part of the
            // escape: a double quote becomes \042. The unsigned byte keeps values above 127 to
            // three digits too.
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\%03o", byte);
            quoted += escape;
        }
    }
    return quoted + "\"";
}

std::string gnuplot_path(const std::string& path) {
    return gnuplot_quoted(path.starts_with('/') ? path : "./" + path);
}

std::string default_plot_name(const std::string& record) {
    const std::size_t slash = record.rfind('/');
    const std::size_t dot = record.rfind('.');
    // A dot counts only in the last path component and not as its first character after a slash:
    // "out/r.csv" gives "out/r.svg", but "a.b/run" gives "a.b/run.svg" and "out/.csv" gives
    // "out/.csv.svg".
    const bool extension = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    return (extension ? record.substr(0, dot) : record) + ".svg";
}

bool long_record(int generations) { return generations >= 100; }

std::string plot_script(const std::string& record, const std::string& svg, int pops, const PlotAxes& axes) {
    const std::string data = gnuplot_path(record);
    // Column 1 is the generation and 2 to pops + 1 are the scores. With 4 populations best_score
    // is column 6, the prediction 7, its error 8, the target score 9 and the target value 10, so a
    // change to record_header() must be followed here.
    const int best = pops + 2;  // columns after the leading scores
    std::string s;
    s += "set encoding utf8\nset terminal svg size 960,760 dynamic noenhanced font 'Sans,13' background '#ffffff'\n";
    s += "set output " + gnuplot_path(svg) + "\n";
    s += "set datafile separator comma\n";
    s += "set multiplot layout 2,1 title 'pelmora-run: convergence of the search' font 'Sans,15'\n";
    s += "set grid\nset key inside right top opaque box\nset lmargin 12\n";
    const std::string property = axes.property_name.empty() ? "property value" : axes.property_name;
    const std::string per_unit = axes.unit.empty() ? "1 / property unit" : "1/" + axes.unit;
    // A logarithmic axis can't start at 0, so it starts at 1; the end is at least 2 because a
    // range from 1 to 1 would be empty.
    if (axes.log_generations)
        s += "set xlabel 'generation (logarithmic)'\nset logscale x\nset xrange [1:" +
             std::to_string(std::max(axes.generations, 2)) + "]\n";
    else
        s += "set xlabel 'generation'\n";
    s += "set ylabel " + gnuplot_quoted("score = 1 / error [" + per_unit + "]") + "\nset logscale y\n";
    s += "plot for [p=0:" + std::to_string(pops - 1) + "] " + data +
         " skip 1 using 1:(column(p+2)) with lines lw 2 title sprintf('leading score, population %d', p), \\\n"
         "     " + data + " skip 1 using 1:" + std::to_string(best + 3) +
         " with lines dt 2 lw 2 lc rgb 'black' title 'target score'\n";
    const std::string prediction = std::to_string(best + 1);
    const std::string error = std::to_string(best + 2);
    // Settings carry over from the upper plot: the score's logarithmic y axis has to be undone,
    // while the x axis stays as it was.
    s += "unset logscale y\nset key inside right bottom opaque box\nset ylabel " + gnuplot_quoted(axes.unit.empty() ? property : property + " [" + axes.unit + "]") +
         "\n";
    // The band from prediction minus error to prediction plus error comes first, so that the two
    // lines are drawn on top of it.
    s += "plot " + data + " skip 1 using 1:($" + prediction + "-$" + error + "):($" + prediction + "+$" + error +
         ") with filledcurves fs solid 1.0 noborder lc rgb '#c6dbef' title 'error of the best prediction', \\\n"
         "     " + data + " skip 1 using 1:" + prediction + " with lines lw 2 lc rgb '#1f77b4' title 'best prediction', \\\n"
         "     " + data + " skip 1 using 1:" + std::to_string(best + 4) +
         " with lines dt 2 lw 2 lc rgb 'black' title 'target value'\n";
    s += "unset multiplot\nset output\n";
    return s;
}

namespace {

// The generation of the record's last row.
int last_generation(const std::string& text) {
    // Trailing line ends are skipped first, so the search for a line break finds the one before
    // the last row. atoi() stops at the comma: "250,0.5" gives 250, and a record with only its
    // header gives 0.
    const std::size_t end = text.find_last_not_of("\r\n");
    if (end == std::string::npos) return 0;
    const std::size_t start = text.rfind('\n', end);
    return std::atoi(text.c_str() + (start == std::string::npos ? 0 : start + 1));
}

// The property's name and unit from the table beside the record, else from
// the one in the current directory.
PlotAxes axes_for(const std::string& record, const std::string& text) {
    PlotAxes axes;
    axes.generations = last_generation(text);
    axes.log_generations = long_record(axes.generations);
    const std::size_t slash = record.rfind('/');
    const std::string beside = slash == std::string::npos ? "" : record.substr(0, slash + 1);
    // The first table that can be read wins. When neither can, the names stay empty and
    // plot_script() uses its general labels.
    for (const std::string& folder : {beside, std::string()}) {
        try {
            const Units units = units_of_table(read_values_table(folder + "values"));
            axes.property_name = units.property_name;
            axes.unit = units.property;
            return axes;
        } catch (const FatalError&) {  // no readable table there
        }
    }
    return axes;
}

}  // namespace

int plot_record(const std::string& record, const std::string& given_svg) {
    const std::string svg = given_svg.empty() ? default_plot_name(record) : given_svg;
    const std::optional<std::string> text = read_text_file(record.c_str());
    if (!text) {
        std::fprintf(stderr, "pelmora-run: can't read the record \"%s\": %s\n", record.c_str(), std::strerror(errno));
        return 1;
    }
    const std::optional<int> pops = populations_of(*text);
    if (!pops) {
        std::fprintf(stderr, "pelmora-run: \"%s\" is not a record of pelmora-run (--record): its header differs\n",
                     record.c_str());
        return 1;
    }
    // gnuplot_quoted() drops control characters, so a name with a line break would reach gnuplot
    // as the name of another file.
    if (record.find('\n') != std::string::npos || svg.find('\n') != std::string::npos) {
        std::fputs("pelmora-run: plot: file names with a line break are not supported\n", stderr);
        return 1;
    }
    // gnuplot draws into a fresh temporary of its own that replaces svg.
    ReplacedFile drawn(svg);
    if (!drawn.stream()) {
        std::fprintf(stderr, "pelmora-run: can't write \"%s\": %s\n", svg.c_str(), std::strerror(errno));
        return 1;
    }
    const std::optional<ChildEnd> end = run_gnuplot(plot_script(record, drawn.temporary(), *pops, axes_for(record, *text)));
    if (!end && errno == ENOENT) {
        std::fputs("pelmora-run: gnuplot is not installed; install the Debian package gnuplot-nox "
                   "(apt-get install gnuplot-nox)\n",
                   stderr);
        return 1;
    }
    // The order of the tests counts: commit() is reached only when gnuplot was started and
    // succeeded.
    if (!end || !end->succeeded() || !drawn.commit()) {
        std::fprintf(stderr, "pelmora-run: gnuplot could not draw \"%s\"\n", svg.c_str());
        return 1;
    }
    return 0;
}

}  // namespace pelmora
