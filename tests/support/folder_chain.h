// Very deep folder trees in tests.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace quayline::test {

// Makes `levels` folders named `name`, each inside the one before, below `root` (made when
// missing), and a file "leaf" in the deepest. On POSIX each folder is made relative to the one
// above it, so the chain may go deeper than a full path can name; on Windows through the "\\?\"
// form. False when the system refuses a level.
bool make_folder_chain(const std::filesystem::path& root, const std::string& name,
                       std::size_t levels);

// How deep the tests build such chains: on Linux deeper than a full path can name. Wine finds
// each path component by component, so that a tree thousands of levels deep takes minutes
// there: the Windows tests use a few hundred levels.
std::size_t deep_tree_levels();

// The depths of the archives with one deeply nested entry that the end-to-end tests update
// from ("nested-N.7z"): thousands of levels where a path is found in one go. Wine finds every
// path component by component, so that creating a tree 8,000 levels deep takes hours there,
// and it cannot remove folders whose Unix path passes PATH_MAX though it creates them: the
// Windows tests use a few hundred levels, which extract.
std::vector<std::size_t> nested_archive_levels();

// Whether `root` holds such a chain, whole down to its file.
bool folder_chain_complete(const std::filesystem::path& root, const std::string& name,
                           std::size_t levels);

}  // namespace quayline::test
