#pragma once

namespace pelmora {

// How a committee's answers become one error (see net()).
enum class ErrorFormula {
    mean_miss,     // distance of the committee mean from the target, plus the mean squared error bar
    member_spread  // mean squared distance of every member from the target, plus the mean squared error bar
};

// Which slots the generation step varies and how crossover moves genes.
enum class Breeding {
    copy_into_receiver,   // receivers 1..18, partner from k..18, two random mutation slots
    exchange_with_partner // receivers 3..16, partner from 3..16, mutation slots 17 and 18
};

// The build constants of one program.
struct Variant {
    const char* program;
    int POPS;
    int CHROMOS;
    int GENERATION_LIMIT;
    int MIGRATION_PERIOD;
    int ELITE;
    int BEST_POP;
    int SNAPSHOT_PERIOD;  // 0: no snapshots
    ErrorFormula error_formula;
    Breeding breeding;
};

// The long run.
inline constexpr Variant pelmora_output_variant{
    .program = "pelmora_output",
    .POPS = 3,
    .CHROMOS = 20,
    .GENERATION_LIMIT = 10000,
    .MIGRATION_PERIOD = 200,
    .ELITE = 1,
    .BEST_POP = 1,
    .SNAPSHOT_PERIOD = 500,
    .error_formula = ErrorFormula::mean_miss,
    .breeding = Breeding::copy_into_receiver,
};

// The short run.
inline constexpr Variant pelmora_variant{
    .program = "pelmora",
    .POPS = 2,
    .CHROMOS = 20,
    .GENERATION_LIMIT = 3,
    .MIGRATION_PERIOD = 10,
    .ELITE = 3,
    .BEST_POP = 3,
    .SNAPSHOT_PERIOD = 0,
    .error_formula = ErrorFormula::member_spread,
    .breeding = Breeding::exchange_with_partner,
};

}  // namespace pelmora
