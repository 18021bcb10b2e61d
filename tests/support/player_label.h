// The tests that start the player carry the ctest label "player", by which
// the ThreadSanitizer set takes them in (tests/README.md). Such a test is
// declared with PLAYER_TEST, PLAYER_TEST_F or PLAYER_TEST_P in place of
// GoogleTest's macro, its suite and name on that line: after each link the
// build reads those lines from the program's sources
// (cmake/player_tests.cmake) and ctest labels the tests so declared, every
// instance of a parameterised one included.
//
// Under ctest (which tells each test its label in KQ_PLAYER_TEST, 1 or 0) a
// test that starts the player without the label fails, and so does one with
// the label that neither starts it nor skips, so the label cannot drift from
// what the tests do. Run outside ctest, neither is checked.
#pragma once

#include <gtest/gtest.h>

// Called by the declarations below: has the program check, at its end,
// that a test labelled "player" started the player. Returns true.
bool player_test_declared();
// Called on every start of the player (built_program("player"), which
// every start resolves): fails the test when ctest runs it without the label.
void player_test_started();

#define KQ_PLAYER_TEST_DECLARED(suite, name)                                                                         \
    [[maybe_unused]] static const bool kq_player_test_declared_##suite##_##name = player_test_declared()
#define PLAYER_TEST(suite, name)                                                                                     \
    KQ_PLAYER_TEST_DECLARED(suite, name);                                                                            \
    TEST(suite, name)
#define PLAYER_TEST_F(fixture, name)                                                                                 \
    KQ_PLAYER_TEST_DECLARED(fixture, name);                                                                          \
    TEST_F(fixture, name)
#define PLAYER_TEST_P(fixture, name)                                                                                 \
    KQ_PLAYER_TEST_DECLARED(fixture, name);                                                                          \
    TEST_P(fixture, name)
