#include "app/my_home_page.h"

#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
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

    _processButton->setFlat(true);
    _processButton->setStyleSheet(
        QStringLiteral("QPushButton { color: #2196F3; padding: 8px 16px; }"
                       "QPushButton:disabled { color: #8a8a8a; }"));
    connect(_processButton, &QPushButton::clicked, this, &MyHomePage::_onProcess);

    _busy->setRange(0, 0);  // no measure of progress, only that the job is at work
    _busy->setTextVisible(false);
    _busy->setMaximumWidth(240);
    _busy->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    QSizePolicy keepPlace = _busy->sizePolicy();
    keepPlace.setRetainSizeWhenHidden(true);  // the window does not jump when a run starts
    _busy->setSizePolicy(keepPlace);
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

    auto* statusRow = new QHBoxLayout;
    statusRow->addWidget(_statusIcon, 0, Qt::AlignTop);
    statusRow->addWidget(_statusLine, 1);
    statusRow->addWidget(_openFolderButton, 0, Qt::AlignTop);

    auto* body = new QVBoxLayout;
    body->setContentsMargins(16, 12, 16, 16);
    body->addLayout(folderRow);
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
    if (_thread) {
        _thread->wait();
        delete _thread;
    }
}

void MyHomePage::setDataFolder(const QString& path) {
    if (_settings) rememberDataFolder(*_settings, path);
    _folder = {QDir::cleanPath(QDir().absoluteFilePath(path)), DataFolder::Source::settings};
    _showFolder();
}

void MyHomePage::_showFolder() {
    bool chosen = !_folder.path.isEmpty();
    _processButton->setEnabled(chosen && !_thread);
    if (!chosen) {
        _folderLabel->setText(QStringLiteral("No data folder chosen yet."));
        _showStatus(
            Severity::warning,
            QStringLiteral("Choose the folder that holds '%1' and '%2' with \"Change folder...\".")
                .arg(QString::fromUtf8(ImportJob::kCustomerWorkbook), QString::fromUtf8(ImportJob::kAddressWorkbook)));
        return;
    }
    _folderLabel->setText(QStringLiteral("Data folder%1: %2").arg(sourceNote(_folder.source), _folder.path));
    _showStatus(Severity::info,
                QStringLiteral("The export will be written into %1.").arg(QFileInfo(_folder.path).path()));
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
    _setRunning(true);
    _showStatus(Severity::info, QStringLiteral("Reading the lists in %1...").arg(_folder.path));
    auto outcome = std::make_shared<Outcome>();
    _thread = QThread::create([job = _job, folder = _folder.path.toStdString(), outcome] {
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
    connect(_thread, &QThread::finished, this, [this, outcome] { _finish(*outcome); });
    _thread->start();
}

void MyHomePage::_finish(const Outcome& outcome) {
    _thread->wait();
    delete _thread;
    _thread = nullptr;
    _setRunning(false);
    if (outcome.result) {
        const ImportResult& result = *outcome.result;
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
    QString chosen = QFileDialog::getExistingDirectory(this, QStringLiteral("Choose the data folder"), _folder.path);
    if (!chosen.isEmpty()) setDataFolder(chosen);
}

void MyHomePage::_onOpenFolder() { QDesktopServices::openUrl(QUrl::fromLocalFile(_exportFolder)); }

}  // namespace kelvo
