#include "app/my_home_page.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <latch>
#include <stdexcept>

#include "app/data_folder.h"
#include "app/import_job.h"
#include "app/my_app.h"

namespace {

using kelvo::DataFolder;
using kelvo::ImportResult;
using kelvo::MyHomePage;

QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("cannot open ") + path.toUtf8();
}

// A window on its own settings file, so no test reads or changes the user's.
struct Window {
    QTemporaryDir root;
    QSettings settings{root.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat};
    std::unique_ptr<QMainWindow> window;

    explicit Window(MyHomePage::Job job,
                    DataFolder folder = {QStringLiteral("/srv/lists/data/2022-09-22"), DataFolder::Source::builtIn}) {
        window = kelvo::MyApp().build(std::move(folder), std::move(job), &settings);
        window->show();
    }
    MyHomePage* page() const { return qobject_cast<MyHomePage*>(window->centralWidget()); }
    QPushButton* button(const QString& text) const {
        for (auto* b : window->findChildren<QPushButton*>()) {
            if (b->text() == text) return b;
        }
        return nullptr;
    }
    QString folderText() const { return window->findChild<QLabel*>(QStringLiteral("dataFolder"))->text(); }
    QString status() const { return page()->statusLine()->text(); }
    QString severity() const { return page()->statusLine()->property("severity").toString(); }
    // Presses "process" and waits until the run has ended.
    bool process() const {
        QSignalSpy finished(page(), &MyHomePage::runFinished);
        QTest::mouseClick(page()->processButton(), Qt::LeftButton);
        return finished.wait(20000);
    }
};

ImportResult fixed(ImportResult result) { return result; }

}  // namespace

class MyHomePageTest : public QObject {
    Q_OBJECT

private slots:
    void showsTitleFolderAndButtons() {
        Window w([](const std::string&) { return ImportResult{}; });
        QCOMPARE(w.window->windowTitle(), QStringLiteral("Kelvo - vantaro adressen import"));
        auto* appBar = w.window->findChild<QLabel*>(QStringLiteral("appBar"));
        QVERIFY(appBar != nullptr);
        QCOMPARE(appBar->text(), QStringLiteral("Kelvo - vantaro adressen import"));
        QCOMPARE(w.page()->processButton()->text(), QStringLiteral("process"));
        QVERIFY(w.page()->processButton()->isEnabled());
        QCOMPARE(w.folderText(), QStringLiteral("Data folder: /srv/lists/data/2022-09-22"));
        QVERIFY(w.button(QStringLiteral("Change folder...")) != nullptr);
        QCOMPARE(w.status(), QStringLiteral("The export will be written into /srv/lists/data."));
        QVERIFY(!w.button(QStringLiteral("Open folder"))->isVisible());
        QVERIFY(QTest::qWaitForWindowActive(w.window.get()));
        QCOMPARE(QApplication::focusWidget(), w.page()->processButton());  // the space bar runs the job
    }

    void aSuccessfulRunSaysWhatItWroteAndWhere() {
        QTemporaryDir root;
        QString dataDir = root.filePath(QStringLiteral("data/2022-09-22"));
        QVERIFY(QDir().mkpath(dataDir));
        for (const char* name : {kelvo::ImportJob::kCustomerWorkbook, kelvo::ImportJob::kAddressWorkbook}) {
            QVERIFY(QFile::copy(QStringLiteral(KELVO_SAMPLE_DATA_DIR "/") + QString::fromUtf8(name),
                                dataDir + QLatin1Char('/') + QString::fromUtf8(name)));
        }
        QStringList log;
        Window w(
            [&](const std::string& folder) {
                return kelvo::ImportJob(folder, [&](const std::string& line) { log << QString::fromStdString(line); })
                    .run();
            },
            {dataDir, DataFolder::Source::settings});
        QString exported = root.filePath(QStringLiteral("data/vantaro_adressen_Blad1.tsv"));
        QByteArray expected = contents(QStringLiteral(KELVO_TEST_DATA_DIR "/app/vantaro_adressen_Blad1.expected.tsv"));
        for (int press = 0; press < 2; ++press) {  // a second press gives the same file
            QVERIFY(w.process());
            QCOMPARE(w.window->findChild<QMessageBox*>(), nullptr);
            QCOMPARE(w.status(), QStringLiteral("84 of 200 delivery addresses written to ") + exported);
            QCOMPARE(w.severity(), QStringLiteral("info"));
            QVERIFY(w.button(QStringLiteral("Open folder"))->isVisible());
            QCOMPARE(contents(exported), expected);
        }
        QCOMPARE(log, (QStringList{"Start", "Ready...", "Start", "Ready..."}));
    }

