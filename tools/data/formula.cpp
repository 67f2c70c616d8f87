/*
 * Parses a chemical formula by recursive descent and scales the amounts to percent. parse_formula
 * runs a FormulaParser, whose sequence() reads elements and groups until the text or the current
 * group ends; a group calls sequence() again for its contents, so groups may nest. Each level
 * collects into its own Amounts, which the enclosing level then merges with a factor. The parser
 * only moves forward, except that it steps back to the start of a bad symbol or amount so that the
 * message gives that place.
 */
#include "data/formula.hpp"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <map>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace pelmora::tools {

namespace {

constexpr std::string_view element_symbols[] = {
    "H",  "He", "Li", "Be", "B",  "C",  "N",  "O",  "F",  "Ne", "Na", "Mg", "Al", "Si", "P",  "S",  "Cl", "Ar",
    "K",  "Ca", "Sc", "Ti", "V",  "Cr", "Mn", "Fe", "Co", "Ni", "Cu", "Zn", "Ga", "Ge", "As", "Se", "Br", "Kr",
    "Rb", "Sr", "Y",  "Zr", "Nb", "Mo", "Tc", "Ru", "Rh", "Pd", "Ag", "Cd", "In", "Sn", "Sb", "Te", "I",  "Xe",
    "Cs", "Ba", "La", "Ce", "Pr", "Nd", "Pm", "Sm", "Eu", "Gd", "Tb", "Dy", "Ho", "Er", "Tm", "Yb", "Lu", "Hf",
    "Ta", "W",  "Re", "Os", "Ir", "Pt", "Au", "Hg", "Tl", "Pb", "Bi", "Po", "At", "Rn", "Fr", "Ra", "Ac", "Th",
    "Pa", "U",  "Np", "Pu", "Am", "Cm", "Bk", "Cf", "Es", "Fm", "Md", "No", "Lr", "Rf", "Db", "Sg", "Bh", "Hs",
    "Mt", "Ds", "Rg", "Cn", "Nh", "Fl", "Mc", "Lv", "Ts", "Og"};

bool known_element(std::string_view symbol) {
    for (auto known : element_symbols)
        if (known == symbol) return true;
    return false;
}

// Molar amounts of the elements in order of first appearance.
class Amounts {
public:
    // index_ maps an element to its place in list_. try_emplace offers the next free place and
    // leaves an existing entry alone, so a repeated element adds to its first place: "CoCrCo"
    // gives Co 2, Cr 1.
    void add(const std::string& element, double amount) {
        const auto [entry, fresh] = index_.try_emplace(element, list_.size());
        if (fresh) list_.emplace_back(element, 0.0);
        list_[entry->second].second += amount;
    }
    void add_all(const Amounts& other, double factor) {
        for (const auto& [element, amount] : other.list_) add(element, amount * factor);
    }
    double total() const {
        double sum = 0.0;
        for (const auto& entry : list_) sum += entry.second;
        return sum;
    }
    const Composition& list() const { return list_; }

private:
    Composition list_;
    std::map<std::string, std::size_t> index_;
};

class FormulaParser {
public:
    explicit FormulaParser(const std::string& text) : text_(text) {}

    Amounts formula() {
        Amounts amounts = sequence();
        if (position_ < text_.size())
            fail(text_[position_] == ')' ? "a ')' without its '('" : "unexpected '" + std::string(1, text_[position_]) + "'");
        if (amounts.list().empty()) fail("no element");
        return amounts;
    }

private:
    [[noreturn]] void fail(const std::string& what) const {
        throw std::invalid_argument(what + " at character " + std::to_string(position_ + 1));
    }

    void skip_blanks() {
        while (position_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[position_]))) ++position_;
    }

    bool at(char c) {
        skip_blanks();
        return position_ < text_.size() && text_[position_] == c;
    }

    Amounts sequence() {
        Amounts amounts;
        for (;;) {
            skip_blanks();
            // A ')' is left unread for the caller: group() consumes it as its end, while formula()
            // reports it as unmatched.
            if (position_ >= text_.size() || text_[position_] == ')') return amounts;
            if (at('(')) group(amounts);
            else element(amounts);
        }
    }

    void group(Amounts& amounts) {
        ++position_;
        const Amounts inside = sequence();
        if (!at(')')) fail("a '(' without its ')'");
        ++position_;
        if (inside.list().empty()) fail("an empty group");
        // number() skips no blanks, so the amount must touch the ')'.
        const auto amount = number();
        if (!amount) return amounts.add_all(inside, 1.0);
        if (inside.total() <= 0) fail("a group whose amounts add up to 0");
        // The group's contents are scaled to add up to the amount: in "(Co2Cr)90" they total 3,
        // the factor is 30, and Co gets 60 and Cr 30. The check above keeps the divisor from being
        // 0.
        amounts.add_all(inside, *amount / inside.total());
    }

    void element(Amounts& amounts) {
        const std::size_t start = position_;
        if (!std::isupper(static_cast<unsigned char>(text_[position_]))) fail("expected an element symbol");
        ++position_;
        // A lower-case letter is always taken into the symbol, so "Co" is one element and "CO" is
        // two. There is no second try with the first letter alone.
        if (position_ < text_.size() && std::islower(static_cast<unsigned char>(text_[position_]))) ++position_;
        const std::string symbol = text_.substr(start, position_ - start);
        if (!known_element(symbol)) {
            position_ = start;
            fail("\"" + symbol + "\" is no element");
        }
        amounts.add(symbol, number().value_or(1.0));
    }

    // A plain decimal amount right after an element or a group, if any.
    std::optional<double> number() {
        const std::size_t start = position_;
        while (position_ < text_.size() &&
               (std::isdigit(static_cast<unsigned char>(text_[position_])) || text_[position_] == '.'))
            ++position_;
        // No digits means no amount, which differs from an amount of 0: element() then counts 1
        // and group() leaves its contents unscaled.
        if (position_ == start) return std::nullopt;
        const std::string digits = text_.substr(start, position_ - start);
        char* end = nullptr;
        const double value = std::strtod(digits.c_str(), &end);
        // strtod stops at the first character it can't use, so "1.2.3" and a lone "." leave *end
        // on a dot and are refused. The isfinite test refuses a run of digits too long for a
        // double.
        if (*end != '\0' || digits.find('.') != digits.rfind('.') || !std::isfinite(value)) {
            position_ = start;
            fail("\"" + digits + "\" is no amount");
        }
        return value;
    }

    const std::string& text_;
    std::size_t position_ = 0;
};

}  // namespace

Composition parse_formula(const std::string& text) {
    const Amounts amounts = FormulaParser(text).formula();
    const double total = amounts.total();
    // Amounts of 0 are accepted one by one, so only the total shows whether the division below is
    // possible. "Al0.25 Co1 Fe1 Ni1" totals 3.25, which makes Al about 7.69 percent.
    if (!(total > 0)) throw std::invalid_argument("the amounts add up to 0");
    Composition percent = amounts.list();
    for (auto& entry : percent) entry.second = 100 * entry.second / total;
    return percent;
}

}  // namespace pelmora::tools
