// The subcommands of orvane-cli, in the order "orvane-cli --help" lists them. A new subcommand
// is a file defining `OrvaneCli::CliCommand <Name>()` plus one line here.
ORVANE_CLI_COMMAND(RunCommand)
ORVANE_CLI_COMMAND(SignInCommand)
ORVANE_CLI_COMMAND(SignOutCommand)
ORVANE_CLI_COMMAND(ManifestSubcommand)
ORVANE_CLI_COMMAND(StatusCommand)
ORVANE_CLI_COMMAND(DepotsCommand)
ORVANE_CLI_COMMAND(InstallCommand)
ORVANE_CLI_COMMAND(VerifyCommand)
ORVANE_CLI_COMMAND(UninstallCommand)
