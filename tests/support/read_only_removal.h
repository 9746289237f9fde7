// Whether this system removes a file that is marked read-only.
#pragma once

namespace quayline::test {

// POSIX removes a read-only file like any other. Windows does so only where it has the
// deletion with POSIX semantics that ignores the read-only mark (Windows 10 1809 and later);
// elsewhere, Wine 8 among them, the removal of a read-only file fails with access denied (os
// error 5). Found out once per test process, by trying that deletion on a scratch file.
bool system_removes_read_only_files();

}  // namespace quayline::test
