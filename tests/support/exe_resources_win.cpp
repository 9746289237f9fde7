/*
 * Reads an executable's manifest and version resources by loading it only as data, and builds a
 * dotted file version from the fixed part of the version record. A local helper turns one resource
 * into a byte string. The public function frees the module before it parses anything.
 */
#include <windows.h>

#include <cstring>

#include "support/exe_resources.h"

namespace quayline::test {

namespace {

std::optional<std::string> resource_bytes(HMODULE module, LPCWSTR type, LPCWSTR name) {
  // FindResourceW takes the name before the type, the reverse of this helper's parameter order.
  HRSRC found = FindResourceW(module, name, type);
  if (found == nullptr)
    return std::nullopt;
  HGLOBAL loaded = LoadResource(module, found);
  const void* data = loaded ? LockResource(loaded) : nullptr;
  if (data == nullptr)
    return std::nullopt;
  // The bytes go into a string so that they outlive the module, which the caller frees right
  // after.
  return std::string(static_cast<const char*>(data), SizeofResource(module, found));
}

}  // namespace

std::optional<ExeResources> read_exe_resources(const std::filesystem::path& executable) {
  // As a data file and image resource, the executable's code does not run and its dependencies are
  // not loaded.
  HMODULE module = LoadLibraryExW(executable.c_str(), nullptr,
                                  LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (module == nullptr)
    return std::nullopt;
  ExeResources out;
  // Type 24 with ID 1 becomes the manifest and type 16 with ID 1 the version record.
  auto manifest = resource_bytes(module, MAKEINTRESOURCEW(24), MAKEINTRESOURCEW(1));
  auto version = resource_bytes(module, MAKEINTRESOURCEW(16), MAKEINTRESOURCEW(1));
  FreeLibrary(module);
  // Both resources are required; when either is missing there is no result at all.
  if (!manifest || !version)
    return std::nullopt;
  out.manifest = *manifest;
  out.version_record = *version;
  // VS_FIXEDFILEINFO starts with its signature; FILEVERSION follows the struct version.
  const DWORD signature = 0xFEEF04BD;
  const auto at =
      out.version_record.find(std::string(reinterpret_cast<const char*>(&signature), 4));
  if (at != std::string::npos && at + sizeof(VS_FIXEDFILEINFO) <= out.version_record.size()) {
    VS_FIXEDFILEINFO info;
    std::memcpy(&info, out.version_record.data() + at, sizeof info);
    out.file_version = std::to_string(HIWORD(info.dwFileVersionMS)) + "." +
                       std::to_string(LOWORD(info.dwFileVersionMS)) + "." +
                       std::to_string(HIWORD(info.dwFileVersionLS)) + "." +
                       std::to_string(LOWORD(info.dwFileVersionLS));
  }
  return out;
}

}  // namespace quayline::test
