// The family table of gsensorctl, filled by the families' registrations.
#include "registry.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace gsensorctl {
namespace {

// Function-local: registrations run during static initialisation, in any order.
std::vector<Family> &families() {
    static std::vector<Family> table;
    return table;
}

}  // namespace

// Runs before main() for file-scope registrations. All names are checked before the family is
// inserted, and "help" is refused like a taken name.
FamilyRegistration::FamilyRegistration(Family family) {
    for (const Subcommand &s : family.subcommands) {
        if (findSubcommand(s.name) != nullptr || std::string(s.name) == "help") {
            std::fprintf(stderr, "gsensorctl: subcommand %s is registered twice\n", s.name);
            std::abort();
        }
    }
    auto &table = families();
    // Keeps the table sorted by order; upper_bound puts an equal number behind those present, so a
    // second 20 lands after the first and before 30.
    auto at = std::upper_bound(table.begin(), table.end(), family.order,
                               [](int order, const Family &f) { return order < f.order; });
    table.insert(at, std::move(family));
}

std::vector<const Subcommand *> subcommands() {
    std::vector<const Subcommand *> out;
    for (const Family &f : families())
        for (const Subcommand &s : f.subcommands)
            out.push_back(&s);
    return out;
}

const Subcommand *findSubcommand(const std::string &name) {
    for (const Family &f : families())
        for (const Subcommand &s : f.subcommands)
            if (name == s.name)
                return &s;
    return nullptr;
}

// An option given with an empty value still counts as present, because value() returns a pointer
// to it.
bool Args::has(const std::string &name) const {
    return value(name) != nullptr;
}

const std::string *Args::value(const std::string &name) const {
    const std::string *found = nullptr;
    // The scan does not stop at a match, so with values 1 and 2 for one name the result points to
    // 2.
    for (const auto &o : options)
        if (o.first == name)
            found = &o.second;
    return found;
}

}  // namespace gsensorctl
