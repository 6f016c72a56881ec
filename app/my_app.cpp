/*
 * Puts a new home page into a titled window with a blue highlight and hands the window to the
 * caller. Without a job from the caller, one that runs the import on the built-in folder is used.
 */
#include "app/my_app.h"

#include <QDebug>
#include <QPalette>

#include "app/import_job.h"

namespace kelvo {

std::unique_ptr<QMainWindow> MyApp::build(MyHomePage::Job job) const {
    if (!job) {
        job = [] {
            ImportJob(ImportJob::defaultDataDirectory(), [](const std::string& line) {
                qDebug().noquote() << QString::fromStdString(line);
            }).run();
        };
    }
    auto window = std::make_unique<QMainWindow>();
    window->setWindowTitle(QString::fromUtf8(kTitle));
    QPalette palette = window->palette();
    palette.setColor(QPalette::Highlight, QColor(0x21, 0x96, 0xF3));  // the blue primary swatch
    palette.setColor(QPalette::Button, QColor(0xFF, 0xFF, 0xFF));
    window->setPalette(palette);
    // The window takes ownership of the page.
    window->setCentralWidget(new MyHomePage(QString::fromUtf8(kTitle), std::move(job)));
    window->resize(480, 320);
    return window;
}

}  // namespace kelvo
