#include "twod/decode_2d.h"
#include <gtest/gtest.h>
TEST(Placeholder, Nothing) {}
