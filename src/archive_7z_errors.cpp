// Errors of the 7z reader in their debugging form, e.g.
// `Io { code: 2, kind: NotFound, message: "No such file or directory", path: "/a.7z" }`.
#include <cstdio>

#include "archive_7z_internal.h"
#include "platform/os_error.h"
#include "utf8.h"

namespace quayline::archive7z {

namespace {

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

void append_escape(std::string& out, std::uint32_t code) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<unsigned>(code));
  out += buffer;
}

// Appends one code point, escaped where the debugging form escapes it.
void append_debug(std::string& out, std::uint32_t code) {
  switch (code) {
    case '\\':
      out += "\\\\";
      return;
    case '"':
      out += "\\\"";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case 0:
      out += "\\0";
      return;
    default:
      break;
  }
  if (code < 0x20 || code == 0x7F || (code >= 0x80 && code < 0xA0) ||
      (code >= 0xD800 && code <= 0xDFFF)) {
    append_escape(out, code);
    return;
  }
  append_utf8(out, code);
}

Error reader_error(std::string message, ErrorKind kind) {
  return make_error(std::move(message), kind);
}

}  // namespace

std::string debug_text(std::string_view utf8) {
  std::string out = "\"";
  for (std::size_t i = 0; i < utf8.size();) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(utf8[k]); };
    const unsigned char lead = byte(i);
    std::size_t length = 0;
    std::uint32_t code = 0;
    std::uint32_t min = 0;
    if (lead < 0x80) {
      length = 1, code = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2, code = lead & 0x1F, min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3, code = lead & 0x0F, min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4, code = lead & 0x07, min = 0x10000;
    }
    bool valid = length > 0 && i + length <= utf8.size();
    for (std::size_t k = 1; valid && k < length; ++k) {
      valid = (byte(i + k) & 0xC0) == 0x80;
      code = (code << 6) | (byte(i + k) & 0x3F);
    }
    if (!valid || code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      append_escape(out, 0xFFFD);
      ++i;
      continue;
    }
    append_debug(out, code);
    i += length;
  }
  out += '"';
  return out;
}

std::string debug_text(std::u16string_view utf16) {
  std::string out = "\"";
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    std::uint32_t code = utf16[i];
    if (code >= 0xD800 && code <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
        utf16[i + 1] <= 0xDFFF) {
      code = 0x10000 + ((code - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
      ++i;
    }
    append_debug(out, code);
  }
  out += '"';
  return out;
}

Error io_error(const Error& cause, const Path& path) {
  std::string message = "Io { ";
  if (cause.os_code) {
    message += "code: " + std::to_string(*cause.os_code) + ", ";
  }
  message += std::string("kind: ") + kind_name(cause.kind) + ", message: ";
  message += debug_text(cause.os_code ? platform::os_error_text(*cause.os_code) : cause.message);
  message += ", path: " + debug_text(platform::path_to_utf8_lossy(path)) + " }";
  Error error = make_error(std::move(message), cause.kind);
  error.os_code = cause.os_code;
  return error;
}

Error damaged(std::string_view detail) {
  return reader_error("Damaged { detail: " + debug_text(detail) + " }", ErrorKind::InvalidData);
}

Error unsupported_coder(std::string_view coder) {
  return reader_error("Unsupported { coder: " + debug_text(coder) + " }", ErrorKind::Unsupported);
}

Error unsupported_feature(std::string_view feature) {
  return reader_error("Unsupported { feature: " + debug_text(feature) + " }",
                      ErrorKind::Unsupported);
}

Error unsafe_entry_name(std::u16string_view name) {
  return reader_error("UnsafeEntryName { name: " + debug_text(name) + " }",
                      ErrorKind::InvalidInput);
}

Error checksum_mismatch(std::u16string_view entry) {
  return reader_error("ChecksumMismatch { entry: " + debug_text(entry) + " }",
                      ErrorKind::InvalidData);
}

Error out_of_memory() {
  return reader_error("OutOfMemory", ErrorKind::OutOfMemory);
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
    case 0x06F10701:
      return "7zAES";
    default:
      break;
  }
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%X", static_cast<unsigned>(method_id));
  return buffer;
}

}  // namespace quayline::archive7z
