#include "foundation/Mutex.h"

#include <gtest/gtest.h>

TEST(Mutex, Placeholder) { Mutex m("X"); EXPECT_STREQ(m.getName(), "X_MUTEX"); }
