/*
 * Creates one process-wide QApplication on the first call, on the offscreen platform unless the
 * environment names another, so widgets run without a display; later calls return at once.
 */
#include "tests/integrator/qt/qt_test_application.h"

#include <QApplication>

namespace integrator::qt::testing {

void EnsureApplication() {
    if (QApplication::instance() != nullptr) {
        return;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    static int argc = 1;
    static char name[] = "integrator_qt_test";
    static char* argv[] = {name, nullptr};
    static QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
}

}  // namespace integrator::qt::testing
