# Installs the library (the public headers of include/kelvo/), the two programs, a CMake package
# (find_package(KelvoSpreadsheet CONFIG) -> Kelvo::spreadsheet) and a pkg-config file.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(DIRECTORY include/kelvo DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} FILES_MATCHING PATTERN "*.h")
install(TARGETS kelvo_spreadsheet EXPORT KelvoSpreadsheetTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS kelvo-export RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET kelvo-import)
  install(TARGETS kelvo-import RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

set(KELVO_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/KelvoSpreadsheet)
install(EXPORT KelvoSpreadsheetTargets NAMESPACE Kelvo:: DESTINATION ${KELVO_CMAKE_DIR})
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/KelvoSpreadsheetConfig.cmake.in
  ${CMAKE_BINARY_DIR}/KelvoSpreadsheetConfig.cmake INSTALL_DESTINATION ${KELVO_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/KelvoSpreadsheetConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_BINARY_DIR}/KelvoSpreadsheetConfig.cmake ${CMAKE_BINARY_DIR}/KelvoSpreadsheetConfigVersion.cmake
  DESTINATION ${KELVO_CMAKE_DIR})

set(KELVO_PC_SANITIZE "")
if(KELVO_SANITIZE)
  set(KELVO_PC_SANITIZE "-fsanitize=address,undefined")
endif()
# Only the static library is installed, so a plain `pkg-config --libs` must name what it needs too.
# Asked of pkg-config itself, which leaves out the system's own library directories.
execute_process(COMMAND ${PKG_CONFIG_EXECUTABLE} --libs pugixml icu-uc icu-i18n libzip libdeflate zlib libgsf-1
  OUTPUT_VARIABLE KELVO_PC_LIBS OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
# The pkg-config file finds the prefix relative to itself, so the installed tree can move.
file(RELATIVE_PATH KELVO_PC_PREFIX "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
configure_file(${CMAKE_SOURCE_DIR}/cmake/kelvo-spreadsheet.pc.in ${CMAKE_BINARY_DIR}/kelvo-spreadsheet.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/kelvo-spreadsheet.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# kelvo-import's sample data: an installed program reads it by default, never the build tree.
if(TARGET kelvo-import)
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/data/2022-09-22 DESTINATION ${CMAKE_INSTALL_DATADIR}/kelvo/data)
endif()
