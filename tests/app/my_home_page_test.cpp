#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <stdexcept>

#include "app/my_app.h"

class MyHomePageTest : public QObject {
    Q_OBJECT

private slots:
    void showsTitleAndOneProcessButton() {
        auto window = kelvo::MyApp().build([] {});
        QCOMPARE(window->windowTitle(), QStringLiteral("Kelvo - vantaro adressen import"));
        auto* appBar = window->findChild<QLabel*>(QStringLiteral("appBar"));
        QVERIFY(appBar != nullptr);
        QCOMPARE(appBar->text(), QStringLiteral("Kelvo - vantaro adressen import"));
        auto buttons = window->findChildren<QPushButton*>();
        QCOMPARE(buttons.size(), 1);
        QCOMPARE(buttons.front()->text(), QStringLiteral("process"));
        QVERIFY(buttons.front()->isEnabled());
    }

    void pressRunsTheJobEachTime() {
        int runs = 0;
        auto window = kelvo::MyApp().build([&] { ++runs; });
        window->show();
        auto* button = window->findChild<QPushButton*>();
        QTest::mouseClick(button, Qt::LeftButton);
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(runs, 2);
    }

    void aFailingPressReportsTheErrorAndKeepsTheButtonWorking() {
        int runs = 0;
        auto window = kelvo::MyApp().build([&] {
            if (++runs == 1) throw std::runtime_error("Spreadsheet format unsupported");
        });
        window->show();
        auto* button = window->findChild<QPushButton*>();
        QTest::ignoreMessage(QtCriticalMsg, "Spreadsheet format unsupported");
        QTest::mouseClick(button, Qt::LeftButton);
        auto* box = window->findChild<QMessageBox*>();
        QVERIFY(box != nullptr);
        QCOMPARE(box->text(), QStringLiteral("Spreadsheet format unsupported"));
        box->close();
        QVERIFY(button->isEnabled());
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(runs, 2);
    }
};

QTEST_MAIN(MyHomePageTest)
#include "my_home_page_test.moc"
