// A real limit on the memory this process may take, for tests that make an
// allocation fail as it would when the address space runs out. One source per
// system: memory_limit_posix.cpp and memory_limit_win.cpp.
#pragma once
#include <cstdint>

namespace testing_support {

// Whether limitAddressSpace works here. Not on Windows, and not in sanitizer
// builds, whose shadow memory takes more address space than any such limit.
bool canLimitAddressSpace();

// Caps this process's address space at what it uses now plus extraBytes.
// True when the cap is in place; it holds until the process ends.
bool limitAddressSpace(std::uint64_t extraBytes);

// This process's resident memory in bytes, or -1 where it says nothing about
// what the code holds: on Windows (not measured), and in sanitizer builds,
// whose quarantine keeps freed memory resident.
std::int64_t residentBytes();

}  // namespace testing_support
