#include "app/my_home_page.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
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
#include <optional>
#include <stdexcept>

#include "app/data_folder.h"
#include "app/import_job.h"
#include "app/main_window.h"

namespace {

using kelvo::DataFolder;
using kelvo::ImportResult;
using kelvo::MyHomePage;

// A folder under root holding the named workbooks; the window only looks whether they are there.
QString folderWith(const QTemporaryDir& root, const QString& name, const QStringList& workbooks) {
    // Each name gets its own "data" parent, so the folder that receives the export differs from
    // one test folder to the next.
    QString folder = root.filePath(name + QStringLiteral("/data/2022-09-22"));
    QDir().mkpath(folder);
    for (const QString& workbook : workbooks) {
        QFile file(folder + QLatin1Char('/') + workbook);
        // Opening for writing creates the file, which stays empty. That will do for a presence
        // check, but ImportJob could not read it.
        file.open(QIODevice::WriteOnly);
    }
    return folder;
}

// The names a file dialog's model lists in a folder.
QStringList entriesShown(const QFileSystemModel& model, const QString& folder) {
    // Lists what the model has loaded at this moment. QFileSystemModel fills a folder in the
    // background, so callers have to ask again until the expected name turns up.
    QStringList names;
    QModelIndex parent = model.index(folder);
    for (int row = 0; row < model.rowCount(parent); ++row) names << model.index(row, 0, parent).data().toString();
    return names;
}

// The workbook names also serve as the object names of the labels that workbookLine() looks up.
const QString kCustomers = QString::fromUtf8(kelvo::ImportJob::kCustomerWorkbook);
const QString kAddresses = QString::fromUtf8(kelvo::ImportJob::kAddressWorkbook);

QByteArray contents(const QString& path) {
    QFile file(path);
    // An unreadable file yields a text with its path instead of an empty array, so comparing two
    // missing files fails and the report names the one that is absent.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("cannot open ") + path.toUtf8();
}

// A window on its own settings file, so no test reads or changes the user's.
struct Window {
    // The order of these members matters. They are destroyed in reverse, so the window goes first,
    // then the settings it holds a pointer to, and last the directory with the settings file.
    QTemporaryDir root;
    QSettings settings{root.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat};
    std::unique_ptr<QMainWindow> window;

    // Without a folder, one that holds both workbooks.
    explicit Window(MyHomePage::Job job, std::optional<DataFolder> folder = std::nullopt) {
        // The default folder is made here and not as a default argument because it needs root,
        // which exists only once the members are built.
        if (!folder)
            folder = {folderWith(root, QStringLiteral("lists"), {kCustomers, kAddresses}), DataFolder::Source::builtIn};
        window = kelvo::makeMainWindow(std::move(*folder), std::move(job), &settings);
        // Child widgets report isVisible() as false until their window is shown, so the visibility
        // checks depend on this call.
        window->show();
    }
    MyHomePage* page() const { return qobject_cast<MyHomePage*>(window->centralWidget()); }
    QPushButton* button(const QString& text) const {
        // Finds hidden buttons as well, so a test can check that "Open folder" exists but is not
        // visible. The match is on the exact current text; a button that changes its label is no
        // longer found under the old one.
        for (auto* b : window->findChildren<QPushButton*>()) {
            if (b->text() == text) return b;
        }
        return nullptr;
    }
    QString folderText() const { return window->findChild<QLabel*>(QStringLiteral("dataFolder"))->text(); }
    QString status() const { return page()->statusLine()->text(); }
    QLabel* workbookLine(const QString& name) const { return window->findChild<QLabel*>(name); }
    QFileDialog* openFileDialog() const {
        // A closed dialog may still be a child of the window for a while, so only a visible one
        // counts as open.
        for (auto* dialog : window->findChildren<QFileDialog*>()) {
            if (dialog->isVisible()) return dialog;
        }
        return nullptr;
    }
    QString severity() const { return page()->statusLine()->property("severity").toString(); }
    // Presses "process" and waits until the run has ended.
    bool process() const {
        // The spy has to exist before the click, or the signal could be missed. wait() runs the
        // event loop, which the end of the run needs to reach the page, and returns false after 20
        // seconds. With the button disabled the click starts nothing, and this ends in that
        // timeout.
        QSignalSpy finished(page(), &MyHomePage::runFinished);
        QTest::mouseClick(page()->processButton(), Qt::LeftButton);
        return finished.wait(20000);
    }
};

// Lets a job lambda write its result as a braced list: a lambda without a stated return type
// cannot deduce one from braces, but this parameter gives them a type.
ImportResult fixed(ImportResult result) { return result; }

}  // namespace

