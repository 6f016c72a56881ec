/*
 * Shows the data folder and whether its two lists are there, and runs the import without freezing
 * the window. _onProcess() starts the job on a thread; when that ends, _finish() runs back on the
 * window's thread and shows the outcome. _thread is set while a run is under way and blocks a
 * second one. _statusTellsFolder says whether the status line speaks of the folder, and may be
 * rewritten when the window becomes active, or of a run, and must stay.
 */
#include "app/my_home_page.h"

#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QStyle>
#include <QThread>
#include <QUrl>
#include <QVBoxLayout>
#include <exception>
#include <memory>
#include <optional>

namespace kelvo {

namespace {

const QString kProcess = QStringLiteral("process");

// Only a folder given from outside for this run gets a note, as it overrides the one remembered
// from the window; the other sources give an empty text, so the label reads 'Data folder: /x'.
QString sourceNote(DataFolder::Source source) {
    switch (source) {
        case DataFolder::Source::commandLine:
            return QStringLiteral(" (given with --data-dir)");
        case DataFolder::Source::environment:
            return QStringLiteral(" (given by ") + QString::fromLatin1(kDataFolderVariable) + QLatin1Char(')');
        default:
            return {};
    }
}

}  // namespace

// What a run on the job's thread hands back to the window.
struct MyHomePage::Outcome {
    // Set only when the job returned, which is how _finish() tells success from failure; the two
    // texts below are filled only on failure.
    std::optional<ImportResult> result;
    QString summary;
    QString details;
};

MyHomePage::MyHomePage(const QString& title, Job job, DataFolder folder, QSettings* settings, QWidget* parent)
    : QWidget(parent),
      _job(std::move(job)),
      _folder(std::move(folder)),
      _settings(settings),
      _folderLabel(new QLabel(this)),
      _changeFolderButton(new QPushButton(QStringLiteral("Change folder..."), this)),
      _workbooks{
          {ImportJob::kCustomerWorkbook, QStringLiteral("customer list"), new QLabel(this), new QLabel(this)},
          {ImportJob::kAddressWorkbook, QStringLiteral("delivery address list"), new QLabel(this), new QLabel(this)}},
      _processButton(new QPushButton(kProcess, this)),
      _busy(new QProgressBar(this)),
      _statusIcon(new QLabel(this)),
      _statusLine(new QLabel(this)),
      _openFolderButton(new QPushButton(QStringLiteral("Open folder"), this)) {
    auto* appBar = new QLabel(title, this);
    appBar->setObjectName(QStringLiteral("appBar"));
    appBar->setStyleSheet(QStringLiteral("background-color: #2196F3; color: white; font-size: 16pt; padding: 14px;"));

    _folderLabel->setObjectName(QStringLiteral("dataFolder"));
    _folderLabel->setWordWrap(true);
    _folderLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    _folderLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);  // long paths wrap, not widen
    _changeFolderButton->setToolTip(
        QStringLiteral("Choose the folder that holds the customer list and the "
                       "delivery address list"));
    connect(_changeFolderButton, &QPushButton::clicked, this, &MyHomePage::_onChangeFolder);

    // The one thing this window is for: a filled button in the primary blue, as a default button looks.
    _processButton->setDefault(true);
    // A style sheet replaces the platform's drawing, so each state needs its own rule. The later
    // rule wins where several apply: pressed must follow hover, since a pressed button is usually
    // hovered too. The border is 2px in each state, so gaining focus changes its colour and not
    // the button's size.
    _processButton->setStyleSheet(QStringLiteral(
        "QPushButton { background-color: #2196F3; color: white; font-weight: bold; border: 2px solid #2196F3;"
        " border-radius: 4px; padding: 8px 32px; }"
        "QPushButton:hover { background-color: #1E88E5; }"
        "QPushButton:pressed { background-color: #1565C0; border-color: #1565C0; }"
        "QPushButton:focus { border-color: #0D47A1; }"
        "QPushButton:disabled { background-color: #BDBDBD; border-color: #BDBDBD; color: #F5F5F5; }"));
    connect(_processButton, &QPushButton::clicked, this, &MyHomePage::_onProcess);

