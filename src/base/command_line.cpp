/*
 * Runs a CLI11 parse and turns its outcome into an exit status, with help wrapped to 80 columns
 * and faults told in one line. The status is nothing when the tool may go on, 0 after help or
 * version, and 2 after a fault. When parsing throws a fault, argv is scanned again from the start,
 * first for a wrong command and then for a wrong option. Either is matched by edit distance
 * against the names registered in the app, and CLI11's own message serves when neither scan finds
 * anything. The numeric validators run inside that parse, and the text they return becomes part of
 * the fault.
 */
#include "base/command_line.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <string_view>
#include <vector>

#include "base/version.hpp"

namespace pelmora {
namespace {

// Gathers the names of the app and of its subcommands at every depth, so an option that belongs to
// another subcommand counts as known and its misuse is left to CLI11's message.
void collect_option_names(const CLI::App& app, std::vector<std::string>& names) {
    for (const CLI::Option* option : app.get_options()) {
        for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
        for (const std::string& name : option->get_snames()) names.push_back("-" + name);
    }
    // The filter that accepts everything is needed: without one, get_subcommands gives only the
    // subcommands that were parsed.
    for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; }))
        collect_option_names(*sub, names);
}

// The commands a person may give: the subcommands that show in the help.
std::vector<std::string> command_names(const CLI::App& app) {
    std::vector<std::string> names;
    for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; }))
        if (!sub->get_group().empty()) names.push_back(sub->get_name());
    return names;
}

// The known name closest to `word`, if it is close enough to be a typo.
std::optional<std::string> nearest(const std::string& word, const std::vector<std::string>& names) {
    std::optional<std::string> best;
    std::size_t best_distance = 3;  // at most two edits
    for (const std::string& name : names) {
        const std::size_t d = edit_distance(word, name);
        // The second test keeps short names from matching almost anything: a name of 3 characters
        // allows 1 edit, and 2 edits need at least 5. An option's dashes count towards its length.
        // As the distance must shrink, the first of equally near names wins.
        if (d < best_distance && 2 * d < name.size()) {
            best = name;
            best_distance = d;
        }
    }
    return best;
}

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    // Three names give "a, b or c", two give "a or b", and one stands alone because k == 0 is
    // tested first.
    for (std::size_t k = 0; k < names.size(); ++k) text += (k == 0 ? "" : k + 1 == names.size() ? " or " : ", ") + names[k];
    return text;
}

std::optional<std::string> unknown_option(const CLI::App& app, int argc, char** argv) {
    std::vector<std::string> known;
    collect_option_names(app, known);
    for (int k = 1; k < argc; ++k) {
        const std::string word = argv[k];
        // What follows a bare "--" is positional, so it is not looked at.
        if (word == "--") break;
        if (!word.starts_with("--")) continue;
        // "--seed=5" is looked up as "--seed"; with no '=' find gives npos and substr keeps the
        // whole word.
        const std::string name = word.substr(0, word.find('='));
        if (std::find(known.begin(), known.end(), name) != known.end()) continue;
        const auto close = nearest(name, known);
        return name + " is no option" + (close ? "; did you mean " + *close + "?" : "");
    }
    return std::nullopt;
}

std::optional<std::string> unknown_command(const CLI::App& app, int argc, char** argv) {
    const std::vector<std::string> commands = command_names(app);
    // Only the first word can be judged: after a leading option, a later word may be that option's
    // value.
    if (commands.empty() || argc < 2 || argv[1][0] == '-') return std::nullopt;
    const std::string word = argv[1];
    if (std::find(commands.begin(), commands.end(), word) != commands.end()) return std::nullopt;
    const auto close = nearest(word, commands);
    if (close) return "'" + word + "' is no command; did you mean " + *close + "?";
    // Where a subcommand is not required, a word with no near name may be an ordinary argument, so
    // nothing is said about it.
    if (app.get_require_subcommand_min() > 0) return "'" + word + "' is no command (" + joined(commands) + ")";
    return std::nullopt;
}

