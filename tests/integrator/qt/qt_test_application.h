#pragma once

#include <gtest/gtest.h>

namespace integrator::qt::testing {

// The tests run inside the one QApplication that the test program's main creates, on the offscreen
// platform unless the environment names another, so they need no display.
using TQtTest = ::testing::Test;

}  // namespace integrator::qt::testing
