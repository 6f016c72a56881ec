/*
 * Reads the command line, then either runs the import once in the terminal or opens the window.
 * Both ways get their folder from dataFolder(), which needs the organization and application names
 * set and a Qt application alive. The exit code is 0 after a finished import, help or version, 1
 * when the import fails or no display is found, and 2 for a wrong command line; the window returns
 * what its event loop ends with.
 */
#include <CLI/CLI.hpp>
#include <QApplication>
#include <QCoreApplication>
#include <QSettings>
#include <QStandardPaths>
#include <iostream>
#include <string>
#include <vector>

#include "app/data_folder.h"
#include "app/import_job.h"
#include "app/main_window.h"

namespace {

kelvo::DataFolder dataFolder(const std::string& commandLine) {
    // The default constructor finds its store through the organization and application names, so
    // main() sets them before either branch gets here.
    QSettings settings;
    return kelvo::resolveDataFolder(QString::fromLocal8Bit(commandLine), settings, [] {
        return kelvo::builtInDataFolder(QCoreApplication::applicationDirPath(),
                                        QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
    });
}

// `--process` runs the job once without a window, for machines without a display.
int runHeadless(const std::string& dataDir) {
    kelvo::DataFolder folder = dataFolder(dataDir);
    if (folder.path.isEmpty()) {
        std::cerr << "kelvo-import: no data folder is chosen yet: give one with --data-dir DIR or "
                  << kelvo::kDataFolderVariable << ", or choose it in the window\n";
        return 1;
    }
    try {
        kelvo::ImportResult result = kelvo::ImportJob(folder.path.toStdString(), [](const std::string& line) {
                                         // Log lines go to stderr, so stdout carries just the one
                                         // result sentence and can be piped.
                                         std::cerr << line << '\n';
                                     }).run();
        std::cout << kelvo::describe(result) << '\n';
        return 0;
    } catch (const kelvo::ImportError& error) {
        // Caught ahead of std::exception, its base, or the details would be lost.
        std::cerr << "kelvo-import: " << error.what() << "\nDetails: " << error.details() << '\n';
    } catch (const std::exception& error) {
        std::cerr << "kelvo-import: " << error.what() << '\n';
    }
    return 1;
}

// Qt aborts when it finds no display; a plain sentence serves the user better.
bool hasDisplay(const std::vector<std::string>& qtArguments) {
    for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        // A variable set to nothing counts as unset.
        if (!qEnvironmentVariableIsEmpty(variable)) return true;
    }
    for (const std::string& argument : qtArguments) {
        if (argument == "-platform" || argument == "--platform") return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    // Options are read before any Qt application exists, so --help and --version need no display.
    CLI::App cli{
        "Keeps the delivery addresses of known customers and writes them as TSV into the parent of the "
        "data folder. Opens the window unless --process is given."};
    cli.set_version_flag("--version", std::string("kelvo-import ") + KELVO_VERSION);
    bool process = false;
    std::string dataDir;
    cli.add_flag("--process", process, "run the import once without a window and print what it did");
    cli.add_option("--data-dir", dataDir,
                   std::string("read the two lists from this folder for this run (or set ") +
                       kelvo::kDataFolderVariable + "); without either, the folder chosen in the window")
        ->option_text("DIR");
    cli.allow_extras();  // Qt's own options, such as -platform, go on to the window
    try {
        cli.parse(argc, argv);
        // allow_extras() lets unknown options through for Qt, but a run without a window has no
        // use for them, so a mistyped option ends here instead of being ignored.
        if (process && !cli.remaining().empty()) {
            throw CLI::ExtrasError(cli.remaining());
        }
    } catch (const CLI::CallForHelp& e) {
        // Help and version are subclasses of ParseError, so they must be caught before it; exit()
        // prints the text and returns 0.
        return cli.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return cli.exit(e);
    } catch (const CLI::ParseError& e) {
        std::cerr << "kelvo-import: " << e.what() << "\n\n" << cli.help();
        return 2;
    }

    QCoreApplication::setOrganizationName(QStringLiteral("Kelvo"));
    QCoreApplication::setApplicationName(QStringLiteral("kelvo-import"));
    if (process) {
        QCoreApplication application(argc, argv);
        return runHeadless(dataDir);
    }
    if (!hasDisplay(cli.remaining())) {
        std::cerr << "kelvo-import: no display to show the window on; run it with --process to import "
                     "without a window\n";
        return 1;
    }
    QApplication application(argc, argv);
    // Declared after the application, so the window is destroyed before it, as Qt requires of
    // widgets.
    auto window = kelvo::makeMainWindow(dataFolder(dataDir));
    window->show();
    return QApplication::exec();
}
