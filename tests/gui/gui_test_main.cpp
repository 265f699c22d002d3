// One binary for every GUI test class. With test function names among its
// arguments it runs only the classes that have them (ctest runs each
// function in a process of its own); "-functions" lists every class's.
#include "gui_test_main.h"

#include <QApplication>
#include <QMetaMethod>
#include <QStringList>
#include <QTest>
#include <cstdio>

#include "english_numerus.h"

namespace kavel::test {

std::vector<gui_test_factory> &gui_test_classes() {
    static std::vector<gui_test_factory> classes;
    return classes;
}

}  // namespace kavel::test

namespace {

// The test functions of a class, as QtTest finds them: its private slots
// but the fixtures' own.
QStringList test_functions(const QObject &test) {
    QStringList names;
    const QMetaObject *meta = test.metaObject();
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        const QString name = QString::fromLatin1(method.name());
        if (method.methodType() == QMetaMethod::Slot && method.access() == QMetaMethod::Private &&
            method.parameterCount() == 0 &&
            !QStringList{"init", "cleanup", "initTestCase", "cleanupTestCase"}.contains(name))
            names << name;
    }
    return names;
}

// QtTest's options that take the next argument as their value.
bool takes_value(const QString &option) {
    for (const char *known :
         {"-o", "-maxwarnings", "-eventdelay", "-keydelay", "-mousedelay", "-seed", "-platform"})
        if (option == QLatin1String(known)) return true;
    return false;
}

}  // namespace

int main(int argc, char **argv) {
    // No display is needed: the offscreen platform renders in memory.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("kavel"));
    QApplication::setApplicationName(QStringLiteral("kavel-gui"));
    kavel::gui::install_english_numerus();

    const QStringList arguments = QApplication::arguments();
    QStringList options, names;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (!arguments[i].startsWith(QLatin1Char('-'))) {
            names << arguments[i];
            continue;
        }
        options << arguments[i];
        if (takes_value(arguments[i]) && i + 1 < arguments.size()) options << arguments[++i];
    }

    // QtTest lists one class and exits; this lists them all.
    if (options.contains(QStringLiteral("-functions"))) {
        for (const auto &make : kavel::test::gui_test_classes())
            for (const QString &name : test_functions(*make()))
                std::printf("%s()\n", qPrintable(name));
        return 0;
    }

    int status = 0;
    qsizetype found = 0;
    for (const auto &make : kavel::test::gui_test_classes()) {
        const std::unique_ptr<QObject> test = make();
        const QStringList functions = test_functions(*test);
        QStringList mine;
        for (const QString &name : names)
            if (functions.contains(name)) mine << name;
        if (!names.isEmpty() && mine.isEmpty()) continue;
        found += mine.size();
        status |= QTest::qExec(test.get(), QStringList{arguments.first()} + options + mine);
    }
    if (found < names.size()) {
        qWarning("Some of these are no test function: %s", qPrintable(names.join(' ')));
        return 1;
    }
    return status;
}
