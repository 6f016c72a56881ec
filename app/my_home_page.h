#pragma once

#include <QString>
#include <QWidget>
#include <functional>

class QPushButton;

namespace kelvo {

// The main page: an app bar with the title and one "process" button centred below it. Qt widgets
// keep their own state, so this class is both the page and its state; the job is its slot.
class MyHomePage : public QWidget {
    Q_OBJECT

public:
    using Job = std::function<void()>;

    MyHomePage(const QString& title, Job job, QWidget* parent = nullptr);

    QPushButton* processButton() const { return _processButton; }

private slots:
    // Runs the job; an error goes to the log and to a message box, and the button stays usable.
    void _onProcess();

private:
    Job _job;
    QPushButton* _processButton;
};

}  // namespace kelvo