    _busy->setRange(0, 0);  // no measure of progress, only that the job is at work
    _busy->setTextVisible(false);
    _busy->setMaximumWidth(240);
    _busy->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // sizePolicy() returns a copy, so the changed one has to be set again.
    QSizePolicy keepPlace = _busy->sizePolicy();
    keepPlace.setRetainSizeWhenHidden(true);  // the window does not jump when a run starts
    _busy->setSizePolicy(keepPlace);
    // An explicit hide() is needed: a child is otherwise shown together with its window.
    _busy->hide();

    _statusLine->setObjectName(QStringLiteral("statusLine"));
    _statusLine->setWordWrap(true);
    _statusLine->setTextInteractionFlags(Qt::TextSelectableByMouse);
    _statusLine->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    _statusIcon->setAlignment(Qt::AlignTop);
    _statusIcon->hide();
    _openFolderButton->hide();
    connect(_openFolderButton, &QPushButton::clicked, this, &MyHomePage::_onOpenFolder);

    auto* folderRow = new QHBoxLayout;
    folderRow->addWidget(_folderLabel, 1);
    folderRow->addWidget(_changeFolderButton, 0, Qt::AlignTop);

    auto* workbookRows = new QGridLayout;
    workbookRows->setColumnStretch(1, 1);
    for (int row = 0; row < 2; ++row) {
        const WorkbookLine& line = _workbooks[row];
        line.text->setObjectName(QString::fromUtf8(line.name));
        line.text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        workbookRows->addWidget(line.mark, row, 0);
        workbookRows->addWidget(line.text, row, 1);
    }

    auto* statusRow = new QHBoxLayout;
    statusRow->addWidget(_statusIcon, 0, Qt::AlignTop);
    statusRow->addWidget(_statusLine, 1);
    statusRow->addWidget(_openFolderButton, 0, Qt::AlignTop);

    auto* body = new QVBoxLayout;
    body->setContentsMargins(16, 12, 16, 16);
    body->addLayout(folderRow);
    body->addLayout(workbookRows);
    body->addStretch();
    body->addWidget(_processButton, 0, Qt::AlignHCenter);
    body->addWidget(_busy, 0, Qt::AlignHCenter);
    body->addStretch();
    body->addLayout(statusRow);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(appBar);
    layout->addLayout(body, 1);

    _showFolder();
    // First to take the keyboard focus: the space bar runs the job, the one thing this window is for.
    setTabOrder(_processButton, _changeFolderButton);
}

MyHomePage::~MyHomePage() {
    // The job has no way to be stopped, so closing the window during a run waits for it to end;
    // deleting a QThread that still runs would abort the program. _finish() is then not called.
    if (_thread) {
        _thread->wait();
        delete _thread;
    }
}

void MyHomePage::setDataFolder(const QString& path) {
    if (_settings) rememberDataFolder(*_settings, path);
    // From here on the folder counts as chosen in the window, even if the command line gave the
    // first one. The path is made absolute and clean, '/a/b/../lists/' becoming '/a/lists',
    // because _showFolder() takes its parent.
    _folder = {QDir::cleanPath(QDir().absoluteFilePath(path)), DataFolder::Source::settings};
    _showFolder();
}

