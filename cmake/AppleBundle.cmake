# The setup as a macOS application bundle, at the top of the build folder:
#   Morvel Setup.app/Contents/Info.plist          from setup/Info.plist.in
#   Morvel Setup.app/Contents/MacOS/Morvel Setup  the target morvel_setup
#   Morvel Setup.app/Contents/Resources/Morvel.app  the carried app (MORVEL_APP)
# Included by the top-level CMakeLists.txt on Apple, once it has defined
# morvel_setup and configured its Info.plist into the build folder;
# MORVEL_SETUP_BUNDLE names the bundle.

get_filename_component(_morvel_bundle_dir "${MORVEL_SETUP_BUNDLE}" DIRECTORY)
get_filename_component(_morvel_bundle_name "${MORVEL_SETUP_BUNDLE}" NAME)
if(NOT _morvel_bundle_name STREQUAL "Morvel Setup.app")
  message(FATAL_ERROR
          "MORVEL_SETUP_BUNDLE must name \"Morvel Setup.app\", not ${MORVEL_SETUP_BUNDLE}")
endif()
set(_morvel_carried_app "${MORVEL_SETUP_BUNDLE}/Contents/Resources/Morvel.app")

set_target_properties(morvel_setup PROPERTIES
  MACOSX_BUNDLE ON
  # The generator expression keeps multi-configuration generators from
  # appending a configuration folder: the bundle stays where
  # MORVEL_SETUP_BUNDLE says.
  RUNTIME_OUTPUT_DIRECTORY "$<1:${_morvel_bundle_dir}>"
  # Already configured: CMake's own pass over it finds nothing to replace.
  MACOSX_BUNDLE_INFO_PLIST "${CMAKE_BINARY_DIR}/setup/Info.plist")

if(MORVEL_APP)
  if(NOT EXISTS "${MORVEL_APP}/Contents/Info.plist")
    message(FATAL_ERROR "MORVEL_APP=${MORVEL_APP} is not an app bundle (no Contents/Info.plist)")
  endif()
  # The sample app is built into the same place: keep it out of the default
  # build, so that it never writes into the carried app.
  set_target_properties(morvel_sample PROPERTIES EXCLUDE_FROM_ALL ON)
  # ditto keeps symbolic links, extended attributes and code signatures of
  # the bundle as they are; cmake -E copy_directory is the fallback.
  find_program(MORVEL_DITTO ditto)
  if(MORVEL_DITTO)
    set(_morvel_copy "${MORVEL_DITTO}" "${MORVEL_APP}" "${_morvel_carried_app}")
  else()
    set(_morvel_copy "${CMAKE_COMMAND}" -E copy_directory "${MORVEL_APP}" "${_morvel_carried_app}")
  endif()
  add_custom_command(TARGET morvel_setup POST_BUILD
    COMMAND "${CMAKE_COMMAND}" -E rm -rf "${_morvel_carried_app}"
    COMMAND ${_morvel_copy}
    COMMENT "Copying ${MORVEL_APP} into Morvel Setup.app"
    VERBATIM)
  # A rebuilt app (its Info.plist newer than the setup) is copied again.
  set_property(TARGET morvel_setup APPEND PROPERTY LINK_DEPENDS "${MORVEL_APP}/Contents/Info.plist")
else()
  # The sample build puts its bundle at ${MORVEL_SETUP_BUNDLE}/Contents/Resources/Morvel.app.
  add_dependencies(morvel_setup morvel_sample_bundle)
endif()

# A setup built for named architectures (the universal release builds
# arm64;x86_64) checks, once the carried app is in place, that its executable
# has each of them: after the copy above, since POST_BUILD commands run in the
# order they are added.
if(CMAKE_OSX_ARCHITECTURES)
  find_program(MORVEL_LIPO lipo REQUIRED)
  find_program(MORVEL_PLUTIL plutil REQUIRED)
  string(REPLACE ";" "," _morvel_architectures "${CMAKE_OSX_ARCHITECTURES}")
  add_custom_command(TARGET morvel_setup POST_BUILD
    COMMAND "${CMAKE_COMMAND}" "-DBUNDLE=${_morvel_carried_app}"
            "-DARCHITECTURES=${_morvel_architectures}"
            "-DLIPO=${MORVEL_LIPO}" "-DPLUTIL=${MORVEL_PLUTIL}"
            -P "${CMAKE_CURRENT_LIST_DIR}/CheckArchitectures.cmake"
    COMMENT "Checking that the carried Morvel.app runs on ${_morvel_architectures}"
    VERBATIM)
endif()
