#pragma once

#include <QString>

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
// folder last chosen in the window, this copy's built-in default.
DataFolder resolveDataFolder(const QString& commandLine, const QSettings& settings, const QString& builtIn);

// The built-in default of the program in programDirectory: the tree's data folder for the program of
// the build tree; for an installed program the sample data installed with it, or none when missing.
QString builtInDataFolder(const QString& programDirectory);

// Remembers the folder chosen in the window for later runs, in the window and without.
void rememberDataFolder(QSettings& settings, const QString& path);

}  // namespace kelvo
