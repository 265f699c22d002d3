// kavel-gui: a desktop front end over libkavel, a host like any other (the
// public header and the shared library only).
//
//   kavel-gui [--root DIR] [PROJECT_DIR]
#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <cstring>
#include <memory>

#include "english_numerus.h"
#include "install_child.h"
#include "main_window.h"
#include "release_child.h"
#include "storage_root.h"

namespace {

// --help and --version print and exit, which needs no display.
bool only_prints(int argc, char **argv) {
    for (int i = 1; i < argc; ++i)
        for (const char *flag : {"-h", "--help", "--help-all", "-v", "--version"})
            if (std::strcmp(argv[i], flag) == 0) return true;
    return false;
}

}  // namespace

int main(int argc, char **argv) {
    // The children need no window system: each is told what to do on its
    // command line and reports on standard output.
    if (argc == 4 && std::strcmp(argv[1], kavel::gui::k_install_child_flag) == 0)
        return kavel::gui::run_install_child(argv[2], argv[3]);
    if (argc == 4 && std::strcmp(argv[1], kavel::gui::k_release_child_flag) == 0)
        return kavel::gui::run_release_child(argv[2], argv[3]);

    const std::unique_ptr<QCoreApplication> app =
        only_prints(argc, argv) ? std::make_unique<QCoreApplication>(argc, argv)
                                : std::make_unique<QApplication>(argc, argv);
    QApplication::setApplicationName(QStringLiteral("kavel-gui"));
    QApplication::setApplicationVersion(QStringLiteral(KAVEL_GUI_VERSION));
    QApplication::setOrganizationName(QStringLiteral("kavel"));
    kavel::gui::install_english_numerus();

    QCommandLineParser parser;
    parser.setApplicationDescription(QApplication::translate(
        "main", "Install, switch between and use several Python versions."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption root_option(
        QStringLiteral("root"),
        QApplication::translate("main",
                                "Storage root (default: KAVEL_ROOT, else ~/.quendrel-kavel)"),
        QStringLiteral("DIR"));
    parser.addOption(root_option);
    parser.addPositionalArgument(QStringLiteral("project"),
                                 QApplication::translate("main", "A project folder to show"),
                                 QStringLiteral("[PROJECT_DIR]"));
    parser.process(*app);

    kavel::gui::window_options options;
    options.root = parser.isSet(root_option) ? QDir(parser.value(root_option)).absolutePath()
                                             : kavel::gui::saved_storage_root();
    options.child_program = QApplication::applicationFilePath();
    kavel::gui::main_window window(options);
    QObject::connect(&window, &kavel::gui::main_window::storage_root_changed,
                     &kavel::gui::save_storage_root);
    if (const QStringList projects = parser.positionalArguments(); !projects.isEmpty())
        window.set_project_dir(QDir(projects.first()).absolutePath());
    window.show();
    return app->exec();
}
