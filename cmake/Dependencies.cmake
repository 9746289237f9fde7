# Libraries the tool links against, all from Debian's packages.
add_library(quayline_deps INTERFACE)

if(CMAKE_CROSSCOMPILING)
  # CLI11 is header-only: the cross build reads Debian's headers through a folder of its own,
  # so that the rest of /usr/include stays out of the Windows build.
  set(QUAYLINE_CLI11_DIR ${CMAKE_BINARY_DIR}/cli11-include)
  file(MAKE_DIRECTORY ${QUAYLINE_CLI11_DIR})
  file(CREATE_LINK /usr/include/CLI ${QUAYLINE_CLI11_DIR}/CLI SYMBOLIC)
  target_include_directories(quayline_deps SYSTEM INTERFACE ${QUAYLINE_CLI11_DIR})
else()
  find_package(CLI11 CONFIG REQUIRED)
  target_link_libraries(quayline_deps INTERFACE CLI11::CLI11)
endif()

if(WIN32)
  target_link_libraries(quayline_deps INTERFACE bcrypt shell32)
else()
  find_package(OpenSSL REQUIRED COMPONENTS Crypto)
  target_link_libraries(quayline_deps INTERFACE OpenSSL::Crypto)
endif()

# Extra pieces (the 7z reader) add themselves here.
file(GLOB QUAYLINE_DEPENDENCY_MODULES ${CMAKE_CURRENT_LIST_DIR}/deps/*.cmake)
foreach(module IN LISTS QUAYLINE_DEPENDENCY_MODULES)
  include(${module})
endforeach()
