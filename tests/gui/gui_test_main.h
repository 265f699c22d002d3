// The GUI tests are QtTest classes in one binary; each file registers its
// class with KAVEL_GUI_TEST, and main() runs the classes whose test
// functions are named on the command line (all of them when none is).
#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <vector>

namespace kavel::test {

using gui_test_factory = std::function<std::unique_ptr<QObject>()>;

std::vector<gui_test_factory> &gui_test_classes();

struct gui_test_registration {
    explicit gui_test_registration(gui_test_factory factory) {
        gui_test_classes().push_back(std::move(factory));
    }
};

}  // namespace kavel::test

#define KAVEL_GUI_TEST(test_class)                                             \
    static const kavel::test::gui_test_registration test_class##_registration( \
        [] { return std::unique_ptr<QObject>(new test_class); })