void MyHomePage::_showFolder() {
    bool chosen = !_folder.path.isEmpty();
    // setDataFolder() may be called during a run, when the button must stay disabled.
    _processButton->setEnabled(chosen && !_thread);
    bool complete = _showWorkbooks();
    _statusTellsFolder = true;
    if (!chosen) {
        _folderLabel->setText(QStringLiteral("No data folder chosen yet."));
        _showStatus(
            Severity::warning,
            QStringLiteral("Choose the folder that holds '%1' and '%2' with \"Change folder...\".")
                .arg(QString::fromUtf8(ImportJob::kCustomerWorkbook), QString::fromUtf8(ImportJob::kAddressWorkbook)));
        return;
    }
    _folderLabel->setText(QStringLiteral("Data folder%1: %2").arg(sourceNote(_folder.source), _folder.path));
    // Tested before the missing lists: a folder that does not exist lacks both lists too, and the
    // advice would be wrong.
    if (!QFileInfo(_folder.path).isDir()) {
        _showStatus(Severity::warning,
                    QStringLiteral("This folder does not exist. Choose the folder that holds the two lists with "
                                   "\"Change folder...\"."));
    } else if (!complete) {
        _showStatus(Severity::warning, QStringLiteral("Put the lists marked missing into this folder, or choose the "
                                                      "folder that holds both with \"Change folder...\"."));
    } else {
        // path() drops the last part, '/home/u/lists' giving '/home/u', the parent that the job
        // writes into. A trailing slash would make it return the folder itself, hence the clean
        // path.
        _showStatus(Severity::info,
                    QStringLiteral("The export will be written into %1.").arg(QFileInfo(_folder.path).path()));
    }
}

// Goes by the files' presence alone, so a list marked found can still fail to be read.
bool MyHomePage::_showWorkbooks() {
    bool complete = true;
    int size = style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, this);
    for (const WorkbookLine& line : _workbooks) {
        // An empty path is ruled out first, because QDir takes it for the current directory.
        bool present =
            !_folder.path.isEmpty() && QFileInfo(QDir(_folder.path).filePath(QString::fromUtf8(line.name))).isFile();
        complete = complete && present;
        line.text->setText(QStringLiteral("%1 (%2): %3")
                               .arg(QString::fromUtf8(line.name), line.role,
                                    present ? QStringLiteral("found") : QStringLiteral("missing")));
        line.text->setProperty("present", present);
        line.text->setStyleSheet(present ? QString() : QStringLiteral("color: #b3261e;"));
        auto icon = style()->standardIcon(present ? QStyle::SP_DialogApplyButton : QStyle::SP_DialogCancelButton);
        line.mark->setPixmap(icon.pixmap(size, size));
    }
    return complete;
}

void MyHomePage::_showStatus(Severity severity, const QString& text) {
    _statusLine->setText(text);
    _statusLine->setProperty("severity", severity == Severity::info      ? QStringLiteral("info")
                                         : severity == Severity::warning ? QStringLiteral("warning")
                                                                         : QStringLiteral("error"));
    _statusLine->setStyleSheet(severity == Severity::info      ? QString()
                               : severity == Severity::warning ? QStringLiteral("color: #8a5300;")
                                                               : QStringLiteral("color: #b3261e;"));
    if (severity == Severity::info) {
        _statusIcon->hide();
    } else {
        int size = style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, this);
        auto icon = style()->standardIcon(severity == Severity::warning ? QStyle::SP_MessageBoxWarning
                                                                        : QStyle::SP_MessageBoxCritical);
        _statusIcon->setPixmap(icon.pixmap(size, size));
        _statusIcon->show();
    }
    // Each new message hides the button, so _finish() has to show it after its call here, not
    // before.
    _openFolderButton->hide();
}

void MyHomePage::_setRunning(bool running) {
    _processButton->setText(running ? QStringLiteral("Processing...") : kProcess);
    _processButton->setEnabled(!running && !_folder.path.isEmpty());
    _changeFolderButton->setEnabled(!running);
    _busy->setVisible(running);
    if (running) {
        setCursor(Qt::BusyCursor);
    } else {
        unsetCursor();
    }
}

