// The main of the Qt suites: the offscreen platform unless the environment names one (QT_QPA_PLATFORM), a
// runtime folder of the run's own (XDG_RUNTIME_DIR, where single-instance locks live), then one QApplication
// for all tests of the executable.

#include <QApplication>

#include <gtest/gtest.h>

#include "tests/support/qt/qt_test_env.h"

int main(int argc, char** argv) {
    PrepareQtTestEnvironment();
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
