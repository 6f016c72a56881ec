#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <stdexcept>

#include "app/import_job.h"
#include "app/my_app.h"

namespace {

QStringList lines(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {QStringLiteral("cannot open ") + path};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
}

}  // namespace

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

    void processRunsTheRealJobOnTheSampleWorkbooks() {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        QString dataDir = root.filePath(QStringLiteral("data/2022-09-22"));
        QVERIFY(QDir().mkpath(dataDir));
        for (const char* name : {kelvo::ImportJob::kCustomerWorkbook, kelvo::ImportJob::kAddressWorkbook}) {
            QVERIFY(QFile::copy(QStringLiteral(KELVO_SAMPLE_DATA_DIR "/") + QString::fromUtf8(name),
                                dataDir + QLatin1Char('/') + QString::fromUtf8(name)));
        }
        QStringList log;
        auto window = kelvo::MyApp().build([&] {
            kelvo::ImportJob(dataDir.toStdString(), [&](const std::string& line) {
                log << QString::fromStdString(line);
            }).run();
        });
        window->show();
        auto* button = window->findChild<QPushButton*>();
        QString exported = root.filePath(QStringLiteral("data/vantaro_adressen_Blad1.tsv"));
        QStringList expected = lines(QStringLiteral(KELVO_TEST_DATA_DIR "/app/vantaro_adressen_Blad1.expected.tsv"));
        for (int press = 0; press < 2; ++press) {  // a second press gives the same file
            QTest::mouseClick(button, Qt::LeftButton);
            QCOMPARE(window->findChild<QMessageBox*>(), nullptr);
            QStringList actual = lines(exported);
            QCOMPARE(actual.size(), expected.size());
            for (int i = 0; i < expected.size(); ++i) QCOMPARE(actual[i], expected[i]);
        }
        QCOMPARE(log, (QStringList{"Start", "Ready...", "Start", "Ready..."}));
    }
};

QTEST_MAIN(MyHomePageTest)
#include "my_home_page_test.moc"
