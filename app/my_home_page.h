#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <string>

#include "app/data_folder.h"
#include "app/import_job.h"

class QEvent;
class QKeyEvent;
class QLabel;
class QProgressBar;
class QPushButton;
class QSettings;
class QThread;

namespace kelvo {

// The main page: an app bar with the title, the data folder with "Change folder...", a line for each
// of the two workbooks the job reads that says whether it is in the folder, the "process" button (the
// default one: Enter runs it) and a status line that says what the last run did. Qt widgets keep their own state, so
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

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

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

    struct WorkbookLine {
        const char* name;
        QString role;
        QLabel* mark;
        QLabel* text;
    };

    void _showFolder();
    bool _showWorkbooks();  // whether both are in the folder
    void _showStatus(Severity severity, const QString& text);
    void _setRunning(bool running);
    void _finish(const Outcome& outcome);

    Job _job;
    DataFolder _folder;
    QSettings* _settings;
    QThread* _thread = nullptr;
    QString _exportFolder;
    bool _statusTellsFolder = false;  // no run has told anything since the folder was shown

    QLabel* _folderLabel;
    QPushButton* _changeFolderButton;
    WorkbookLine _workbooks[2];
    QPushButton* _processButton;
    QProgressBar* _busy;
    QLabel* _statusIcon;
    QLabel* _statusLine;
    QPushButton* _openFolderButton;
};

}  // namespace kelvo
