/*
 * Uses GoogleTest's stdout capture, which allows one at a time: calls cannot nest.
 */
#include "tests/support/captured_stdout.h"

#include <gtest/gtest.h>

std::string captured_stdout(const std::function<void()>& action)
{
    testing::internal::CaptureStdout();
    action();
    return testing::internal::GetCapturedStdout();
}
