#include "campaign/summary_plot.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/replaced_file.hpp"
#include "campaign/campaign_error.hpp"
#include "campaign/manifest.hpp"
#include "campaign/spawn.hpp"
#include "session/plot.hpp"

namespace pelmora::campaign {
namespace {

namespace fs = std::filesystem;

std::string printed(const char* format, double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

// A name as a quoted gnuplot data string: data files know no escapes, so
// quotes and control characters become look-alikes.
std::string data_string(const std::string& name) {
    std::string text = "\"";
    for (char c : name) text += c == '"' ? '\'' : static_cast<unsigned char>(c) < 0x20 ? '?' : c;
    return text + "\"";
}

std::vector<std::size_t> composition_rows(const ValuesTable& table) {
    std::vector<std::size_t> rows;
    for (std::size_t r = 0; r < table.rows.size(); ++r)
        if (table.is_composition_row(r)) rows.push_back(r);
    return rows;
}

std::vector<const RunResult*> finished_of(const Target& target, const std::vector<RunResult>& results) {
    std::vector<const RunResult*> finished;
    for (const RunResult& r : results)
        if (r.run.target == target && r.has_best) finished.push_back(&r);
    return finished;
}

// "index seed prediction error", one line per finished seed.
std::string prediction_data(const std::vector<const RunResult*>& runs) {
    std::string text;
    for (std::size_t k = 0; k < runs.size(); ++k)
        text += std::to_string(k) + " \"" + std::to_string(runs[k]->run.seed) + "\" " +
                printed("%.9g", runs[k]->prediction) + " " + printed("%.9g", runs[k]->error) + "\n";
    return text;
}

// "index name mean low high" per composition row, and "index value" per seed
// and row.
std::pair<std::string, std::string> element_data(const ValuesTable& table,
                                                 const std::vector<const RunResult*>& runs) {
    std::string spread;
    std::string seeds;
    const std::vector<std::size_t> rows = composition_rows(table);
    for (std::size_t k = 0; k < rows.size(); ++k) {
        double low = 0.0, high = 0.0, sum = 0.0;
        for (std::size_t s = 0; s < runs.size(); ++s) {
            const double value = runs[s]->composition[rows[k]];
            low = s == 0 ? value : std::min(low, value);
            high = s == 0 ? value : std::max(high, value);
            sum += value;
            seeds += std::to_string(k) + " " + printed("%.9g", value) + "\n";
        }
        const double mean = runs.empty() ? 0.0 : sum / static_cast<double>(runs.size());
        spread += std::to_string(k) + " " + data_string(table.rows[rows[k]].name) + " " + printed("%.9g", mean) + " " +
                  printed("%.9g", low) + " " + printed("%.9g", high) + "\n";
    }
    return {spread, seeds};
}

// An axis label as a gnuplot string: control characters dropped, quotes
// doubled.
std::string label(const std::string& text) {
    std::string shown;
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x20) shown += c;
    return gnuplot_quoted(shown);
}

std::string panels_of(const Target& target, std::size_t k, std::size_t seeds, std::size_t elements,
                      const Units& units) {
    const double value = std::strtod(target.value.c_str(), nullptr);
    const double allowed = std::abs(value * std::strtod(target.accuracy.c_str(), nullptr));
    const std::string n = std::to_string(k);
    const std::string title = "target " + target.value + " within " + target.accuracy;
    std::string s;
    if (seeds == 0) {
        s += "set title 'Target " + target.value + " within " + target.accuracy + ": no finished runs'\n";
        s += "unset xlabel\nunset ylabel\nset xrange [0:1]\nset yrange [0:1]\n";
        return s + "plot 2 notitle\nplot 2 notitle\nset autoscale\n";
    }
    s += "set title 'Best prediction per seed, " + title + "'\n";
    const std::string property = units.property_name.empty() ? "property value" : units.property_name;
    s += "set xlabel 'seed'\nset ylabel " + label(with_unit("predicted " + property, units.property)) + "\n";
    s += "set xrange [-0.5:" + std::to_string(seeds) + "-0.5]\n";
    s += "plot 'predictions-" + n + ".dat' using 1:3:4:xticlabels(2) with yerrorbars pt 7 lc rgb '#1f77b4' " +
         "title 'best prediction +/- committee error', " + printed("%.9g", value) +
         " with lines lw 2 lc rgb '#d62728' title 'target', " + printed("%.9g", value - allowed) +
         " with lines dt 2 lc rgb '#d62728' title 'target +/- accuracy', " + printed("%.9g", value + allowed) +
         " with lines dt 2 lc rgb '#d62728' notitle\n";
    s += "set title 'Composition over the seeds, " + title + "'\n";
    s += "set xlabel 'element'\nset ylabel " +
         label(units.composition.empty() ? "content (percent of the composition)" : with_unit("content", units.composition)) +
         "\n";
    s += "set xrange [-0.5:" + std::to_string(elements) + "-0.5]\n";
    s += "plot 'spread-" + n + ".dat' using 1:3:4:5:xticlabels(2) with yerrorbars pt 5 ps 1.2 lc rgb '#2ca02c' " +
         "title 'mean, bar from lowest to highest seed', 'seeds-" + n +
         ".dat' using 1:2 with points pt 6 lc rgb '#555555' title 'one seed'\n";
    return s + "set autoscale\nset xtics autofreq\n";
}

}  // namespace

std::string summary_script(const std::vector<Target>& targets, const std::vector<std::size_t>& seeds,
                           std::size_t elements, const Units& units) {
    const std::size_t rows = std::max<std::size_t>(targets.size(), 1);
    std::string s = "set terminal svg size 1200," + std::to_string(400 * rows) +
                    " dynamic noenhanced font 'Sans,12' background '#ffffff'\n";
    s += "set grid ytics\nset key below horizontal\n";
    s += "set multiplot layout " + std::to_string(rows) + ",2\n";
    for (std::size_t k = 0; k < targets.size(); ++k) s += panels_of(targets[k], k, seeds[k], elements, units);
    s += "unset multiplot\n";
    return s;
}

std::vector<std::pair<std::string, std::string>> summary_data(const ValuesTable& table,
                                                              const std::vector<Target>& targets,
                                                              const std::vector<RunResult>& results) {
    std::vector<std::pair<std::string, std::string>> files;
    for (std::size_t k = 0; k < targets.size(); ++k) {
        const auto runs = finished_of(targets[k], results);
        const std::string n = std::to_string(k);
        const auto [spread, seeds] = element_data(table, runs);
        files.emplace_back("predictions-" + n + ".dat", prediction_data(runs));
        files.emplace_back("spread-" + n + ".dat", spread);
        files.emplace_back("seeds-" + n + ".dat", seeds);
    }
    return files;
}

int draw_summary(const fs::path& campaign, const ValuesTable& table, const std::vector<RunResult>& results) {
    std::vector<Target> targets;
    for (const RunResult& r : results)
        if (std::find(targets.begin(), targets.end(), r.run.target) == targets.end()) targets.push_back(r.run.target);

    const fs::path folder = campaign / "plot";
    fs::create_directories(folder);
    for (const auto& [name, text] : summary_data(table, targets, results)) replace_file(folder / name, text);
    std::vector<std::size_t> seeds;
    for (const Target& target : targets) seeds.push_back(finished_of(target, results).size());
    replace_file(folder / "summary.gp", summary_script(targets, seeds, composition_rows(table).size(), units_of_table(table)));

    const fs::path gnuplot = find_on_path("gnuplot");
    if (gnuplot.empty()) {
        std::fputs("pelmora-campaign: gnuplot is missing (on Debian: apt-get install gnuplot-nox); "
                   "results.csv is written, summary.svg is not\n", stderr);
        return 1;
    }
    const fs::path svg = campaign / "summary.svg";
    ReplacedFile drawn(svg);
    if (!drawn.stream()) throw CampaignError("can't write " + svg.string() + ": " + std::strerror(errno));
    ChildLaunch plot;
    plot.argv = {gnuplot.string(), "summary.gp"};
    plot.folder = folder;
    plot.out = ChildStream::descriptor(::fileno(drawn.stream()));
    const ChildEnd end = run_child(plot);
    struct stat drawing {};
    if (end.exit_status != 0 || ::fstat(::fileno(drawn.stream()), &drawing) != 0 || drawing.st_size == 0) {
        std::fputs("pelmora-campaign: gnuplot could not draw summary.svg (script: plot/summary.gp)\n", stderr);
        return 1;
    }
    if (!drawn.commit()) throw CampaignError("can't write " + svg.string() + ": " + std::strerror(errno));
    return 0;
}

}  // namespace pelmora::campaign
