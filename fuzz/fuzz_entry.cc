// libFuzzer's entry, shared by every target: the bytes as text, and any exception that
// escapes the target's check turned into a crash.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <typeinfo>

#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using pavo::fuzz::fail;
  try {
    pavo::fuzz::test_one(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const std::exception& e) {
    fail(std::string("undocumented exception ") + typeid(e).name() + ": " + e.what());
  } catch (...) {
    fail("exception of an unknown type");
  }
  return 0;
}
