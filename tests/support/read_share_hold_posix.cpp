#include "support/read_share_hold.h"

namespace quayline::test {

// POSIX has no share modes: an open file can be written and deleted by anyone allowed to.
ReadShareHold::ReadShareHold(const std::filesystem::path&) {}
ReadShareHold::~ReadShareHold() = default;
void ReadShareHold::release() {}
void ReadShareHold::release_after(std::chrono::milliseconds) {}

}  // namespace quayline::test
