#include "app/data_folder.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include "app/import_job.h"

namespace kelvo {
namespace {

constexpr const char* kSettingsKey = "dataFolder";

QString clean(const QString& path) { return path.isEmpty() ? path : QDir::cleanPath(QDir().absoluteFilePath(path)); }

}  // namespace

DataFolder resolveDataFolder(const QString& commandLine, const QSettings& settings, const QString& builtIn) {
    if (!commandLine.isEmpty()) return {clean(commandLine), DataFolder::Source::commandLine};
    QString environment = qEnvironmentVariable(kDataFolderVariable);
    if (!environment.isEmpty()) return {clean(environment), DataFolder::Source::environment};
    QString remembered = settings.value(kSettingsKey).toString();
    if (!remembered.isEmpty()) return {clean(remembered), DataFolder::Source::settings};
    if (!builtIn.isEmpty()) return {clean(builtIn), DataFolder::Source::builtIn};
    return {};
}

QString builtInDataFolder(const QString& programDirectory) {
    QString here = QFileInfo(programDirectory).canonicalFilePath();
    if (!here.isEmpty() && here == QFileInfo(QStringLiteral(KELVO_BUILD_BIN_DIR)).canonicalFilePath()) {
        return QString::fromStdString(ImportJob::defaultDataDirectory());
    }
    // Installed: never the build tree, which may be gone or belong to someone else.
    QString installed = QDir(programDirectory).filePath(QStringLiteral(KELVO_INSTALLED_DATA_DIR));
    return QFileInfo(installed).isDir() ? QDir::cleanPath(installed) : QString();
}

void rememberDataFolder(QSettings& settings, const QString& path) { settings.setValue(kSettingsKey, clean(path)); }

}  // namespace kelvo
