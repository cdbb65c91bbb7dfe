/*
 * Creates a lasting QCoreApplication when none exists, with static arguments because Qt keeps
 * referring to them.
 */
#include "IoTestEnv.h"

#include <QCoreApplication>

namespace kavex::test {

void ensureCoreApplication() {
    if (QCoreApplication::instance())
        return;
    static int argc = 1;
    static char name[] = "kavex-test";
    static char* argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);
}

} // namespace kavex::test
