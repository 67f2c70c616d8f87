#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <optional>
#include <string>

// The command-line convention of every tool built on CLI11: --help prints the
// help and --version the name and version on standard output, status 0; a
// command line the tool cannot take prints one line "NAME: what is wrong" and
// "Run with --help for the options." on standard error, status 2.
namespace pelmora {

// Parses argv into `app` (adding --version). Returns the status to end with
// when the tool must not go on, nothing when it may.
std::optional<int> parse_arguments(CLI::App& app, int argc, char** argv);

// Checks for numeric options that say what is wrong: "'abc' is not a whole
// number from 1 to 100000", "'-1' is not a number above 0".
CLI::Validator whole_number(std::uint64_t low, std::uint64_t high);
CLI::Validator number_above(double low);
CLI::Validator number_at_least(double low);

// The parse fault in words a person can act on: an unknown option or
// subcommand named with the nearest known one, when there is one.
std::string usage_fault(const CLI::App& app, int argc, char** argv, const CLI::ParseError& fault);

// Edits (insertions, deletions, changes, swaps of neighbours) between a and b.
std::size_t edit_distance(const std::string& a, const std::string& b);

}  // namespace pelmora
