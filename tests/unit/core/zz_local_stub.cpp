/*
 * Holds one test that passes as soon as it runs.
 */
#include <gtest/gtest.h>
TEST(LocalStub, Builds) { SUCCEED(); }
