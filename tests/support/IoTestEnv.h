#pragma once

namespace kavex::test {

// Creates the one application object of a test program without a window (a QCoreApplication)
// unless one exists. Tests with panels create their QApplication first (TestEnv.h).
void ensureCoreApplication();

} // namespace kavex::test
