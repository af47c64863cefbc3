// placeholder until pyrolog-sim has its options
#include <gtest/gtest.h>
