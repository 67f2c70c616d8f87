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
    "pelmora_output", 3, 20, 10000, 200, 1, 1, 500,
    ErrorFormula::mean_miss, Breeding::copy_into_receiver};

// The short run.
inline constexpr Variant pelmora_variant{
    "pelmora", 2, 20, 3, 10, 3, 3, 0,
    ErrorFormula::member_spread, Breeding::exchange_with_partner};

}  // namespace pelmora
