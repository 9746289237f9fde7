// The parts of the 7z reader: entry names, the errors in their debugging form, and the
// streaming decoder of one folder (solid block) of an archive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "platform/path.h"
#include "platform/random_access_file.h"

#include "7z.h"

namespace quayline::archive7z {

// ---- Entry names ----

// The components of an entry's stored name, with "." and empty parts dropped and ".."
// resolved; both '/' and '\' separate. None when the name is absolute (a root, a drive, a UNC
// or device path), when its ".." parts climb above the destination, or when a part would not
// name a plain entry inside the destination on Windows (a ':' of a drive or stream, a
// reserved device name such as "CON", a part made only of dots and spaces).
std::optional<std::vector<std::u16string>> entry_components(std::u16string_view name);

// The relative platform path of those components.
Path components_to_path(const std::vector<std::u16string>& components);

// ---- Errors ----

Error io_error(const Error& cause, const Path& path);
Error damaged(std::string_view detail);
Error unsupported_coder(std::string_view coder);
Error unsupported_feature(std::string_view feature);
Error unsafe_entry_name(std::u16string_view name);
Error checksum_mismatch(std::u16string_view entry);
Error out_of_memory();

// The name 7-Zip gives a coder ("LZMA2", "7zAES", ...), or its id in hexadecimal.
std::string coder_name(std::uint32_t method_id);

// ---- The archive's header, where the SDK's reading stops short ----

// When the archive's header is packed with a coder the decoder lacks (an encrypted header:
// "7zAES"), that coder's name.
std::optional<std::string> packed_header_problem(platform::RandomAccessFile& file);

// The access times stored for the entries, by entry index; empty when the archive stores none
// or its header cannot be walked.
std::vector<std::optional<std::uint64_t>> read_access_times(platform::RandomAccessFile& file,
                                                            const Path& archive,
                                                            std::uint32_t files);

// ---- Folder decoding ----

// Whether the decoder knows the coder with this method id.
bool decodable_coder(std::uint32_t method_id);

// The first coder of a folder that the decoder cannot run, or the folder's layout when no
// single coder is to blame ("coders in an unsupported arrangement"); none when it decodes.
std::optional<Error> check_folder(const CSzAr& db, std::uint32_t folder);

struct FolderDecoder;
struct FolderDecoderDeleter {
  void operator()(FolderDecoder* decoder) const;
};
using FolderDecoderPtr = std::unique_ptr<FolderDecoder, FolderDecoderDeleter>;

// A decoder for the unpacked bytes of one folder, reading its packed streams from `file`
// (`data_pos` is where the packed streams of the archive start). Memory stays near the
// dictionary size, whatever the size of the folder.
Result<FolderDecoderPtr> open_folder(const CSzAr& db, std::uint32_t folder, std::uint64_t data_pos,
                                     platform::RandomAccessFile& file, const Path& archive);

// The next bytes of the folder into `out` (at least 64 bytes); 0 once all of the folder's
// bytes have come.
Result<std::size_t> read_folder(FolderDecoder& decoder, std::span<std::byte> out);

// The SDK's allocator: plain malloc and free.
ISzAllocPtr sdk_allocator();

}  // namespace quayline::archive7z