std::string one_line(std::string text) {
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

std::string number_text(double x) {
    std::ostringstream text;
    text << x;
    return text.str();
}

// A finite number spelled whole by `text`.
std::optional<double> number_in(const std::string& text) {
    char* end = nullptr;
    const double x = std::strtod(text.c_str(), &end);
    // strtod skips leading blanks, hence the isspace test. Empty text needs its own test, as *end
    // is '\0' there too. "1.5x" fails on *end, and "inf", "nan" and the overflowing "1e999" fail
    // on isfinite.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0])) || *end != '\0' || !std::isfinite(x))
        return std::nullopt;
    return x;
}

// Columns a line takes: UTF-8 continuation bytes take none.
std::size_t columns(std::string_view text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// One line broken at blanks into lines of at most `width` columns (a longer
// word stands alone); the lines after the first begin with as many blanks
// as it does.
std::string wrapped_line(std::string_view line, std::size_t width) {
    // A line of blanks alone has lead equal to its size, so it comes back unchanged.
    const std::size_t lead = std::min(line.find_first_not_of(' '), line.size());
    const std::string continuation(lead, ' ');
    std::string text(line.substr(0, lead));
    std::size_t used = lead;
    for (std::size_t at = lead; at < line.size();) {
        const std::size_t end = std::min(line.find(' ', at), line.size());
        const std::string_view word = line.substr(at, end - at);
        at = end + 1;
        if (word.empty()) continue;
        // used > lead means the line already holds a word, so an overlong first word causes no
        // empty line. With width 8, "  aa bbb cc" fills 8 columns with "  aa bbb"; "cc" would need
        // 11 and goes to a new line after two blanks.
        if (used > lead && used + 1 + columns(word) > width) {
            text += '\n';
            text += continuation;
            used = lead;
        } else if (used > lead) {
            text += ' ';
            ++used;
        }
        text += word;
        used += columns(word);
    }
    return text;
}

// Every line of the text longer than `width` columns wrapped as
// wrapped_line does.
std::string wrapped(const std::string& text, std::size_t width) {
    std::string result;
    // The <= lets a text that ends in a newline yield a last empty line, which adds nothing, so
    // line breaks are kept exactly.
    for (std::size_t at = 0; at <= text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const std::string_view line = std::string_view(text).substr(at, end - at);
        // Lines that fit are copied untouched because wrapped_line merges runs of blanks between
        // words.
        result += columns(line) > width ? wrapped_line(line, width) : std::string(line);
        if (end < text.size()) result += '\n';
        at = end + 1;
    }
    return result;
}

// CLI11's help with every line within help_width columns: the texts of
// options and subcommands wrapped in their column, the description and
// footer at the full width.
class WrappingFormatter : public CLI::Formatter {
public:
    std::string make_description(const CLI::App* app) const override {
        return wrapped(CLI::Formatter::make_description(app), help_width);
    }
    std::string make_footer(const CLI::App* app) const override {
        return wrapped(CLI::Formatter::make_footer(app), help_width);
    }
    std::string make_option_desc(const CLI::Option* option) const override {
        // The column width must stay below help_width, since the subtraction is unsigned.
        return wrapped(CLI::Formatter::make_option_desc(option), help_width - get_column_width());
    }
    std::string make_subcommand(const CLI::App* sub) const override {
        std::stringstream out;
        CLI::detail::format_help(out, sub->get_display_name(true),
                                 wrapped(sub->get_description(), help_width - get_column_width()),
                                 get_column_width());
        return out.str();
    }

private:
    static constexpr std::size_t help_width = 80;
};

// Subcommands hold their own formatter pointer, so setting the root's does not reach those already
// added. A formatter set earlier is replaced, its column width included.
void use_wrapping_formatter(CLI::App& app, const std::shared_ptr<WrappingFormatter>& formatter) {
    app.formatter(formatter);
    for (CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; }))
        use_wrapping_formatter(*sub, formatter);
}

}  // namespace

std::size_t edit_distance(const std::string& a, const std::string& b) {
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    // d[i][j] is the distance between the first i bytes of a and the first j of b; against an
    // empty prefix it is the other's length.
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i)
        for (std::size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
            // Two swapped neighbours cost one edit, not two: "hlep" is at distance 1 from "help".
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

std::string usage_fault(const CLI::App& app, int argc, char** argv, const CLI::ParseError& fault) {
    if (auto command = unknown_command(app, argc, argv)) return *command;
    if (auto option = unknown_option(app, argc, argv)) return *option;
    return one_line(fault.what());
}

std::optional<int> parse_arguments(CLI::App& app, int argc, char** argv) {
    app.set_version_flag("--version", app.get_name() + " " + version);
    use_wrapping_formatter(app, std::make_shared<WrappingFormatter>());
    try {
        // CLI11 reports help and version as exceptions derived from ParseError, so their handlers
        // must come before the general one.
        app.parse(argc, argv);
        return std::nullopt;
    } catch (const CLI::CallForHelp&) {
        std::cout << app.help();
        return 0;
    } catch (const CLI::CallForVersion& shown) {
        std::cout << shown.what() << '\n';
        return 0;
    } catch (const CLI::ParseError& fault) {
        std::cerr << app.get_name() << ": " << usage_fault(app, argc, argv, fault) << "\nRun with --help for the options.\n";
        return 2;
    }
}

CLI::Validator whole_number(std::uint64_t low, std::uint64_t high) {
    const std::string range = std::to_string(low) + " to " + std::to_string(high);
    return {[low, high, range](std::string& text) -> std::string {
                // Nineteen digits stay below 2^64, so strtoull cannot overflow. Signs, blanks and
                // longer texts, even with leading zeros, are refused.
                const bool digits = !text.empty() && text.size() <= 19 &&
                                    std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
                if (digits) {
                    const std::uint64_t value = std::strtoull(text.c_str(), nullptr, 10);
                    // An empty result tells CLI11 that the value is valid; other text is the
                    // fault.
                    if (value >= low && value <= high) return "";
                }
                return "'" + text + "' is not a whole number from " + range;
            },
            "", "whole number"};
}

CLI::Validator number_above(double low) {
    return {[low](std::string& text) -> std::string {
                const auto x = number_in(text);
                return x && *x > low ? "" : "'" + text + "' is not a number above " + number_text(low);
            },
            "", "number above"};
}

CLI::Validator number_at_least(double low) {
    return {[low](std::string& text) -> std::string {
                const auto x = number_in(text);
                return x && *x >= low ? "" : "'" + text + "' is not a number of " + number_text(low) + " or more";
            },
            "", "number at least"};
}

}  // namespace pelmora
