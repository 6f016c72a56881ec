#pragma once

#include <QMainWindow>
#include <memory>

#include "app/data_folder.h"
#include "app/my_home_page.h"

class QSettings;

namespace kelvo {

inline constexpr const char* kWindowTitle = "Kelvo - vantaro adressen import";

// The titled window with its blue theme around the home page. The job defaults to the import job,
// logging to the debug log; settings (which must outlive the window) default to the application's own.
std::unique_ptr<QMainWindow> makeMainWindow(DataFolder folder, MyHomePage::Job job = {}, QSettings* settings = nullptr);

}  // namespace kelvo
