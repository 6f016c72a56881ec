#include "app/data_folder.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>

#include "app/import_job.h"

namespace kelvo {
namespace {

constexpr const char* kSettingsKey = "dataFolder";

QString clean(const QString& path) { return path.isEmpty() ? path : QDir::cleanPath(QDir().absoluteFilePath(path)); }

// Copies the files of `from` into the new folder `to`, whole or not at all: a copy cut short (a full
// disk) must not pass for the sample on the next start.
bool copyFolder(const QString& from, const QString& to) {
    if (!QDir().mkpath(QFileInfo(to).path())) return false;
    QTemporaryDir partial(to + QStringLiteral(".partial-XXXXXX"));
    if (!partial.isValid()) return false;
    for (const QFileInfo& file : QDir(from).entryInfoList(QDir::Files)) {
        if (!QFile::copy(file.filePath(), partial.filePath(file.fileName()))) return false;
    }
    if (!QDir().rename(partial.path(), to)) return QFileInfo(to).isDir();  // another start made it first
    partial.setAutoRemove(false);
    return true;
}

}  // namespace

DataFolder resolveDataFolder(const QString& commandLine, const QSettings& settings,
                             const std::function<QString()>& builtIn) {
    if (!commandLine.isEmpty()) return {clean(commandLine), DataFolder::Source::commandLine};
    QString environment = qEnvironmentVariable(kDataFolderVariable);
    if (!environment.isEmpty()) return {clean(environment), DataFolder::Source::environment};
    QString remembered = settings.value(kSettingsKey).toString();
    if (!remembered.isEmpty()) return {clean(remembered), DataFolder::Source::settings};
    QString fallback = builtIn ? builtIn() : QString();
    if (!fallback.isEmpty()) return {clean(fallback), DataFolder::Source::builtIn};
    return {};
}

QString builtInDataFolder(const QString& programDirectory, const QString& userDataDirectory) {
    QString here = QFileInfo(programDirectory).canonicalFilePath();
    if (!here.isEmpty() && here == QFileInfo(QStringLiteral(KELVO_BUILD_BIN_DIR)).canonicalFilePath()) {
        return QString::fromStdString(ImportJob::defaultDataDirectory());
    }
    // Installed: never the build tree, which may be gone or belong to someone else.
    QString installed = QDir(programDirectory).filePath(QStringLiteral(KELVO_INSTALLED_DATA_DIR));
    if (!QFileInfo(installed).isDir() || userDataDirectory.isEmpty()) return {};
    // The export goes beside the data folder, so the copy keeps the sample's own folder name.
    QString copy = QDir::cleanPath(userDataDirectory + QStringLiteral("/data/") + QFileInfo(installed).fileName());
    if (QFileInfo(copy).isDir()) return copy;  // made on an earlier start; the user's changes stay
    if (!copyFolder(installed, copy)) {
        qWarning().noquote() << "kelvo-import: the sample data could not be copied into" << copy;
        return {};
    }
    return copy;
}

void rememberDataFolder(QSettings& settings, const QString& path) { settings.setValue(kSettingsKey, clean(path)); }

}  // namespace kelvo
