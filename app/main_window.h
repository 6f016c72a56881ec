#pragma once

#include <QMainWindow>
#include <memory>

#include "app/data_folder.h"
#include "app/my_home_page.h"

class QSettings;

namespace kelvo {

// The application shell: the titled window with its blue theme and the home page.
class MyApp {
public:
    static constexpr const char* kTitle = "Kelvo - vantaro adressen import";

    // The job defaults to the import job, logging to the debug log; settings (which must outlive
    // the window) default to the application's own.
    std::unique_ptr<QMainWindow> build(DataFolder folder, MyHomePage::Job job = {},
                                       QSettings* settings = nullptr) const;
};

}  // namespace kelvo