void MyHomePage::_onProcess() {
    if (_thread || _folder.path.isEmpty()) return;  // one run at a time, and only on a chosen folder
    _statusTellsFolder = false;
    _setRunning(true);
    _showStatus(Severity::info, QStringLiteral("Reading the lists in %1...").arg(_folder.path));
    // Shared by the thread's function and the finished handler, so it lives as long as either
    // needs it. No lock is needed: the thread writes it, and the window reads it only after that
    // function has ended.
    auto outcome = std::make_shared<Outcome>();
    // Copies of the job and the folder go to the thread, so it touches no member of the page.
    _thread = QThread::create([job = _job, folder = _folder.path.toStdString(), outcome] {
        // An exception that left the thread's function would end the program, so it is turned into
        // texts for the window here. ImportError comes first, being a std::exception itself.
        try {
            outcome->result = job(folder);
        } catch (const ImportError& error) {
            outcome->summary = QString::fromUtf8(error.what());
            outcome->details = QString::fromUtf8(error.details());
        } catch (const std::exception& error) {
            outcome->summary = QStringLiteral("The import stopped with an unexpected error.");
            outcome->details = QString::fromUtf8(error.what());
        }
    });
    // Connected before start(), so a quick job cannot finish unseen. With this as context the
    // handler runs on the page's thread, where widgets may be touched.
    connect(_thread, &QThread::finished, this, [this, outcome] { _finish(*outcome); });
    _thread->start();
}

void MyHomePage::_finish(const Outcome& outcome) {
    // finished() is sent by the thread while it is still winding down; wait() lets it really end
    // before it is deleted. _thread must be null before runFinished() goes out, or a listener
    // could not start the next run.
    _thread->wait();
    delete _thread;
    _thread = nullptr;
    _setRunning(false);
    _showWorkbooks();
    if (outcome.result) {
        const ImportResult& result = *outcome.result;
        // 5 read and 0 kept is a warning, and so is 0 read, which matchedNothing() leaves out; 5
        // read and 2 kept is plain information.
        _showStatus(matchedNothing(result) || result.rowsRead == 0 ? Severity::warning : Severity::info,
                    QString::fromStdString(describe(result)));
        _exportFolder = QFileInfo(QString::fromStdString(result.written.path())).absolutePath();
        _openFolderButton->show();
    } else {
        qCritical().noquote() << outcome.details;
        _showStatus(Severity::error, outcome.summary);
        auto* box = new QMessageBox(QMessageBox::Critical, QStringLiteral("Import failed"), outcome.summary,
                                    QMessageBox::Ok, this);
        box->setDetailedText(outcome.details);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();  // not exec(): the window keeps running its event loop
    }
    emit runFinished();
}

void MyHomePage::_onChangeFolder() {
    auto* dialog = new QFileDialog(this, QStringLiteral("Choose the data folder"), _folder.path);
    dialog->setFileMode(QFileDialog::Directory);
    // Files stay in view, so the clerk sees whether the two lists are in a folder before choosing it;
    // the platforms' own dialogs show folders only while a folder is chosen.
    dialog->setOption(QFileDialog::ShowDirsOnly, false);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    connect(dialog, &QFileDialog::fileSelected, this, &MyHomePage::setDataFolder);
    // Runs on a choice and on cancel alike, while fileSelected comes only with a choice.
    // deleteLater() is needed as the dialog is still sending this signal.
    connect(dialog, &QDialog::finished, this, [this, dialog] {
        dialog->deleteLater();
        _processButton->setFocus();  // else the space bar would open the dialog again
    });
    dialog->open();
}

void MyHomePage::keyPressEvent(QKeyEvent* event) {
    // As in a dialog, Enter presses the default button wherever the focus is; one that handles Enter
    // itself (a focused "process") never passes it here.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        // Keypad Enter gets here because its modifier is masked out; Enter with Ctrl, Shift or Alt
        // goes on to QWidget. click() does nothing while the button is disabled, so no run starts
        // without a folder or during another.
        _processButton->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

void MyHomePage::changeEvent(QEvent* event) {
    // Back from the file manager: the lists may have been put into the folder meanwhile.
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) {
        if (_statusTellsFolder) {
            _showFolder();
        } else {
            _showWorkbooks();
        }
    }
    QWidget::changeEvent(event);
}

// _finish() sets _exportFolder before it shows the button, so the folder is known whenever a click
// comes.
void MyHomePage::_onOpenFolder() { QDesktopServices::openUrl(QUrl::fromLocalFile(_exportFolder)); }

}  // namespace kelvo
