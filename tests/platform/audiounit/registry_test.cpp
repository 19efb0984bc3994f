#include "platform/audiounit/Registry.h"

#include <gtest/gtest.h>

TEST(Registry, Placeholder) { SUCCEED(); }