    void aRunThatMatchedNothingWarns() {
        Window w([](const std::string&) { return fixed({200, 0, kelvo::File("/srv/lists/data/out_Blad1.tsv")}); });
        QVERIFY(w.process());
        QCOMPARE(w.status(), QStringLiteral("No delivery address matched a customer number: only the header was "
                                            "written to /srv/lists/data/out_Blad1.tsv. Check that the first column "
                                            "of both lists holds the customer number."));
        QCOMPARE(w.severity(), QStringLiteral("warning"));
        QCOMPARE(w.window->findChild<QMessageBox*>(), nullptr);
    }

    void aFailingRunExplainsAndKeepsTheButtonWorking_data() {
        QTest::addColumn<bool>("importError");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QString>("details");
        QTest::newRow("import error") << true << "The customer list 'Klanten 13-09.xlsx' is not in /srv/lists."
                                      << "no such file: /srv/lists/Klanten 13-09.xlsx";
        QTest::newRow("any other error") << false << "The import stopped with an unexpected error."
                                         << "Spreadsheet format unsupported";
    }

    void aFailingRunExplainsAndKeepsTheButtonWorking() {
        QFETCH(bool, importError);
        QFETCH(QString, summary);
        QFETCH(QString, details);
        int runs = 0;
        Window w([&](const std::string&) -> ImportResult {
            if (++runs > 1) return {};
            if (importError) {
                throw kelvo::ImportError(kelvo::ImportError::Kind::missingInput, summary.toStdString(),
                                         details.toStdString());
            }
            throw std::runtime_error(details.toStdString());
        });
        QTest::ignoreMessage(QtCriticalMsg, details.toUtf8().constData());
        QVERIFY(w.process());
        auto* box = w.window->findChild<QMessageBox*>();
        QVERIFY(box != nullptr);
        QCOMPARE(box->windowTitle(), QStringLiteral("Import failed"));
        QCOMPARE(box->text(), summary);
        QCOMPARE(box->detailedText(), details);
        QCOMPARE(w.status(), summary);
        QCOMPARE(w.severity(), QStringLiteral("error"));
        QVERIFY(!w.button(QStringLiteral("Open folder"))->isVisible());
        box->close();
        QCOMPARE(w.page()->processButton()->text(), QStringLiteral("process"));
        QVERIFY(w.page()->processButton()->isEnabled());
        QVERIFY(w.process());
        QCOMPARE(runs, 2);
    }

    void whileAJobRunsTheButtonIsDisabledAndASecondPressStartsNothing() {
        std::latch release(1);
        std::atomic<int> runs = 0;
        Window w([&](const std::string&) {
            ++runs;
            release.wait();
            return fixed({3, 2, kelvo::File("/srv/lists/data/out_Blad1.tsv")});
        });
        QSignalSpy finished(w.page(), &MyHomePage::runFinished);
        QPushButton* process = w.page()->processButton();
        QTest::mouseClick(process, Qt::LeftButton);
        QVERIFY(!process->isEnabled());
        QCOMPARE(process->text(), QStringLiteral("Processing..."));
        QVERIFY(w.window->findChild<QProgressBar*>()->isVisible());
        QVERIFY(!w.button(QStringLiteral("Change folder..."))->isEnabled());
        QTest::mouseClick(process, Qt::LeftButton);
        QTest::qWait(50);  // the event loop runs while the job waits
        w.window->resize(700, 400);
        QTRY_COMPARE(w.window->width(), 700);
        QCOMPARE(finished.count(), 0);
        release.count_down();
        QVERIFY(finished.wait(20000));
        QCOMPARE(runs.load(), 1);
        QVERIFY(process->isEnabled());
        QCOMPARE(process->text(), QStringLiteral("process"));
        QVERIFY(!w.window->findChild<QProgressBar*>()->isVisible());
        QCOMPARE(w.status(), QStringLiteral("2 of 3 delivery addresses written to /srv/lists/data/out_Blad1.tsv"));
    }

    void closingTheWindowDuringARunLetsTheRunEnd() {
        std::latch release(1);
        std::atomic<bool> ended = false;
        Window w([&](const std::string&) {
            release.wait();
            ended = true;
            return ImportResult{};
        });
        QTest::mouseClick(w.page()->processButton(), Qt::LeftButton);
        release.count_down();
        w.window.reset();
        QVERIFY(ended);
    }

