// The tools' command-line parser: options bound to variables, with the checks and help of
// CLI11, which only command_line.cpp includes. Each call makes the same CLI11 call with the same
// strings, in the order the caller makes them, so help and messages are CLI11's own.
#ifndef COMMAND_LINE_COMMAND_LINE_H
#define COMMAND_LINE_COMMAND_LINE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace commandline {

// Checks an option's text: "" when it is good, else the reason shown after the option's name.
using CheckFunction = std::function<std::string(const std::string& text)>;

class App;

// One option of an App, valid while the App lives. Each modifier returns the option itself so
// that they chain as CLI11's do.
class Option {
public:
    Option& required();
    // The bound variable's value now is shown in the help as the default.
    Option& captureDefault();
    // `description` stands for the value in the help (e.g. "SECONDS").
    Option& check(CheckFunction check, const std::string& description);
    // The value as the type of the bounds (int: "INT in [...]", uint64_t: "UINT in [...]").
    Option& range(int low, int high);
    Option& range(uint64_t low, uint64_t high);
    Option& isMember(std::initializer_list<std::string> values);
    Option& isMember(std::initializer_list<int> values);
    Option& needs(const Option& other);
    Option& excludes(const std::string& name);

private:
    friend class App;
    struct Impl;
    explicit Option(Impl* impl) : impl_(impl) {}
    Impl* impl_;
};

class App {
public:
    // An empty `name` is taken from argv[0] when parsing.
    explicit App(const std::string& description, const std::string& name = "");
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    Option addOption(const std::string& names, std::string& value,
                     const std::string& description = "");
    Option addOption(const std::string& names, int& value, const std::string& description = "");
    Option addOption(const std::string& names, double& value, const std::string& description = "");
    Option addOption(const std::string& names, uint16_t& value,
                     const std::string& description = "");
    Option addOption(const std::string& names, uint32_t& value,
                     const std::string& description = "");
    Option addOption(const std::string& names, uint64_t& value,
                     const std::string& description = "");
    // Repeatable: one value each time the option is given ("--x a --x b"), never the words
    // after it, so that a positional argument after it stays one.
    Option addOption(const std::string& names, std::vector<std::string>& values,
                     const std::string& description = "");
    Option addFlag(const std::string& names, bool& value, const std::string& description = "");

    // An option added before, by one of its names; throws when there is none.
    Option getOption(const std::string& name);
    // How often the option was given on the parsed command line.
    std::size_t count(const std::string& name) const;

    // Parses the command line into the bound variables. nullopt: the program is to run. Else
    // CLI11's exit code (0 after the help), the help written to `out` or the mistake to `err`.
    std::optional<int> parse(int argc, const char* const* argv, std::ostream& out,
                             std::ostream& err);
    // The same with standard output and standard error.
    std::optional<int> parse(int argc, const char* const* argv);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace commandline

#endif
