#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <string>

#include "app/data_folder.h"
#include "app/import_job.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QSettings;
class QThread;

namespace kelvo {

// The main page: an app bar with the title, the data folder with "Change folder...", the "process"
// button and a status line that says what the last run did. Qt widgets keep their own state, so
// this class is both the page and its state.
//
// The job runs on a thread of its own, so the window repaints and answers while it works; the
// button stays disabled until the run has ended, so there is never more than one run at a time.
class MyHomePage : public QWidget {
    Q_OBJECT

public:
    // Runs the import on the given data folder; may be called on any thread.
    using Job = std::function<ImportResult(const std::string& dataFolder)>;

    // The chosen folder is remembered in settings, which must outlive the page.
    MyHomePage(const QString& title, Job job, DataFolder folder, QSettings* settings, QWidget* parent = nullptr);
    ~MyHomePage() override;  // waits for a running job: it writes into a folder the user expects done

    QPushButton* processButton() const { return _processButton; }
    QLabel* statusLine() const { return _statusLine; }
    const DataFolder& dataFolder() const { return _folder; }

    // Uses this folder from now on and remembers it for later runs.
    void setDataFolder(const QString& path);

signals:
    // A run has ended and the status line tells how.
    void runFinished();

private slots:
    void _onProcess();
    void _onChangeFolder();
    void _onOpenFolder();

private:
    enum class Severity { info, warning, error };
    struct Outcome;

    void _showFolder();
    void _showStatus(Severity severity, const QString& text);
    void _setRunning(bool running);
    void _finish(const Outcome& outcome);

    Job _job;
    DataFolder _folder;
    QSettings* _settings;
    QThread* _thread = nullptr;
    QString _exportFolder;

    QLabel* _folderLabel;
    QPushButton* _changeFolderButton;
    QPushButton* _processButton;
    QProgressBar* _busy;
    QLabel* _statusIcon;
    QLabel* _statusLine;
    QPushButton* _openFolderButton;
};

}  // namespace kelvo
