/*
 * Runs the CLI11 parser and turns its exceptions into an exit status. CallForHelp derives from
 * ParseError, so it has to be caught first.
 */
#include "common/command_line.hpp"

#include <iostream>

namespace pelmora::tools {

std::optional<int> parse_command_line(CLI::App& app, int argc, char** argv) {
    try {
        app.parse(argc, argv);
        return std::nullopt;
    } catch (const CLI::CallForHelp&) {
        std::cout << app.help();
        return 0;
    } catch (const CLI::ParseError& fault) {
        std::cerr << app.get_name() << ": " << fault.what() << "\nRun with --help for the options.\n";
        return 2;
    }
}

}  // namespace pelmora::tools
