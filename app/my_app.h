#pragma once

#include <QMainWindow>
#include <memory>

#include "app/my_home_page.h"

namespace kelvo {

// The application shell: the titled window with its blue theme and the home page.
class MyApp {
public:
    static constexpr const char* kTitle = "Kelvo - vantaro adressen import";

    // The job defaults to the import job on the built-in data directory.
    std::unique_ptr<QMainWindow> build(MyHomePage::Job job = {}) const;
};

}  // namespace kelvo
