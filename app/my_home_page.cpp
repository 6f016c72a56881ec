#include "app/my_home_page.h"

#include <QDebug>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>
#include <exception>

namespace kelvo {

MyHomePage::MyHomePage(const QString& title, Job job, QWidget* parent)
    : QWidget(parent), _job(std::move(job)), _processButton(new QPushButton(QStringLiteral("process"), this)) {
    auto* appBar = new QLabel(title, this);
    appBar->setObjectName(QStringLiteral("appBar"));
    appBar->setStyleSheet(QStringLiteral("background-color: #2196F3; color: white; font-size: 16pt; padding: 14px;"));

    _processButton->setFlat(true);
    _processButton->setStyleSheet(QStringLiteral("color: #2196F3; padding: 8px 16px;"));
    connect(_processButton, &QPushButton::clicked, this, &MyHomePage::_onProcess);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(appBar);
    layout->addStretch();
    layout->addWidget(_processButton, 0, Qt::AlignHCenter);
    layout->addStretch();
}

void MyHomePage::_onProcess() {
    try {
        _job();
    } catch (const std::exception& error) {
        QString message = QString::fromUtf8(error.what());
        qCritical().noquote() << message;
        auto* box = new QMessageBox(QMessageBox::Critical, window()->windowTitle(), message, QMessageBox::Ok, this);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();  // not exec(): the window keeps running its event loop
    }
}

}  // namespace kelvo
