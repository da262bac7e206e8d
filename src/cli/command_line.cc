#include "cli/command_line.h"

#include <CLI/CLI.hpp>

namespace {

constexpr const char* DESCRIPTION = "Quillmote-MCP: let a language model drive desktop applications.";

struct Cli {
  CLI::App app{DESCRIPTION, std::string(PROGRAM_NAME)};
  CLI::App* serve = nullptr;
  CLI::App* init = nullptr;
  CLI::App* help = nullptr;
  bool rotate = false;
  std::vector<std::string> help_topics;
};

void build_command(Cli& cli) {
  cli.app.set_help_flag("-h,--help", "Print help");
  cli.app.set_version_flag("-V,--version", std::string(PROGRAM_NAME) + " " + std::string(PROGRAM_VERSION),
                           "Print version");
  cli.app.require_subcommand(0, 1);
  cli.serve = cli.app.add_subcommand("serve", "Serve MCP on standard input and output (the default)");
  cli.init =
      cli.app.add_subcommand("init", "Create the configuration directory, an example configuration and the token");
  cli.init->add_flag("--rotate", cli.rotate, "Replace the existing token");
  cli.help = cli.app.add_subcommand("help", "Print this message or the help of the given subcommand(s)");
  cli.help->add_option("subcommand", cli.help_topics, "The subcommand whose help to print");
}

// CLI11 lets a flag take a value (`--rotate=no` sets it false, `=yes` true)
// and still finds a subcommand after `--`. The command line has neither
// option values nor free arguments, so both are refused the way the parser
// refuses other arguments it does not take.
void refuse_values_and_positional_mark(const std::vector<std::string>& args) {
  for (auto arg = args.begin(); arg != args.end(); ++arg) {
    // The error lists its arguments in reverse, as CLI11 keeps them.
    if (*arg == "--") throw CLI::ExtrasError(std::vector<std::string>(args.rbegin(), std::make_reverse_iterator(arg)));
    if (arg->starts_with("--rotate=")) throw CLI::ArgumentMismatch::FlagOverride("--rotate");
  }
}

std::string usage_error(const std::string& program, const std::string& message) {
  return "error: " + message + "\n\nUsage: " + program +
         " [OPTIONS] [SUBCOMMAND]\n\nFor more information, try '--help'.\n";
}

std::variant<CliCommand, CliOutput> help_output(Cli& cli, const std::string& program) {
  CLI::App* topic = &cli.app;
  for (const auto& name : cli.help_topics) {
    CLI::App* next = nullptr;
    for (CLI::App* sub : topic->get_subcommands({})) {
      if (sub->get_name() == name) next = sub;
    }
    if (next == nullptr) return CliOutput{usage_error(program, "unrecognized subcommand '" + name + "'"), true};
    topic = next;
  }
  // The formatter is called directly: App::help would show the help of the
  // selected subcommand, which is `help` itself here.
  const std::string prefix =
      topic == &cli.app ? std::string(PROGRAM_NAME) : std::string(PROGRAM_NAME) + " " + topic->get_name();
  return CliOutput{topic->get_formatter()->make_help(topic, prefix, CLI::AppFormatMode::Normal), false};
}

}  // namespace

std::variant<CliCommand, CliOutput> parse_command_line(const std::vector<std::string>& args) {
  Cli cli;
  build_command(cli);
  std::string program(PROGRAM_NAME);
  if (!args.empty()) {
    const auto slash = args.front().rfind('/');
    program = slash == std::string::npos ? args.front() : args.front().substr(slash + 1);
  }
  const std::vector<std::string> given(args.size() > 1 ? args.begin() + 1 : args.end(), args.end());
  std::vector<std::string> rest(given.rbegin(), given.rend());  // CLI11 takes its arguments in reverse order
  try {
    cli.app.parse(rest);
    if (!cli.help->parsed()) refuse_values_and_positional_mark(given);
  } catch (const CLI::CallForHelp&) {
    return CliOutput{cli.app.help(), false};
  } catch (const CLI::CallForAllHelp&) {
    return CliOutput{cli.app.help("", CLI::AppFormatMode::All), false};
  } catch (const CLI::CallForVersion&) {
    return CliOutput{std::string(PROGRAM_NAME) + " " + std::string(PROGRAM_VERSION) + "\n", false};
  } catch (const CLI::ParseError& error) {
    return CliOutput{usage_error(program, error.what()), true};
  }
  if (cli.help->parsed()) return help_output(cli, program);
  if (cli.init->parsed()) return InitCommand{cli.rotate};
  return ServeCommand{};
}
