// Extraction of a whole 7z archive: 7-Zip's C library reads the archive's database (names,
// sizes, checksums, coders); the folders are decoded as streams (archive_7z_decode.cpp) and
// each file is written as its bytes come.
#include "archive_7z.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "archive_7z_internal.h"
#include "platform/fs.h"
#include "platform/random_access_file.h"
#include "quoted_path.h"

#include "7zCrc.h"

namespace quayline {

namespace {

using namespace archive7z;

constexpr std::size_t kLookBufferSize = 1 << 16;
constexpr std::size_t kOutputBufferSize = 1 << 20;

// The archive file as the SDK's seekable input stream.
struct ArchiveInput {
  platform::RandomAccessFile* file = nullptr;
  std::uint64_t pos = 0;
  std::optional<Error> error;
};

struct SeekStream {
  ISeekInStream vt;
  ArchiveInput* input;
};

SRes seek_stream_read(ISeekInStreamPtr p, void* buffer, size_t* size) {
  ArchiveInput& in = *reinterpret_cast<const SeekStream*>(p)->input;
  Result<std::size_t> got =
      in.file->read_at(in.pos, std::span<std::byte>(static_cast<std::byte*>(buffer), *size));
  if (!got) {
    in.error = got.error();
    *size = 0;
    return SZ_ERROR_READ;
  }
  in.pos += *got;
  *size = *got;
  return SZ_OK;
}

SRes seek_stream_seek(ISeekInStreamPtr p, Int64* pos, ESzSeek origin) {
  ArchiveInput& in = *reinterpret_cast<const SeekStream*>(p)->input;
  Int64 base = 0;
  switch (origin) {
    case SZ_SEEK_SET:
      break;
    case SZ_SEEK_CUR:
      base = static_cast<Int64>(in.pos);
      break;
    case SZ_SEEK_END: {
      Result<std::uint64_t> size = in.file->size();
      if (!size) {
        in.error = size.error();
        return SZ_ERROR_READ;
      }
      base = static_cast<Int64>(*size);
      break;
    }
  }
  const Int64 target = base + *pos;
  if (target < 0)
    return SZ_ERROR_PARAM;
  in.pos = static_cast<std::uint64_t>(target);
  *pos = target;
  return SZ_OK;
}

struct Database {
  HeaderBudget budget = make_header_budget();
  CSzArEx db;
  Database() { SzArEx_Init(&db); }
  ~Database() { SzArEx_Free(&db, &budget.vt); }
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
};

// The major version of the format in the archive's signature header, which 7-Zip has kept at 0.
std::optional<std::uint8_t> format_version(platform::RandomAccessFile& file) {
  std::byte signature[k7zSignatureSize + 2];
  Result<std::size_t> got = file.read_at(0, signature);
  if (!got || *got != sizeof signature ||
      std::memcmp(signature, k7zSignature, k7zSignatureSize) != 0)
    return std::nullopt;
  return static_cast<std::uint8_t>(signature[k7zSignatureSize]);
}

Error open_error(SRes res, const ArchiveInput& input, const HeaderBudget& budget,
                 platform::RandomAccessFile& file, const Path& archive) {
  if (input.error)
    return io_error(*input.error, archive);
  switch (res) {
    case SZ_ERROR_NO_ARCHIVE:
      return damaged("not a 7z archive");
    case SZ_ERROR_INPUT_EOF:
      return damaged("unexpected end of the archive file");
    case SZ_ERROR_CRC:
      return damaged("header checksum mismatch");
    case SZ_ERROR_MEM:
      return budget_refusal(budget);
    case SZ_ERROR_UNSUPPORTED:
      // The library says "unsupported" for most of what it cannot read in a header; the
      // format's version and the coders of a packed header are what a later or encrypting
      // archiver can bring. The rest is damage.
      if (const std::optional<std::uint8_t> version = format_version(file); version && *version)
        return unsupported_feature("format version " + std::to_string(*version));
      if (std::optional<Error> problem = packed_header_problem(file))
        return std::move(*problem);
      return damaged("invalid archive header");
    default:
      return damaged("invalid archive header");
  }
}

std::optional<std::uint64_t> file_time(const CSzBitUi64s& times, std::size_t index) {
  if (!SzBitWithVals_Check(&times, index))
    return std::nullopt;
  const CNtfsFileTime& t = times.Vals[index];
  return (static_cast<std::uint64_t>(t.High) << 32) | t.Low;
}

struct Entry {
  std::uint32_t index = 0;  // in the archive, for its stored name in messages
  Path::string_type relative;
  bool is_directory = false;
  bool has_content = false;
  std::uint64_t size = 0;
  std::optional<std::uint32_t> crc;
  platform::FileTimes times;
  // Permission bits stored by an archiver on a POSIX system (an executable keeps its x bits).
  std::optional<std::uint32_t> posix_mode;
  std::uint32_t folder = 0;
  std::uint64_t offset_in_folder = 0;
};

// What the record of one entry takes from the header's budget: the record, its path's block
// and the block's bookkeeping, and for each unit of its name up to three bytes of path (WTF-8
// on POSIX; two on Windows). The same on both builds, so that an archive fits or not on both.
constexpr std::uint64_t kEntryBytes = sizeof(Entry) + 32;
constexpr std::uint64_t kEntryBytesPerNameUnit = 3;

// The length of an entry's stored name in UTF-16 units.
std::size_t stored_name_length(const CSzArEx& db, std::uint32_t index) {
  // The count includes the terminating NUL; an archive without names gives 1 for each entry.
  return SzArEx_GetFileNameUtf16(&db, index, nullptr) - 1;
}

// The first `count` units of an entry's stored name.
std::u16string stored_name(const CSzArEx& db, std::uint32_t index, std::size_t count) {
  std::u16string name(count, u'\0');
  if (count == 0)
    return name;
  const Byte* units = db.FileNames + db.FileNameOffsets[index] * 2;
  for (std::size_t k = 0; k < count; ++k)
    name[k] = static_cast<char16_t>(units[2 * k] | (units[2 * k + 1] << 8));
  return name;
}

std::u16string stored_name(const CSzArEx& db, std::uint32_t index) {
  return stored_name(db, index, stored_name_length(db, index));
}

// The records of the entries, whose fixed part has been taken from `budget` already.
Result<std::vector<Entry>> read_entries(const CSzArEx& db, const HeaderExtras& extras,
                                        HeaderBudget& budget) {
  std::vector<Entry> entries;
  entries.reserve(db.NumFiles);
  for (std::uint32_t i = 0; i < db.NumFiles; ++i) {
    Entry entry;
    entry.index = i;
    const std::size_t length = stored_name_length(db, i);
    if (length > kMaxEntryNameLength)
      return entry_name_too_long(stored_name(db, i, kShownNameLength), length);
    // What an archiver writes for data from its standard input, and nothing that names a
    // folder either.
    if (length == 0)
      return unnamed_entry(i);
    if (!take_from_budget(budget, length * kEntryBytesPerNameUnit))
      return budget_refusal(budget);
    const std::u16string name = stored_name(db, i, length);

    entry.is_directory = SzArEx_IsDir(&db, i);
    // A differential archive's mark that the entry is to be deleted; it has no content to
    // write.
    if (i < extras.anti.size() && extras.anti[i])
      return anti_item(name);
    std::optional<std::vector<std::u16string>> components = entry_components(name);
    // A file needs a name of its own inside the destination.
    if (!components || (!entry.is_directory && components->empty()))
      return unsafe_entry_name(name);
    entry.relative = components_to_native(*components);

    entry.size = SzArEx_GetFileSize(&db, i);
    const std::uint32_t folder = db.FileToFolder[i];
    entry.has_content =
        !entry.is_directory && folder != static_cast<std::uint32_t>(-1) && entry.size > 0;
    if (entry.has_content) {
      entry.folder = folder;
      entry.offset_in_folder = db.UnpackPositions[i] - db.UnpackPositions[db.FolderToFile[folder]];
    }
    if (SzBitWithVals_Check(&db.CRCs, i))
      entry.crc = db.CRCs.Vals[i];
    entry.times.write = file_time(db.MTime, i);
    entry.times.creation = file_time(db.CTime, i);
    if (i < extras.access_times.size())
      entry.times.access = extras.access_times[i];
    // Attributes with the 0x8000 flag carry a POSIX mode in their high 16 bits. Only a regular
    // file's mode is kept: a link's 0777 would make the file written in its place writable by
    // everyone.
    if (SzBitWithVals_Check(&db.Attribs, i) && (db.Attribs.Vals[i] & 0x8000) != 0) {
      const std::uint32_t mode = db.Attribs.Vals[i] >> 16;
      if ((mode & 0170000) == 0100000)
        entry.posix_mode = mode;
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

// The decoded bytes of the folder being extracted, handed out file by file.
struct FolderCursor {
  FolderDecoderPtr decoder;
  std::optional<std::uint32_t> folder;
  std::vector<std::byte> buffer;
  std::size_t pos = 0;
  std::size_t len = 0;
  std::uint64_t folder_pos = 0;
};

Result<std::span<const std::byte>> next_bytes(FolderCursor& cursor, std::uint64_t max) {
  if (cursor.pos == cursor.len) {
    Result<std::size_t> got = read_folder(*cursor.decoder, cursor.buffer);
    if (!got)
      return std::move(got).error();
    if (*got == 0)
      return damaged("unexpected end of data");
    cursor.pos = 0;
    cursor.len = *got;
  }
  const std::size_t count =
      static_cast<std::size_t>(std::min<std::uint64_t>(max, cursor.len - cursor.pos));
  std::span<const std::byte> bytes(cursor.buffer.data() + cursor.pos, count);
  cursor.pos += count;
  cursor.folder_pos += count;
  return bytes;
}

Status write_entry(const Entry& entry, const Path& path, FolderCursor& cursor, const CSzArEx& db,
                   platform::RandomAccessFile& file, const Path& archive) {
  Result<platform::File> out = platform::File::create_write(path);
  if (!out)
    return io_error(out.error(), path);
  if (entry.posix_mode) {
    if (Status set = out->set_posix_permissions(*entry.posix_mode); !set)
      return io_error(set.error(), path);
  }
  if (!entry.has_content)
    return success();

  if (cursor.folder != entry.folder) {
    // The finished folder's dictionary goes before the next one is allocated.
    cursor.decoder.reset();
    cursor.folder.reset();
    Result<FolderDecoderPtr> decoder = open_folder(db.db, entry.folder, db.dataPos, file, archive);
    if (!decoder)
      return std::move(decoder).error();
    cursor.decoder = std::move(*decoder);
    cursor.folder = entry.folder;
    cursor.pos = cursor.len = 0;
    cursor.folder_pos = 0;
  }
  if (cursor.folder_pos > entry.offset_in_folder)
    return damaged("entries overlap in a folder");
  while (cursor.folder_pos < entry.offset_in_folder) {
    Result<std::span<const std::byte>> skipped =
        next_bytes(cursor, entry.offset_in_folder - cursor.folder_pos);
    if (!skipped)
      return std::move(skipped).error();
  }

  std::uint32_t crc = CRC_INIT_VAL;
  std::uint64_t left = entry.size;
  while (left > 0) {
    Result<std::span<const std::byte>> bytes = next_bytes(cursor, left);
    if (!bytes)
      return std::move(bytes).error();
    crc = CrcUpdate(crc, bytes->data(), bytes->size());
    if (Status written = out->write_all(*bytes); !written)
      return io_error(written.error(), path);
    left -= bytes->size();
  }
  if (entry.crc && CRC_GET_DIGEST(crc) != *entry.crc)
    return checksum_mismatch(stored_name(db, entry.index));

  if (entry.times.write || entry.times.creation || entry.times.access) {
    // Times are a courtesy: a file system that refuses them does not fail the extraction.
    (void)out->set_times(entry.times);
  }
  return success();
}

Status extract(const Path& archive, const Path& destination) {
  static const bool crc_table_ready = (CrcGenerateTable(), true);
  (void)crc_table_ready;

  Result<platform::RandomAccessFile> file = platform::RandomAccessFile::open(archive);
  if (!file)
    return io_error(file.error(), archive);

  // Sizes and counts the header declares are checked before 7-Zip's library allocates by
  // them.
  if (std::optional<Error> problem = header_size_problem(*file))
    return std::move(*problem);
  Database database;
  std::optional<HeaderExtras> extras = read_header_extras(*file, archive, database.budget);
  if (database.budget.refused)
    return budget_refusal(database.budget);
  if (extras && !take_from_budget(database.budget, std::uint64_t{extras->files} * kEntryBytes))
    return budget_refusal(database.budget);

  {
    ArchiveInput input;
    input.file = &*file;
    SeekStream seek{{seek_stream_read, seek_stream_seek}, &input};
    std::vector<Byte> look_buffer(kLookBufferSize);
    CLookToRead2 look;
    LookToRead2_CreateVTable(&look, False);
    look.buf = look_buffer.data();
    look.bufSize = look_buffer.size();
    look.realStream = &seek.vt;
    LookToRead2_INIT(&look);
    const SRes res = SzArEx_Open(&database.db, &look.vt, &database.budget.vt, &database.budget.vt);
    if (res != SZ_OK)
      return open_error(res, input, database.budget, *file, archive);
  }
  const CSzArEx& db = database.db;

  // Everything that can refuse the archive is checked before the first write. Anti-items
  // are known only from the header's own walk: a header with entries that it cannot walk is
  // refused.
  if (!extras && db.NumFiles == 0)
    extras = HeaderExtras{};
  if (!extras || extras->files != db.NumFiles)
    return damaged("invalid archive header");
  Result<std::vector<Entry>> entries = read_entries(db, *extras, database.budget);
  if (!entries)
    return std::move(entries).error();
  for (std::uint32_t folder = 0; folder < db.db.NumFolders; ++folder) {
    if (std::optional<Error> problem = check_folder(db.db, folder))
      return std::move(*problem);
  }

  if (Status created = platform::create_dir_all(destination); !created)
    return io_error(created.error(), destination);
  for (const Entry& entry : *entries) {
    if (!entry.is_directory || entry.relative.empty())
      continue;
    const Path path = destination / Path(entry.relative);
    if (Status created = platform::create_dir_all(path); !created)
      return io_error(created.error(), path);
  }

  FolderCursor cursor;
  cursor.buffer.resize(kOutputBufferSize);
  Path last_parent;
  for (const Entry& entry : *entries) {
    if (entry.is_directory)
      continue;
    const Path path = destination / Path(entry.relative);
    const Path parent = path.parent_path();
    if (parent != last_parent) {
      if (Status created = platform::create_dir_all(parent); !created)
        return io_error(created.error(), parent);
      last_parent = parent;
    }
    if (Status written = write_entry(entry, path, cursor, db, *file, archive); !written)
      return written;
  }
  return success();
}

}  // namespace

Status extract_7z(const Path& archive, const Path& destination) {
  try {
    return extract(archive, destination);
  } catch (const std::bad_alloc&) {
    return out_of_memory();
  } catch (const std::exception& e) {
    return make_error(std::string("Internal { message: ") + quote_text(std::string_view(e.what())) +
                      " }");
  }
}

}  // namespace quayline
