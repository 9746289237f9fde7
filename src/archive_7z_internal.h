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

// The longest entry name that is read, in UTF-16 units: no file system that the tool writes to
// holds a longer path.
inline constexpr std::size_t kMaxEntryNameLength = 32767;

// The components of an entry's stored name, with "." and empty parts dropped and ".."
// resolved; both '/' and '\' separate. None when the name is absolute (a root, a drive, a UNC
// or device path), when its ".." parts climb above the destination, or when a part would not
// name a plain entry inside the destination on Windows, or not under the name it is stored
// with (a ':' of a drive or stream, a reserved device name such as "CON", a trailing dot or
// space, which Windows drops).
std::optional<std::vector<std::u16string>> entry_components(std::u16string_view name);

// The relative platform path of those components, in the platform's own form, made in one
// pass over them.
Path::string_type components_to_native(const std::vector<std::u16string>& components);

// ---- Errors ----

Error io_error(const Error& cause, const Path& path);
Error damaged(std::string_view detail);
Error unsupported_coder(std::string_view coder);
Error unsupported_feature(std::string_view feature);
Error password_required();
Error header_too_large(std::uint64_t size, std::uint64_t limit);
Error unsafe_entry_name(std::u16string_view name);
Error unnamed_entry(std::uint32_t index);
// A name longer than kMaxEntryNameLength, shown by its first kShownNameLength units (`start`)
// and its length in UTF-16 units.
inline constexpr std::size_t kShownNameLength = 256;
Error entry_name_too_long(std::u16string_view start, std::size_t length);
Error anti_item(std::u16string_view name);
Error checksum_mismatch(std::u16string_view entry);
Error out_of_memory();

// The error for a folder that holds a coder the decoder lacks: an encrypting coder means the
// archive needs a password.
Error missing_coder(std::uint32_t method_id);

// The name 7-Zip gives a coder ("LZMA2", "7zAES", ...), or its id in hexadecimal.
std::string coder_name(std::uint32_t method_id);

// ---- Memory of the archive's header ----

// The most bytes that an archive's header may take, as stored and unpacked. The header of an
// application of 100,000 files (120,000 entries, paths of 84 characters on average) unpacks
// to 20 MB.
inline constexpr std::uint64_t kMaxHeaderSize = std::uint64_t{64} << 20;
// The most memory that reading the header may hold at once: 7-Zip's library's copies of the
// header and the tables it makes from them, and the reader's own copy of the header and its
// record of every entry. The application above needs about 90 MB.
inline constexpr std::uint64_t kMaxHeaderMemory = 4 * kMaxHeaderSize;

// The one budget of the header's reading. 7-Zip's library allocates through `vt`, which
// refuses a single block above kMaxHeaderSize and a block that would bring what is held above
// kMaxHeaderMemory; the reader takes what it will allocate from the same budget before it
// allocates. So sizes and counts that a header declares never reach malloc unchecked.
struct HeaderBudget {
  ISzAlloc vt;
  std::uint64_t held = 0;
  // The first refusal: the block's size and kMaxHeaderSize, or what the block would have
  // brought the total to and kMaxHeaderMemory.
  struct Refusal {
    std::uint64_t size;
    std::uint64_t limit;
  };
  std::optional<Refusal> refused;
};
HeaderBudget make_header_budget();

// Counts `bytes` as held when they fit within kMaxHeaderMemory beside what is held; otherwise
// notes the refusal (when it is the first) and returns false.
bool take_from_budget(HeaderBudget& budget, std::uint64_t bytes);
void return_to_budget(HeaderBudget& budget, std::uint64_t bytes);

// The "header too large" error of the budget's first refusal.
Error budget_refusal(const HeaderBudget& budget);

// ---- The archive's header, where the SDK's reading stops short ----

// The sizes the header declares, checked before the library allocates anything by them: the
// stored header, and for a packed header every stream that it unpacks to. A header too large
// gives its error; anything else (damage included) is left to the library.
std::optional<Error> header_size_problem(platform::RandomAccessFile& file);

// Why a packed header cannot be unpacked, when the reason is a coder the decoder lacks (an
// encrypted header needs a password) or coders in an arrangement it does not run.
std::optional<Error> packed_header_problem(platform::RandomAccessFile& file);

// What the library leaves out of the database, by entry index.
struct HeaderExtras {
  // The number of entries that the header declares.
  std::uint32_t files = 0;
  // The stored access times; empty when the archive stores none.
  std::vector<std::optional<std::uint64_t>> access_times;
  // Anti-items: entries that a differential archive marks as deleted. Empty when there are
  // none.
  std::vector<bool> anti;
};

// Read before the library reads the header, so that the count of entries is known before
// anything is allocated by it. The copy of the header that it reads is taken from `budget`
// while it is held, the extras for good. None when the header cannot be walked (an archive
// without a header or without entries, damage, a coder that the decoder lacks) or the budget
// refuses (its refusal then says so).
std::optional<HeaderExtras> read_header_extras(platform::RandomAccessFile& file,
                                               const Path& archive, HeaderBudget& budget);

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

}  // namespace quayline::archive7z
