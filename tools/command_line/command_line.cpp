#include "tools/command_line/command_line.h"

#include <CLI/CLI.hpp>
#include <deque>
#include <iostream>
#include <utility>
#include <vector>

namespace commandline {

struct Option::Impl {
    CLI::Option* option;
};

struct App::Impl {
    CLI::App app;
    // A deque, so that the options' handles stay where they are as more are added.
    std::deque<Option::Impl> options;

    Option handle(CLI::Option* option) {
        options.push_back(Option::Impl{option});
        return Option(&options.back());
    }
};

Option& Option::required() {
    impl_->option->required();
    return *this;
}

Option& Option::captureDefault() {
    impl_->option->capture_default_str();
    return *this;
}

Option& Option::check(CheckFunction check, const std::string& description) {
    impl_->option->check(CLI::Validator(
        [check = std::move(check)](std::string& text) { return check(text); }, description));
    return *this;
}

Option& Option::range(int low, int high) {
    impl_->option->check(CLI::Range(low, high));
    return *this;
}

Option& Option::range(uint64_t low, uint64_t high) {
    impl_->option->check(CLI::Range(low, high));
    return *this;
}

Option& Option::isMember(std::initializer_list<std::string> values) {
    impl_->option->check(CLI::IsMember(std::vector(values)));
    return *this;
}

Option& Option::isMember(std::initializer_list<int> values) {
    impl_->option->check(CLI::IsMember(std::vector(values)));
    return *this;
}

Option& Option::needs(const Option& other) {
    impl_->option->needs(other.impl_->option);
    return *this;
}

Option& Option::excludes(const std::string& name) {
    impl_->option->excludes(name);
    return *this;
}

App::App(const std::string& description, const std::string& name)
    : impl_(new Impl{CLI::App{description, name}, {}}) {}

App::~App() = default;

Option App::addOption(const std::string& names, std::string& value,
                      const std::string& description) {
    return impl_->handle(impl_->app.add_option(names, value, description));
}

Option App::addOption(const std::string& names, int& value, const std::string& description) {
    return impl_->handle(impl_->app.add_option(names, value, description));
}

Option App::addOption(const std::string& names, double& value, const std::string& description) {
    return impl_->handle(impl_->app.add_option(names, value, description));
}

Option App::addOption(const std::string& names, uint16_t& value, const std::string& description) {
    return impl_->handle(impl_->app.add_option(names, value, description));
}

Option App::addOption(const std::string& names, uint32_t& value, const std::string& description) {
    return impl_->handle(impl_->app.add_option(names, value, description));
}

Option App::addOption(const std::string& names, uint64_t& value, const std::string& description) {
    return impl_->handle(impl_->app.add_option(names, value, description));
}

Option App::addOption(const std::string& names, std::vector<std::string>& values,
                      const std::string& description) {
    return impl_->handle(
        impl_->app.add_option(names, values, description)->allow_extra_args(false));
}

Option App::addFlag(const std::string& names, bool& value, const std::string& description) {
    return impl_->handle(impl_->app.add_flag(names, value, description));
}

Option App::getOption(const std::string& name) {
    return impl_->handle(impl_->app.get_option(name));
}

std::size_t App::count(const std::string& name) const { return impl_->app.count(name); }

std::optional<int> App::parse(int argc, const char* const* argv, std::ostream& out,
                              std::ostream& err) {
    try {
        impl_->app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return impl_->app.exit(e, out, err);
    }
    return std::nullopt;
}

std::optional<int> App::parse(int argc, const char* const* argv) {
    return parse(argc, argv, std::cout, std::cerr);
}

}  // namespace commandline
