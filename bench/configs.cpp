/*
 * Turns predictor arguments into a grid of configurations and lays out the directories they run
 * in. Parsed predictors come first, since each configuration points back to one and takes its
 * folder name from the label. For a predictor with a builder, build_committees has to run before
 * prepare, which copies weight files out of the shared committee folders. Labels must differ
 * between predictors, or their folders coincide.
 */
#include "configs.hpp"

#include <unistd.h>

#include <cstdlib>

#include "process.hpp"

namespace bench {

namespace {

// The tables follow examples/steel/values, the only names the committee
// builder knows. The 20-row table repeats six alloying rows and has three
// derived rows; the trailing gene is T_finish in both.
const char* const values_5 = R"(name     x flag fixed  low    high
C        0 1    0      0.04   0.20
Ti       0 1    0      0.00   0.05
N        0 0    0.006  0.002  0.012
TiNb/CN  0 2    0      0.00   0.40
T_finish 0 1    0      780    940
)";

const char* const values_20 = R"(name     x flag fixed  low    high
C        0 1    0      0.04   0.20
Si       0 1    0      0.10   0.60
Mn       0 1    0      0.60   1.80
Ni       0 1    0      0.00   0.50
Cr       0 1    0      0.00   1.00
Mo       0 1    0      0.00   0.40
V        0 1    0      0.00   0.12
Ti       0 1    0      0.00   0.05
Nb       0 1    0      0.00   0.06
N        0 0    0.006  0.002  0.012
TiNb/CN  0 2    0      0.00   0.40
Si       0 1    0      0.10   0.60
Mn       0 1    0      0.60   1.80
Ni       0 1    0      0.00   0.50
Cr       0 1    0      0.00   1.00
Mo       0 1    0      0.00   0.40
V        0 1    0      0.00   0.12
Ti/C     0 2    0      0.00   0.40
Nb/CN    0 2    0      0.00   0.40
T_finish 0 1    0      780    940
)";

// A target of 1 MPa within 1 % is never reached, neither by the constant
// answer 1.0 +- 0.5 nor by a steel, so every run is complete.
const char* const nn_input = "1.0 0.01\n";

const char* values_table(int rows) { return rows == 5 ? values_5 : values_20; }

// Member m (from 1) is _waf, _wbf, ...: predictor numbers 1, 2, ...
std::string member_name(int m) { return std::string("_w") + static_cast<char>('a' + m - 1) + "f"; }

// The member count is not part of the name, so configurations of every size share one committee
// per table: label "net" with 20 rows gives net-committee-r20.
fs::path committee_folder(const fs::path& root, const Predictor& p, int rows) {
    return root / (p.label + "-committee-r" + std::to_string(rows));
}

}  // namespace

Predictor parse_predictor(const std::string& argument) {
    const std::size_t eq = argument.find('=');
    if (eq == std::string::npos) fail("a predictor is <label>=<folder>[,<builder>]: " + argument);
    const std::string rest = argument.substr(eq + 1);
    const std::size_t comma = rest.find(',');
    // Both paths are made absolute here because build_committees later changes the working
    // directory, which would give relative ones another meaning.
    Predictor p{argument.substr(0, eq), fs::absolute(rest.substr(0, comma)), {}};
    if (comma != std::string::npos) p.builder = fs::absolute(rest.substr(comma + 1));
    if (::access((p.folder / "generate44").c_str(), X_OK) != 0)
        fail("no executable generate44 in " + p.folder.string());
    return p;
}

std::vector<int> committee_sizes() {
    const char* chosen = std::getenv("PELMORA_BENCH_MEMBERS");
    if (!chosen) return {1, 4, 16};
    std::vector<int> sizes;
    for (const char* at = chosen; *at;) {
        char* end = nullptr;
        const long members = std::strtol(at, &end, 10);
        if (end == at || members < 1 || members > 16) fail(std::string("PELMORA_BENCH_MEMBERS: ") + chosen);
        sizes.push_back(static_cast<int>(members));
        // Steps over one comma, so "1,4" yields 1, then 4, and stops at the terminator. In "4x"
        // the next pass starts at x, reads no number and fails. An empty variable gives an empty
        // list and so no configurations.
        at = *end == ',' ? end + 1 : end;
    }
    return sizes;
}

std::vector<Config> all_configs(const fs::path& root, const std::vector<Predictor>& predictors) {
    std::vector<Config> configs;
    // Each Config keeps the address of an element of predictors, so that vector must outlive the
    // result and must not grow meanwhile.
    for (const Predictor& p : predictors)
        for (int members : committee_sizes())
            for (int rows : {5, 20})
                configs.push_back({&p, members, rows,
                                   root / (p.label + "-m" + std::to_string(members) + "-r" +
                                           std::to_string(rows))});
    return configs;
}

void build_committees(const fs::path& root, const Predictor& p) {
    for (int rows : {5, 20}) {
        const fs::path folder = committee_folder(root, p, rows);
        fs::remove_all(folder);
        fs::create_directories(folder);
        write_text(folder / "values", values_table(rows));
        // The builder gets "values" and "." as relative paths, so the whole process moves into the
        // folder, and it stays there after the return.
        fs::current_path(folder);
        timed_run({p.builder.string(), "--values", "values", "--out", ".", "--members", "16"},
                  folder / "builder.log");
    }
}

void prepare(const fs::path& root, const Config& c) {
    // Leftovers have to go first: copy_file throws when its destination exists, and members of an
    // earlier, larger committee would still match _w*f.
    fs::remove_all(c.root);
    const fs::path work = c.root / "work";
    fs::create_directories(work);
    fs::create_directories(c.root / "gacode" / "unnormalise");
    write_text(work / "values", values_table(c.rows));
    write_text(work / "nn-input", nn_input);
    const bool built = !c.predictor->builder.empty();
    const fs::path committee = committee_folder(root, *c.predictor, c.rows);
    if (built)
        fs::copy_file(committee / "spec1.t1", work / "spec1.t1");
    else
        write_text(work / "spec1.t1", "");
    // A smaller committee is the first part of the 16 built: 4 members take _waf to _wdf, each
    // with its .lu file.
    for (int m = 1; m <= c.members; ++m) {
        for (const std::string& name : {member_name(m), member_name(m) + ".lu"}) {
            if (built)
                fs::copy_file(committee / name, work / name);
            else
                write_text(work / name, "");
        }
    }
}

}  // namespace bench
