#include <gtest/gtest.h>

#include "error.h"

namespace quayline {
namespace {

TEST(ErrorReport, WithoutCauses) {
  EXPECT_EQ(render_error_report(make_error("Hash verification failed")),
            "Error: Hash verification failed\n");
}

}  // namespace
}  // namespace quayline
