// The subcommands of gsensorctl, grouped in families, and what a subcommand
// gets to run: the run context and its own arguments.
//
// Adding a family (drives, leds, psu, ...):
//   1. Write tools/gsensorctl/families/<name>.cpp. It defines the run functions
//      and registers them, with their help texts, at file scope:
//
//        GSENSORCTL_FAMILY(drives, {"drives", 40, {
//            {"drives", "drives", "the drive slots (GetDrives)", "", {}, cmdDrives},
//        }});
//
//      A subcommand is {name, usage, one-line summary, details or "", its own
//      options, run, privilege, overLan}. Options are {"name", takesValue},
//      read back with Args::value("name") / Args::has("name"); the global
//      options (--json, --lan, ...) are never listed again. A subcommand with
//      words of its own ("psu inventory") takes them from Args::words.
//      The last two may be left out. `privilege` tells the LAN session
//      privilege that the arguments need when --privilege is not given:
//      nullptr (the default) is user, right for queries; sets return
//      Privilege::Operator, resets Privilege::Admin. `overLan` is false for a
//      subcommand that no BMC answers (the server's own libraries, such as
//      power capping): under --lan it is then refused with kExitNotOverLan
//      instead of answering from the virtual platform.
//   2. Add the file to the source list in tools/gsensorctl/CMakeLists.txt.
// The number after the family's name places it in 'gsensorctl --help': the
// families are listed by that number (sensors 10, power and BMC 20, power
// capping 30; new families take the next free ten). Output goes through the
// row model of output.hpp so that the table and the JSON come from one place;
// library calls go through callLibrary().
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace gsensorctl {

// LAN session privilege levels (IPMI 2.0 section 6.8), least first.
enum class Privilege { User, Operator, Admin };

struct Context {
    bool json = false;
    bool csv = false;  // tables as CSV
    bool verbose = false;
    bool quiet = false;                     // no progress line
    bool lan = false;                       // a real BMC over LAN
    Privilege privilege = Privilege::User;  // the LAN session's
};

// Arguments of one subcommand, after the global options were taken out.
struct Args {
    std::vector<std::string> words;                            // positional
    std::vector<std::pair<std::string, std::string>> options;  // name without "--", value
    bool has(const std::string &name) const;
    const std::string *value(const std::string &name) const;  // the last one given wins
};

struct Option {
    const char *name;  // without "--"
    bool takesValue;
};

struct Subcommand {
    const char *name;
    const char *usage;    // after "gsensorctl [OPTIONS] "
    const char *summary;  // one line
    const char *help;     // details, may be empty
    std::vector<Option> options;
    int (*run)(const Context &, const Args &);
    Privilege (*privilege)(const Args &) = nullptr;  // nullptr: Privilege::User
    bool overLan = true;
};

struct Family {
    const char *name;
    int order;  // place in the help overview
    std::vector<Subcommand> subcommands;
};

// Registers a family at start-up; a subcommand name given twice stops the program.
struct FamilyRegistration {
    explicit FamilyRegistration(Family family);
};

#define GSENSORCTL_FAMILY(id, ...)                                        \
    static const ::gsensorctl::FamilyRegistration id##FamilyRegistration( \
        ::gsensorctl::Family __VA_ARGS__)

// Every subcommand, family by family in help order.
std::vector<const Subcommand *> subcommands();
const Subcommand *findSubcommand(const std::string &name);

// Runs one library call with its standard output captured; the captured
// diagnostic lines go to stderr with --verbose and are dropped otherwise.
int callLibrary(const Context &ctx, const std::function<int()> &call);

}  // namespace gsensorctl
