#include <QApplication>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>

#include "app/import_job.h"
#include "app/my_app.h"

namespace {

// `--process` runs the job once without a window, for machines without a display.
int runHeadless() {
    try {
        kelvo::File written = kelvo::ImportJob(kelvo::ImportJob::defaultDataDirectory(), [](const std::string& line) {
                                  std::cerr << line << '\n';
                              }).run();
        std::cout << "Export written to " << written.path() << '\n';
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "kelvo-import: " << error.what() << '\n';
        return 1;
    }
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--process") == 0) return runHeadless();
    }
    QApplication application(argc, argv);
    auto window = kelvo::MyApp().build();
    window->show();
    return QApplication::exec();
}
