# The reading part of 7-Zip's C library, compiled from Debian's `7zip` source package that
# scripts/setup.d/10-7zip-source unpacks into a cache outside the work tree.
#
# QUAYLINE_7ZIP_SOURCE_DIR: the unpacked source package (the folder that holds C/).
set(QUAYLINE_7ZIP_SOURCE_DIR "" CACHE PATH
    "Unpacked source package of 7zip (holds C/LzmaDec.c); found in setup's cache when empty")
set(_quayline_7zip_dir "${QUAYLINE_7ZIP_SOURCE_DIR}")
if(NOT _quayline_7zip_dir)
  # The places scripts/setup.d/10-7zip-source unpacks to, in its order of preference.
  set(_quayline_7zip_candidates)
  if(DEFINED ENV{QUAYLINE_7ZIP_SOURCE_CACHE})
    list(APPEND _quayline_7zip_candidates "$ENV{QUAYLINE_7ZIP_SOURCE_CACHE}/current")
  endif()
  list(APPEND _quayline_7zip_candidates /var/cache/quayline/7zip-src/current)
  if(DEFINED ENV{XDG_CACHE_HOME})
    list(APPEND _quayline_7zip_candidates "$ENV{XDG_CACHE_HOME}/quayline/7zip-src/current")
  endif()
  if(DEFINED ENV{HOME})
    list(APPEND _quayline_7zip_candidates "$ENV{HOME}/.cache/quayline/7zip-src/current")
  endif()
  set(_quayline_7zip_dir /var/cache/quayline/7zip-src/current)
  foreach(candidate IN LISTS _quayline_7zip_candidates)
    if(EXISTS "${candidate}/C/LzmaDec.c")
      set(_quayline_7zip_dir "${candidate}")
      break()
    endif()
  endforeach()
endif()

set(_quayline_7zip_c "${_quayline_7zip_dir}/C")
if(NOT EXISTS "${_quayline_7zip_c}/LzmaDec.c")
  message(FATAL_ERROR
          "7-Zip's C sources are missing from ${_quayline_7zip_dir}: run scripts/setup "
          "(it fetches Debian's 7zip source package), or point QUAYLINE_7ZIP_SOURCE_DIR at an "
          "unpacked copy")
endif()

# Archive database and stream helpers, then the decoders the reader drives itself.
set(_quayline_7zip_files
    7zArcIn.c 7zDec.c 7zStream.c 7zBuf.c 7zCrc.c 7zCrcOpt.c CpuArch.c 7zAlloc.c
    LzmaDec.c Lzma2Dec.c Bcj2.c Bra.c Bra86.c BraIA64.c Delta.c)
set(_quayline_7zip_sources)
foreach(file IN LISTS _quayline_7zip_files)
  if(EXISTS "${_quayline_7zip_c}/${file}")
    list(APPEND _quayline_7zip_sources "${_quayline_7zip_c}/${file}")
  elseif(NOT file STREQUAL "7zCrcOpt.c")
    message(FATAL_ERROR "7-Zip's C sources lack ${file} (${_quayline_7zip_c})")
  endif()
endforeach()

add_library(quayline_sevenzip STATIC ${_quayline_7zip_sources})
# Decoding speed matters in every build type, Debug and sanitizer builds included.
target_compile_options(quayline_sevenzip PRIVATE -O2 -w)
if(QUAYLINE_SANITIZE OR QUAYLINE_FUZZ)
  # The library reads unaligned words on purpose where the processor allows it.
  target_compile_options(quayline_sevenzip PRIVATE -fno-sanitize=alignment)
endif()
# Only the headers' folder is exposed, as a system folder: its warnings are not ours.
target_include_directories(quayline_sevenzip SYSTEM INTERFACE "${_quayline_7zip_c}")
set_target_properties(quayline_sevenzip PROPERTIES C_STANDARD 99 POSITION_INDEPENDENT_CODE ON)
target_link_libraries(quayline_deps INTERFACE quayline_sevenzip)
