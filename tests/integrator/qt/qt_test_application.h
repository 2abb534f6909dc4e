#pragma once

#include <gtest/gtest.h>

namespace integrator::qt::testing {

// Creates the one QApplication of a test process, on the offscreen platform unless the environment
// names another, so the tests run without a display.
void EnsureApplication();

class TQtTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { EnsureApplication(); }
};

}  // namespace integrator::qt::testing
