// lumafon-update: the online updater. Without options it shows the wizard; --unattended runs the
// same steps without windows for administrators' scripts.

#include <CLI/CLI.hpp>

#include <iostream>

#include "updater/program_folder.h"
#include "updater/unattended.h"

#ifdef LUMAFON_UPDATE_GUI
#include "updater/forms/update_form.h"
#endif

int main(int argc, char** argv) {
    CLI::App app{"Lumafon online updater: brings the program folder up to date from an update server."};
    // Left empty when not given, so resolveUpdateTarget can tell a named folder from none.
    std::optional<std::string> home;
    std::optional<std::string> server;
    bool unattended = false;
    bool noRestart = false;
    app.add_option("--home", home, "program folder (default: $ORVANE_HOME, else this program's folder)");
    app.add_flag("--unattended", unattended, "update without windows; log on standard output");
    app.add_option("--server", server, "server name from vedu.ini section [update], or a URL");
    app.add_flag("--no-restart", noRestart, "do not start the client (vedu.ini exe) after installing");
    // Returns from main with CLI11's exit code on --help or on a parse error.
    CLI11_PARSE(app, argc, argv);

    // The folder and the package-manager check are settled before either mode runs, so the wizard
    // and --unattended refuse the same folders.
    const updater::UpdateTarget target = updater::resolveUpdateTarget(home);
    const auto& folder = target.home;
    if (target.packageManaged) {
        // The files belong to the package manager; replacing them would break its records.
        std::cerr << "lumafon-update: " << updater::kPackageManagedText << " (" << folder.string() << ")" << std::endl;
#ifdef LUMAFON_UPDATE_GUI
        // The window notice is shown only in wizard mode; in both modes the message has already
        // gone to standard error.
        if (!unattended) updater::showPackageManagedNotice(argc, argv);
#endif
        // Exit code 3 is used only for a package-managed folder; 2 below means a build without
        // windows.
        return 3;
    }
    if (unattended) {
        updater::UnattendedOptions options;
        options.home = folder;
        options.server = server;
        options.restartClient = !noRestart;
        return updater::runUnattended(options, std::cout, std::cerr);
    }
#ifdef LUMAFON_UPDATE_GUI
    // The restart flag is the negation of --no-restart, the same as in the unattended options.
    return updater::runUpdateWindow(argc, argv, folder, server, !noRestart);
#else
    std::cerr << "lumafon-update: built without windows; use --unattended" << std::endl;
    return 2;
#endif
}
