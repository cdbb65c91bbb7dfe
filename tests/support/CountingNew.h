#pragma once

#include <cstddef>

namespace kavex::test {

// Number of operator new calls the program made so far. Counting works in the programs that
// compile tests/support/CountingNew.cpp, which replaces the global operator new.
std::size_t allocationCount();

} // namespace kavex::test