// QTest runs each private slot as a test of its own. A slot with the suffix _data is not a test
// but supplies the rows for the slot of the same name.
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
        QCOMPARE(w.folderText(),
                 QStringLiteral("Data folder: ") + w.root.filePath(QStringLiteral("lists/data/2022-09-22")));
        QVERIFY(w.button(QStringLiteral("Change folder...")) != nullptr);
        // The export goes into the parent of the data folder, here "lists/data" for
        // "lists/data/2022-09-22".
        QCOMPARE(w.status(), QStringLiteral("The export will be written into ") +
                                 w.root.filePath(QStringLiteral("lists/data")) + '.');
        QVERIFY(!w.button(QStringLiteral("Open folder"))->isVisible());
        // focusWidget() is null while the application has no active window, so the focus can be
        // checked only after this wait.
        QVERIFY(QTest::qWaitForWindowActive(w.window.get()));
        QCOMPARE(QApplication::focusWidget(), w.page()->processButton());  // the space bar runs the job
    }

    void aSuccessfulRunSaysWhatItWroteAndWhere() {
        QTemporaryDir root;
        // The result lands in the parent, so the workbooks lie two levels below root and the
        // export stays inside the temporary directory.
        QString dataDir = root.filePath(QStringLiteral("data/2022-09-22"));
        QVERIFY(QDir().mkpath(dataDir));
        for (const char* name : {kelvo::ImportJob::kCustomerWorkbook, kelvo::ImportJob::kAddressWorkbook}) {
            QVERIFY(QFile::copy(QStringLiteral(KELVO_SAMPLE_DATA_DIR "/") + QString::fromUtf8(name),
                                dataDir + QLatin1Char('/') + QString::fromUtf8(name)));
        }
        QStringList log;
        Window w(
            [&](const std::string& folder) {
                // This runs the real import, log callback included. The list is read only after
                // process() has returned, when the run is over.
                return kelvo::ImportJob(folder, [&](const std::string& line) { log << QString::fromStdString(line); })
                    .run();
            },
            DataFolder{dataDir, DataFolder::Source::settings});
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
        // Two complete pairs in order show that each press made one full run and that the runs did
        // not overlap.
        QCOMPARE(log, (QStringList{"Start", "Ready...", "Start", "Ready..."}));
    }

    void aRunThatMatchedNothingWarns() {
        // The window words its status from the returned counts alone; no file needs to exist at
        // this path. With 200 read and 0 kept the run counts as done, so it gives a warning in the
        // status line and no message box.
        Window w([](const std::string&) { return fixed({200, 0, kelvo::File("/srv/lists/data/out_Blad1.tsv")}); });
        QVERIFY(w.process());
        QCOMPARE(w.status(), QStringLiteral("No delivery address matched a customer number: only the header was "
                                            "written to /srv/lists/data/out_Blad1.tsv. Check that the first column "
                                            "of both lists holds the customer number."));
        QCOMPARE(w.severity(), QStringLiteral("warning"));
        QCOMPARE(w.window->findChild<QMessageBox*>(), nullptr);
    }

    void aFailingRunExplainsAndKeepsTheButtonWorking_data() {
        // The flag picks the exception type. An ImportError brings its own summary, while for
        // other exceptions the window shows a general sentence and puts what() into the details.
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
            // Only the first run fails. The second returns an empty result, which shows that a
            // failure leaves the page able to run again.
            if (++runs > 1) return {};
            if (importError) {
                throw kelvo::ImportError(kelvo::ImportError::Kind::missingInput, summary.toStdString(),
                                         details.toStdString());
            }
            throw std::runtime_error(details.toStdString());
        });
        // Must come before the run. It hides the expected critical message and also demands it:
        // the test fails if exactly this text is not logged.
        QTest::ignoreMessage(QtCriticalMsg, details.toUtf8().constData());
        QVERIFY(w.process());
        auto* box = w.window->findChild<QMessageBox*>();
        // The box is still there after process() has returned, so runFinished does not wait for
        // the user to close it.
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
        // The job blocks on this latch until count_down(), which holds the window in its running
        // state for as long as the checks below need.
        std::latch release(1);
        // Atomic because the job changes it outside the thread that reads it here.
        std::atomic<int> runs = 0;
        Window w([&](const std::string&) {
            ++runs;
            release.wait();
            return fixed({3, 2, kelvo::File("/srv/lists/data/out_Blad1.tsv")});
        });
        // The spy and the click are done by hand because process() would wait for the end of a run
        // that cannot end yet.
        QSignalSpy finished(w.page(), &MyHomePage::runFinished);
        QPushButton* process = w.page()->processButton();
        QTest::mouseClick(process, Qt::LeftButton);
        // Checked with no event loop in between, so the button has to be disabled within the click
        // itself. That is what makes the second press below harmless.
        QVERIFY(!process->isEnabled());
        QCOMPARE(process->text(), QStringLiteral("Processing..."));
        QVERIFY(w.window->findChild<QProgressBar*>()->isVisible());
        QVERIFY(!w.button(QStringLiteral("Change folder..."))->isEnabled());
        QTest::mouseClick(process, Qt::LeftButton);
        QTest::qWait(50);  // the event loop runs while the job waits
        // A resize that takes effect shows that the window still handles events while the job is
        // blocked.
        w.window->resize(700, 400);
        QTRY_COMPARE(w.window->width(), 700);
        QCOMPARE(finished.count(), 0);
        release.count_down();
        QVERIFY(finished.wait(20000));
        // Counted after the run has ended, so a second run queued by the extra press would have
        // had time to show up in most orders of events.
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
        // The release has to come before the reset. Destroying the window waits for the run, and
        // the run waits for the latch, so in the other order neither would end.
        release.count_down();
        w.window.reset();
        // No event loop runs between the reset and this check, so the run must have ended by the
        // time the window's destructor returns.
        QVERIFY(ended);
    }

    void aChosenFolderIsShownRememberedAndUsed() {
        std::string used;
        Window w([&](const std::string& folder) {
            used = folder;
            return fixed({1, 1, kelvo::File("x")});
        });
        QString anna = folderWith(w.root, QStringLiteral("anna"), {kCustomers, kAddresses});
        // The trailing slash is given on purpose: the label, the job and the settings must all get
        // the path without it.
        w.page()->setDataFolder(anna + QStringLiteral("/"));
        QCOMPARE(w.folderText(), QStringLiteral("Data folder: ") + anna);
        QCOMPARE(w.status(), QStringLiteral("The export will be written into ") + QFileInfo(anna).path() + '.');
        QVERIFY(w.process());
        QCOMPARE(used, anna.toStdString());
        // Reads the folder back as a later start would. With no command line value and no
        // environment variable set, the settings decide, and the empty default callback is not
        // asked.
        QCOMPARE(kelvo::resolveDataFolder({}, w.settings, {}).path, anna);
    }

    void withoutAFolderTheWindowAsksForOne() {
        Window w([](const std::string&) { return ImportResult{}; }, DataFolder{});
        QCOMPARE(w.folderText(), QStringLiteral("No data folder chosen yet."));
        QVERIFY(!w.page()->processButton()->isEnabled());
        QCOMPARE(w.status(), QStringLiteral("Choose the folder that holds 'Klanten 13-09.xlsx' and 'morlin klant "
                                            "afleveradressen.xlsx' with \"Change folder...\"."));
        // A chosen path is enough to enable the button; whether the folder exists affects the
        // status line, not the button.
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
            // A pointer, since QSettings cannot be copied and several cases share the same two
            // objects.
            QSettings* settings;
            const char* builtIn;
            QString path;
            Source source;
        };
        // Each row leaves out one more source, from the strongest to the weakest, so the next one
        // in line has to win. An empty command line or environment value counts as not given. The
        // first row also loses its trailing slash, from "/given/" to "/given".
        const Case cases[] = {
            {"/given/", "/env", &chosen, "/default", "/given", Source::commandLine},
            {"", "/env", &chosen, "/default", "/env", Source::environment},
            {"", "", &chosen, "/default", "/chosen", Source::settings},
            {"", "", &empty, "/default", "/default", Source::builtIn},
            {"", "", &empty, "", "", Source::none},
        };
        for (const Case& c : cases) {
            qputenv(kelvo::kDataFolderVariable, c.environment);
            int askedForDefault = 0;  // asking may copy the sample data, so only when it is used
            DataFolder folder = kelvo::resolveDataFolder(QString::fromUtf8(c.commandLine), *c.settings, [&] {
                ++askedForDefault;
                return QString::fromUtf8(c.builtIn);
            });
            QCOMPARE(folder.path, c.path);
            QCOMPARE(folder.source, c.source);
            // The last row asks too: the callback is reached, returns an empty path, and the
            // source becomes none.
            QCOMPARE(askedForDefault, c.source == Source::builtIn || c.source == Source::none ? 1 : 0);
        }
        // The environment belongs to the whole process and outranks the settings, so a value left
        // behind would change what later calls resolve.
        qunsetenv(kelvo::kDataFolderVariable);
        // A folder given relative to the working directory is shown and used as an absolute path.
        QCOMPARE(kelvo::resolveDataFolder(QStringLiteral("lists"), empty, {}).path, QDir::current().filePath("lists"));
        Window w([](const std::string&) { return ImportResult{}; },
                 DataFolder{QStringLiteral("/env"), Source::environment});
        QCOMPARE(w.folderText(), QStringLiteral("Data folder (given by KELVO_DATA_DIR): /env"));
    }

    void theBuiltInFolderIsTheTreesInTheBuildTreeAndAnOwnCopyOfTheInstalledSampleElsewhere() {
        QTemporaryDir user;
        const QString own = user.filePath(QStringLiteral("share/Kelvo/kelvo-import"));
        // Started from the build tree, the program uses the tree's own data directory and makes no
        // copy, so own must not appear.
        QCOMPARE(kelvo::builtInDataFolder(QCoreApplication::applicationDirPath(), own),
                 QString::fromStdString(kelvo::ImportJob::defaultDataDirectory()));
        QVERIFY(!QFileInfo::exists(own));

        QTemporaryDir prefix;
        const QString bin = prefix.filePath(QStringLiteral("bin"));
        QVERIFY(QDir().mkpath(bin));
        QCOMPARE(kelvo::builtInDataFolder(bin, own), QString());  // no sample installed
        // The sample is looked for relative to the program's directory: from "bin" in the prefix
        // to "share/kelvo/data/2022-09-22" beside it.
        const QString sample = prefix.filePath(QStringLiteral("share/kelvo/data/2022-09-22"));
        QVERIFY(QDir().mkpath(sample));
        for (const QString& name : {kCustomers, kAddresses}) {
            QVERIFY(QFile::copy(QStringLiteral(KELVO_SAMPLE_DATA_DIR "/") + name, sample + '/' + name));
        }
        const QString copy = own + QStringLiteral("/data/2022-09-22");
        // The first call that finds a sample makes the copy and returns the copy's path, not that
        // of the sample.
        QCOMPARE(kelvo::builtInDataFolder(bin, own), copy);
        for (const QString& name : {kCustomers, kAddresses})
            QCOMPARE(contents(copy + '/' + name), contents(sample + '/' + name));
        QCOMPARE(QDir(own + QStringLiteral("/data")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("2022-09-22")});  // nothing half made beside it

        // Later starts read the user's copy as it now is.
        QVERIFY(QFile::remove(copy + '/' + kAddresses));
        // An existing copy is returned as it stands. The deleted list is not restored, so changes
        // the user made, removals included, survive a restart.
        QCOMPARE(kelvo::builtInDataFolder(bin, own), copy);
        QVERIFY(!QFileInfo::exists(copy + '/' + kAddresses));

        // Where no copy can be made: no folder, rather than the installed one, which is not the user's to write.
        QFile inTheWay(user.filePath(QStringLiteral("file")));
        // Opening creates a plain file where a directory would be needed, so no folder can be made
        // below it.
        QVERIFY(inTheWay.open(QIODevice::WriteOnly));
        const QString blocked = inTheWay.fileName() + QStringLiteral("/kelvo-import");
        QTest::ignoreMessage(QtWarningMsg, ("kelvo-import: the sample data could not be copied into " + blocked +
                                            QStringLiteral("/data/2022-09-22"))
                                               .toUtf8()
                                               .constData());
        QCOMPARE(kelvo::builtInDataFolder(bin, blocked), QString());
    }

    void theWindowNamesTheTwoWorkbooksAndWhetherEachIsThere() {
        QTemporaryDir root;
        const QString nowhere = root.filePath(QStringLiteral("nowhere/data/2022-09-22"));
        const QString half = folderWith(root, QStringLiteral("half"), {});
        // This folder is processed for real further down, so it needs the true workbook. The
        // complete folder is only looked at, and empty files do there.
        QVERIFY(QFile::copy(QStringLiteral(KELVO_SAMPLE_DATA_DIR "/") + kCustomers, half + '/' + kCustomers));
        const QString complete = folderWith(root, QStringLiteral("complete"), {kCustomers, kAddresses});
        struct Case {
            QString folder;
            bool customers;
            bool addresses;
            QString status;
            QString severity;
        };
        // The dot in "complete/data." is the full stop of the expected sentence, not a part of the
        // folder name.
        const Case cases[] = {
            {nowhere, false, false,
             "This folder does not exist. Choose the folder that holds the two lists with \"Change folder...\".",
             "warning"},
            {half, true, false,
             "Put the lists marked missing into this folder, or choose the folder that holds both with \"Change "
             "folder...\".",
             "warning"},
            {complete, true, true, "The export will be written into " + root.filePath(QStringLiteral("complete/data.")),
             "info"},
        };
        // The window starts on the first folder and follows each change; "process" stays usable throughout.
        Window w([](const std::string& folder) { return kelvo::ImportJob(folder).run(); },
                 DataFolder{nowhere, DataFolder::Source::builtIn});
        for (const Case& c : cases) {
            // The first case is the folder the window was built with, so setting it again would
            // hide a wrong initial state. Comparing addresses works because c refers to the array
            // element itself.
            if (&c != &cases[0]) w.page()->setDataFolder(c.folder);
            QCOMPARE(w.workbookLine(kCustomers)->property("present").toBool(), c.customers);
            QCOMPARE(w.workbookLine(kAddresses)->property("present").toBool(), c.addresses);
            QCOMPARE(w.workbookLine(kCustomers)->text(),
                     QStringLiteral("Klanten 13-09.xlsx (customer list): ") + (c.customers ? "found" : "missing"));
            QCOMPARE(w.workbookLine(kAddresses)->text(),
                     QStringLiteral("morlin klant afleveradressen.xlsx (delivery address list): ") +
                         (c.addresses ? "found" : "missing"));
            QCOMPARE(w.status(), c.status);
            QCOMPARE(w.severity(), c.severity);
            QVERIFY(w.page()->processButton()->isEnabled());
        }

        // A press on the half folder tells what is missing; the lines follow the folder after each run.
        w.page()->setDataFolder(half);
        // The press below fails on the missing address list, and the window logs the details of
        // that failure as a critical message.
        QTest::ignoreMessage(QtCriticalMsg, ("no such file: " + half + '/' + kAddresses).toUtf8().constData());
        QVERIFY(w.process());
        QCOMPARE(w.status(), "The delivery address list 'morlin klant afleveradressen.xlsx' is not in " + half + '.');
        w.window->findChild<QMessageBox*>()->close();
        // The folder is not chosen again after this copy, so the label can change to present only
        // because the run refreshes it.
        QVERIFY(QFile::copy(QStringLiteral(KELVO_SAMPLE_DATA_DIR "/") + kAddresses, half + '/' + kAddresses));
        QVERIFY(w.process());
        QCOMPARE(w.status(),
                 "84 of 200 delivery addresses written to " + root.filePath("half/data/vantaro_adressen_Blad1.tsv"));
        QVERIFY(w.workbookLine(kAddresses)->property("present").toBool());
    }

    void processIsTheDefaultButtonAndEnterRunsIt() {
        std::atomic<int> runs = 0;
        Window w([&](const std::string&) {
            ++runs;
            return fixed({1, 1, kelvo::File("x")});
        });
        QPushButton* process = w.page()->processButton();
        // Qt hands Enter to the default button by itself only in a QDialog. In a main window this
        // flag is not enough, so the key presses below are tested separately.
        QVERIFY(process->isDefault());
        QVERIFY(!process->isFlat());
        QVERIFY(QTest::qWaitForWindowActive(w.window.get()));
        // Return on "process" itself, keypad Enter with the focus elsewhere: both run the job.
        const std::pair<QWidget*, Qt::Key> presses[] = {{process, Qt::Key_Return},
                                                        {w.button(QStringLiteral("Change folder...")), Qt::Key_Enter}};
        for (auto [focus, key] : presses) {
            focus->setFocus();
            QSignalSpy finished(w.page(), &MyHomePage::runFinished);
            // A real keypad Enter arrives with the keypad modifier, while Return comes without
            // one.
            QTest::keyClick(focus, key, key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
            QVERIFY(finished.wait(20000));
        }
        QCOMPARE(runs.load(), 2);
    }

    void theFolderChooserShowsFilesAndFocusReturnsToProcess() {
        Window w([](const std::string&) { return ImportResult{}; });
        QVERIFY(QTest::qWaitForWindowActive(w.window.get()));
        const QString other = folderWith(w.root, QStringLiteral("other"), {kCustomers, kAddresses});
        // The order matters: the first pass chooses the other folder, the second cancels. The
        // closing check expects that folder both times, once as newly chosen and once as kept.
        for (bool choose : {true, false}) {
            QPushButton* change = w.button(QStringLiteral("Change folder..."));
            change->setFocus();
            QTest::keyClick(change, Qt::Key_Space);
            QFileDialog* dialog = nullptr;
            // The dialog may open only after some turns of the event loop, so the lookup is
            // repeated and the assignment keeps the one that was found.
            QTRY_VERIFY((dialog = w.openFileDialog()) != nullptr);
            // The workbooks in the folder the dialog opens on are in view, not only its folders.
            auto* files = dialog->findChild<QFileSystemModel*>();
            QVERIFY(files != nullptr);
            QTRY_VERIFY(entriesShown(*files, w.page()->dataFolder().path).contains(kCustomers));
            if (choose) {
                dialog->setDirectory(other);
                // accept() is protected in QFileDialog, so it is called by name through the
                // meta-object system.
                QMetaObject::invokeMethod(dialog, "accept");  // as its "Choose" button does
            } else {
                dialog->reject();
            }
            // Back in the window (the offscreen platform does not activate it by itself).
            QTRY_VERIFY(w.openFileDialog() == nullptr);
            w.window->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(w.window.get()));
            QCOMPARE(QApplication::focusWidget(), w.page()->processButton());
            QCOMPARE(w.page()->dataFolder().path, other);
        }
    }
};

// Provides main() with a QApplication and runs the slots. The moc output is included below because
// a Q_OBJECT class defined in a source file needs its generated code in the same translation unit.
QTEST_MAIN(MyHomePageTest)
#include "my_home_page_test.moc"