    void aChosenFolderIsShownRememberedAndUsed() {
        std::string used;
        Window w([&](const std::string& folder) {
            used = folder;
            return fixed({1, 1, kelvo::File("x")});
        });
        w.page()->setDataFolder(QStringLiteral("/home/anna/lists/2023-01-05/"));
        QCOMPARE(w.folderText(), QStringLiteral("Data folder: /home/anna/lists/2023-01-05"));
        QCOMPARE(w.status(), QStringLiteral("The export will be written into /home/anna/lists."));
        QVERIFY(w.process());
        QCOMPARE(used, std::string("/home/anna/lists/2023-01-05"));
        QCOMPARE(kelvo::resolveDataFolder({}, w.settings, {}).path, QStringLiteral("/home/anna/lists/2023-01-05"));
    }

    void withoutAFolderTheWindowAsksForOne() {
        Window w([](const std::string&) { return ImportResult{}; }, DataFolder{});
        QCOMPARE(w.folderText(), QStringLiteral("No data folder chosen yet."));
        QVERIFY(!w.page()->processButton()->isEnabled());
        QCOMPARE(w.status(), QStringLiteral("Choose the folder that holds 'Klanten 13-09.xlsx' and 'morlin klant "
                                            "afleveradressen.xlsx' with \"Change folder...\"."));
        w.page()->setDataFolder(QStringLiteral("/srv/lists/data/2022-09-22"));
        QVERIFY(w.page()->processButton()->isEnabled());
    }

    void theFolderComesFromCommandLineEnvironmentSettingsOrDefault() {
        QTemporaryDir root;
        QSettings empty(root.filePath(QStringLiteral("empty.ini")), QSettings::IniFormat);
        QSettings chosen(root.filePath(QStringLiteral("chosen.ini")), QSettings::IniFormat);
        kelvo::rememberDataFolder(chosen, QStringLiteral("/chosen"));
        using Source = DataFolder::Source;
        struct Case {
            const char* commandLine;
            const char* environment;
            QSettings* settings;
            const char* builtIn;
            QString path;
            Source source;
        };
        const Case cases[] = {
            {"/given/", "/env", &chosen, "/default", "/given", Source::commandLine},
            {"", "/env", &chosen, "/default", "/env", Source::environment},
            {"", "", &chosen, "/default", "/chosen", Source::settings},
            {"", "", &empty, "/default", "/default", Source::builtIn},
            {"", "", &empty, "", "", Source::none},
        };
        for (const Case& c : cases) {
            qputenv(kelvo::kDataFolderVariable, c.environment);
            DataFolder folder =
                kelvo::resolveDataFolder(QString::fromUtf8(c.commandLine), *c.settings, QString::fromUtf8(c.builtIn));
            QCOMPARE(folder.path, c.path);
            QCOMPARE(folder.source, c.source);
        }
        qunsetenv(kelvo::kDataFolderVariable);
        // A folder given relative to the working directory is shown and used as an absolute path.
        QCOMPARE(kelvo::resolveDataFolder(QStringLiteral("lists"), empty, {}).path, QDir::current().filePath("lists"));
        Window w([](const std::string&) { return ImportResult{}; }, {QStringLiteral("/env"), Source::environment});
        QCOMPARE(w.folderText(), QStringLiteral("Data folder (given by KELVO_DATA_DIR): /env"));
    }

    void theBuiltInFolderIsTheTreesInTheBuildTreeAndTheInstalledSampleElsewhere() {
        QCOMPARE(kelvo::builtInDataFolder(QCoreApplication::applicationDirPath()),
                 QString::fromStdString(kelvo::ImportJob::defaultDataDirectory()));
        QTemporaryDir prefix;
        QVERIFY(QDir().mkpath(prefix.filePath(QStringLiteral("bin"))));
        QCOMPARE(kelvo::builtInDataFolder(prefix.filePath(QStringLiteral("bin"))), QString());
        QString sample = prefix.filePath(QStringLiteral("share/kelvo/data/2022-09-22"));
        QVERIFY(QDir().mkpath(sample));
        QCOMPARE(kelvo::builtInDataFolder(prefix.filePath(QStringLiteral("bin"))), sample);
    }
};

QTEST_MAIN(MyHomePageTest)
#include "my_home_page_test.moc"
