// FamilyVerbs: how a device family's commands plug into the tool.
//
// A family keeps its verbs in tools/<Family>Commands.cpp and exposes one
// function of type AddFamilyVerbs; main.cpp lists that function in its
// family table and does nothing else for the family.  The function adds
// the family's subcommands to the application and returns, per subcommand,
// its operand check and what it runs.  The options the subcommands parse
// into live in state the returned lambdas share (a std::shared_ptr), so they
// outlive the call.
//
// Thread safety: main thread only.
#pragma once

#include "Commands.h"
#include "Session.h"

#include <CLI/CLI.hpp>

#include <functional>
#include <string>
#include <vector>

namespace quorix_tool {

/// An error of the command line, said in the tool's own words: thrown by a
/// verb's check, reported with the usage exit code.
class UsageError
{
public:
    explicit UsageError(std::string message) : message_(std::move(message)) {}
    const std::string& message() const { return message_; }

private:
    std::string message_;
};

/// A command: its operand checks (throwing UsageError) and what it runs.
struct Verb
{
    CLI::App* command;
    std::function<void()> check;
    std::function<int(Session&)> run;
};

/// What every verb may use once the command line is parsed.
struct VerbContext
{
    /// --json and the other output options (filled in after parsing).
    const OutputOptions& output;
    /// "; see 'quorix CMD --help'" for the parsed command.
    std::function<std::string()> help;
};

/// Adds a family's subcommands to `app`; their verbs.  `context` outlives
/// the verbs.
using AddFamilyVerbs = std::vector<Verb> (*)(CLI::App& app, const VerbContext& context);

} // namespace quorix_tool
