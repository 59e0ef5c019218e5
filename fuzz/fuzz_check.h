// What every fuzz target needs beside the code it drives: a broken promise turned into a
// crash that libFuzzer keeps as a finding, and the input cut into parts.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace pavo::fuzz {

// Aborts: libFuzzer then saves the input that broke the promise.
[[noreturn]] inline void fail(const std::string& what) {
  std::fprintf(stderr, "\n==pavo-fuzz== broken promise: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

inline void expect(bool ok, const char* what) {
  if (!ok) fail(what);
}

// Each target's check of one input; fuzz_entry.cc hands libFuzzer's bytes to it. An
// exception that escapes is a finding in itself: every target catches exactly the types
// the code under test documents.
void test_one(std::string_view input);

// The parts of s between occurrences of sep (an empty s gives one empty part).
inline std::vector<std::string_view> split(std::string_view s, std::string_view sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    const size_t at = s.find(sep);
    if (at == std::string_view::npos) {
      parts.push_back(s);
      return parts;
    }
    parts.push_back(s.substr(0, at));
    s.remove_prefix(at + sep.size());
  }
}

}  // namespace pavo::fuzz
