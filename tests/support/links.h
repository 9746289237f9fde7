// Symbolic links in tests.
#pragma once

namespace quayline::test {

// Whether a test may make symbolic links: on Linux only. Under Wine CreateSymbolicLinkW makes
// nothing, and DeleteFileW or RemoveDirectoryW on a Linux link delete the link's target, so no
// tree that a Windows test touches may hold one.
bool symlinks_usable();

}  // namespace quayline::test
