# Compiler flags of the fuzz build (presets fuzz and fuzz-coverage, driven by scripts/fuzz):
# every library the target links, 7-Zip's C library included, is instrumented for libFuzzer's
# coverage feedback, and checked by AddressSanitizer and UBSan; or, for the coverage report,
# compiled with coverage mapping instead of the sanitizers.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR NOT CMAKE_C_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "The fuzz build needs clang (libFuzzer): use the fuzz presets")
endif()

if(QUAYLINE_FUZZ_COVERAGE)
  add_compile_options(-fsanitize=fuzzer-no-link -fprofile-instr-generate -fcoverage-mapping)
  set(QUAYLINE_FUZZ_LINK_OPTIONS -fsanitize=fuzzer -fprofile-instr-generate)
else()
  # UBSan findings end the run like ASan's: libFuzzer keeps the input that caused them.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  set(QUAYLINE_FUZZ_LINK_OPTIONS -fsanitize=fuzzer,address,undefined)
endif()
