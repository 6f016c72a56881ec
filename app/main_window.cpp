/*
 * Builds the main window around a MyHomePage and fills in what the caller leaves out: a job that
 * runs the import on the folder it is given, and settings that belong to the window.
 */
#include "app/main_window.h"

#include <QDebug>
#include <QPalette>
#include <QSettings>

#include "app/import_job.h"

namespace kelvo {

std::unique_ptr<QMainWindow> makeMainWindow(DataFolder folder, MyHomePage::Job job, QSettings* settings) {
    if (!job) {
        job = [](const std::string& dataFolder) {
            return ImportJob(dataFolder,
                             [](const std::string& line) { qDebug().noquote() << QString::fromStdString(line); })
                .run();
        };
    }
    auto window = std::make_unique<QMainWindow>();
    // The window, as parent, deletes these settings; a caller's own are only borrowed by the page.
    if (!settings) settings = new QSettings(window.get());
    window->setWindowTitle(QString::fromUtf8(kWindowTitle));
    QPalette palette = window->palette();
    palette.setColor(QPalette::Highlight, QColor(0x21, 0x96, 0xF3));  // the blue primary swatch
    palette.setColor(QPalette::Button, QColor(0xFF, 0xFF, 0xFF));
    window->setPalette(palette);
    window->setCentralWidget(
        new MyHomePage(QString::fromUtf8(kWindowTitle), std::move(job), std::move(folder), settings));
    window->resize(560, 380);
    return window;
}

}  // namespace kelvo
