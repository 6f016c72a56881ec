#pragma once

#include <QString>
#include <functional>

class QSettings;

namespace kelvo {

// The folder the import job reads its two workbooks from, and where that choice came from.
struct DataFolder {
    enum class Source { commandLine, environment, settings, builtIn, none };

    QString path;  // absolute and clean; empty when no folder is chosen
    Source source = Source::none;
};

// The environment variable that names the data folder for one run.
inline constexpr const char* kDataFolderVariable = "KELVO_DATA_DIR";

// The folder of a run, first found of: the command line's --data-dir, the environment variable, the
// folder last chosen in the window, this copy's built-in default. The default is asked for only when
// nothing else names a folder, since finding it may copy the sample data.
DataFolder resolveDataFolder(const QString& commandLine, const QSettings& settings,
                             const std::function<QString()>& builtIn);

// The built-in default of the program in programDirectory: the tree's data folder for the program of
// the build tree. An installed program never writes into its prefix, which only root may change: it
// reads a copy of the sample data installed with it, made in userDataDirectory (the user's own
// application data) on first use. None when the sample is missing or cannot be copied.
QString builtInDataFolder(const QString& programDirectory, const QString& userDataDirectory);

// Remembers the folder chosen in the window for later runs, in the window and without.
void rememberDataFolder(QSettings& settings, const QString& path);

}  // namespace kelvo
