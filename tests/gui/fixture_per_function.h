// The base of the QtTest classes that drive the window: each test function
// gets a gui_fixture of its own, made before it and ended after it. QtTest
// finds init() and cleanup() here through the derived class's meta-object.
#pragma once

#include <QObject>
#include <memory>

#include "gui_fixture.h"

namespace kavel::test {

class fixture_per_function : public QObject {
    Q_OBJECT

   protected:
    // What the mirror serves when a test function begins.
    enum class served { release_index, nothing };

    explicit fixture_per_function(served at_start = served::release_index) : at_start_(at_start) {}

    std::unique_ptr<gui_fixture> world_;

   private slots:
    void init();
    void cleanup();

   private:
    served at_start_;
};

}  // namespace kavel::test
