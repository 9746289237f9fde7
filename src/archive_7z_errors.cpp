// Errors of the 7z reader in their debugging form, e.g.
// `Io { code: 2, kind: NotFound, message: "No such file or directory", path: "/a.7z" }`.
#include <cstdio>

#include "archive_7z_internal.h"
#include "platform/os_error.h"
#include "quoted_path.h"

namespace quayline::archive7z {

namespace {

// Gives the bare enumerator name used in the kind field of Io messages; Other, and any value
// outside the listed cases, falls through to "Other".
const char* kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::NotFound:
      return "NotFound";
    case ErrorKind::PermissionDenied:
      return "PermissionDenied";
    case ErrorKind::FileLocked:
      return "FileLocked";
    case ErrorKind::DirectoryNotEmpty:
      return "DirectoryNotEmpty";
    case ErrorKind::AlreadyExists:
      return "AlreadyExists";
    case ErrorKind::InvalidInput:
      return "InvalidInput";
    case ErrorKind::InvalidData:
      return "InvalidData";
    case ErrorKind::OutOfMemory:
      return "OutOfMemory";
    case ErrorKind::Unsupported:
      return "Unsupported";
    case ErrorKind::Other:
      break;
  }
  return "Other";
}

// Method id that coder_name reports as "7zAES"; missing_coder treats it as a need for a password
// rather than as an unsupported coder.
constexpr std::uint32_t kAesCoder = 0x06F10701;

// Every error here except io_error is built through this one helper from its message and kind.
Error reader_error(std::string message, ErrorKind kind) {
  return make_error(std::move(message), kind);
}

}  // namespace

// Rewraps a platform error with the archive path, keeping the cause's kind and OS code so callers
// can still match on either.
Error io_error(const Error& cause, const Path& path) {
  std::string message = "Io { ";
  // The code field appears only when the cause carries an OS code.
  if (cause.os_code) {
    message += "code: " + std::to_string(*cause.os_code) + ", ";
  }
  message += std::string("kind: ") + kind_name(cause.kind) + ", message: ";
  // With an OS code, the text is regenerated from the platform's description of that code and the
  // cause's own message is dropped; otherwise the cause's message is quoted as it stands.
  message += quote_text(cause.os_code ? platform::os_error_text(*cause.os_code) : cause.message);
  // The path is converted lossily, so a path that is not valid UTF-8 still yields a readable
  // message.
  message += ", path: " + quote_text(platform::path_to_utf8_lossy(path)) + " }";
  Error error = make_error(std::move(message), cause.kind);
  // Copied so a caller can test the OS code on the wrapped error just as on the cause.
  error.os_code = cause.os_code;
  return error;
}

Error damaged(std::string_view detail) {
  return reader_error("Damaged { detail: " + quote_text(detail) + " }", ErrorKind::InvalidData);
}

Error unsupported_coder(std::string_view coder) {
  return reader_error("Unsupported { coder: " + quote_text(coder) + " }", ErrorKind::Unsupported);
}

Error unsupported_feature(std::string_view feature) {
  return reader_error("Unsupported { feature: " + quote_text(feature) + " }",
                      ErrorKind::Unsupported);
}

// Given kind Unsupported, so callers that sort by kind group it with unsupported coders and
// features.
Error password_required() {
  return reader_error("PasswordRequired", ErrorKind::Unsupported);
}

Error header_too_large(std::uint64_t size, std::uint64_t limit) {
  return reader_error(
      "HeaderTooLarge { size: " + std::to_string(size) + ", limit: " + std::to_string(limit) + " }",
      ErrorKind::InvalidData);
}

Error unsafe_entry_name(std::u16string_view name) {
  return reader_error("UnsafeEntryName { name: " + quote_text(name) + " }",
                      ErrorKind::InvalidInput);
}

Error unnamed_entry(std::uint32_t index) {
  return reader_error("UnnamedEntry { index: " + std::to_string(index) + " }",
                      ErrorKind::InvalidInput);
}

Error entry_name_too_long(std::u16string_view start, std::size_t length) {
  // A pair of surrogates that the cut splits is left out whole.
  if (start.size() < length && !start.empty() && start.back() >= 0xD800 && start.back() <= 0xDBFF)
    start.remove_suffix(1);
  // The trim only happens when start is shorter than length, that is, when the name was really
  // cut. For example, a 300-unit name cut just after a high surrogate such as 0xD83D loses that
  // unit, so the quoted text ends on a whole character.
  return reader_error("EntryNameTooLong { name_start: " + quote_text(start) +
                          ", length: " + std::to_string(length) +
                          ", limit: " + std::to_string(kMaxEntryNameLength) + " }",
                      ErrorKind::InvalidInput);
}

Error anti_item(std::u16string_view name) {
  return reader_error("AntiItem { name: " + quote_text(name) + " }", ErrorKind::InvalidInput);
}

Error checksum_mismatch(std::u16string_view entry) {
  return reader_error("ChecksumMismatch { entry: " + quote_text(entry) + " }",
                      ErrorKind::InvalidData);
}

Error out_of_memory() {
  return reader_error("OutOfMemory", ErrorKind::OutOfMemory);
}

// Turns a method id that cannot be decoded into an error. The 7zAES id means the data is
// encrypted, so a password is reported as required; any other id is named through coder_name.
Error missing_coder(std::uint32_t method_id) {
  if (method_id == kAesCoder)
    return password_required();
  return unsupported_coder(coder_name(method_id));
}

std::string coder_name(std::uint32_t method_id) {
  switch (method_id) {
    case 0x00:
      return "Copy";
    case 0x03:
      return "Delta";
    case 0x0A:
      return "ARM64";
    case 0x0B:
      return "RISCV";
    case 0x21:
      return "LZMA2";
    case 0x030101:
      return "LZMA";
    case 0x03030103:
      return "BCJ";
    case 0x0303011B:
      return "BCJ2";
    case 0x03030205:
      return "PPC";
    case 0x03030401:
      return "IA64";
    case 0x03030501:
      return "ARM";
    case 0x03030701:
      return "ARMT";
    case 0x03030805:
      return "SPARC";
    case 0x030401:
      return "PPMD";
    case 0x040108:
      return "Deflate";
    case 0x040109:
      return "Deflate64";
    case 0x040202:
      return "BZip2";
    case kAesCoder:
      return "7zAES";
    default:
      break;
  }
  // Ids not in the table are printed as uppercase hex without leading zeros, e.g. 0x30501. The
  // widest 32-bit value, "0xFFFFFFFF", needs 11 bytes with its terminator, so 16 never truncates.
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%X", static_cast<unsigned>(method_id));
  // The local buffer is copied into the returned string before it goes out of scope.
  return buffer;
}

}  // namespace quayline::archive7z
