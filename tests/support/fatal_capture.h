// Test support: turns fatal failures and breaks into exceptions, so a test
// can check which failure text an operation ends with.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <stdexcept>
#include <string>

#include "failure/fatal.h"

namespace sorvane::testing {

struct FatalFailure : std::runtime_error {
  explicit FatalFailure(const std::string& text, FailureSite where = {})
      : std::runtime_error(text), site(where) {}
  FailureSite site;  // where the report says it was raised
};
struct BreakEnding : std::runtime_error {
  BreakEnding() : std::runtime_error("*Break*") {}
};

// Installs the throwing hooks for the life of the fixture.
class FatalCapture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
};

void installThrowingHooks();

// Registers `bytes` as a live secret, as the rooms that hold one do, for
// tests of the endings, which wipe every one.
void registerTestSecret(void* bytes, std::size_t size);

}  // namespace sorvane::testing

// Runs `statement` and expects it to end with the fatal failure `text`.
#define EXPECT_FATAL(statement, text)                                     \
  do {                                                                    \
    ::sorvane::testing::installThrowingHooks();                           \
    try {                                                                 \
      statement;                                                          \
      ADD_FAILURE() << "expected the fatal failure \"" << (text) << "\""; \
    } catch (const ::sorvane::testing::FatalFailure& failure) {           \
      EXPECT_EQ(std::string(failure.what()), std::string(text));          \
    }                                                                     \
  } while (false)
