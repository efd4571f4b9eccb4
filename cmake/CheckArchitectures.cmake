# Fails the build when the executable of a bundle lacks an architecture that
# the setup is built for: a universal setup carrying a one-architecture
# Morvel.app installs an app that an Intel Mac (or an Apple silicon Mac
# without Rosetta) cannot launch.
#
#   cmake -DBUNDLE=<path of the .app> -DARCHITECTURES=arm64,x86_64
#         [-DLIPO=lipo] [-DPLUTIL=plutil] -P CheckArchitectures.cmake
#
# The bundle's executable is the one its Info.plist names (XML or binary,
# read by plutil). LIPO and PLUTIL name the tools, so that the check itself
# can be tried with stand-ins.
cmake_minimum_required(VERSION 3.25)

foreach(variable BUNDLE ARCHITECTURES)
  if(NOT DEFINED ${variable} OR "${${variable}}" STREQUAL "")
    message(FATAL_ERROR "CheckArchitectures.cmake: ${variable} is not given")
  endif()
endforeach()
if(NOT LIPO)
  set(LIPO lipo)
endif()
if(NOT PLUTIL)
  set(PLUTIL plutil)
endif()

set(info "${BUNDLE}/Contents/Info.plist")
if(NOT EXISTS "${info}")
  message(FATAL_ERROR "${BUNDLE} is not an app bundle: it has no Contents/Info.plist")
endif()
execute_process(
  COMMAND "${PLUTIL}" -extract CFBundleExecutable raw -o - "${info}"
  OUTPUT_VARIABLE executable_name
  ERROR_VARIABLE plutil_error
  RESULT_VARIABLE plutil_status
  OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT plutil_status EQUAL 0 OR executable_name STREQUAL "")
  message(FATAL_ERROR "${info} names no CFBundleExecutable: ${plutil_error}")
endif()
set(executable "${BUNDLE}/Contents/MacOS/${executable_name}")
if(NOT EXISTS "${executable}")
  message(FATAL_ERROR "${BUNDLE} has no executable at Contents/MacOS/${executable_name}")
endif()

execute_process(
  COMMAND "${LIPO}" -archs "${executable}"
  OUTPUT_VARIABLE present
  ERROR_VARIABLE lipo_error
  RESULT_VARIABLE lipo_status
  OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT lipo_status EQUAL 0)
  message(FATAL_ERROR "lipo cannot read ${executable}: ${lipo_error}")
endif()
string(REGEX REPLACE "[ \t\r\n]+" ";" present "${present}")
string(REPLACE "," ";" wanted "${ARCHITECTURES}")

set(missing "")
foreach(architecture IN LISTS wanted)
  if(NOT architecture IN_LIST present)
    list(APPEND missing "${architecture}")
  endif()
endforeach()
if(missing)
  list(JOIN missing ", " missing_text)
  list(JOIN present ", " present_text)
  list(JOIN wanted ", " wanted_text)
  message(FATAL_ERROR
          "${BUNDLE} cannot run on every Mac the setup is built for: its executable "
          "has ${present_text}, and lacks ${missing_text}. Build Morvel.app for "
          "${wanted_text} too (CMAKE_OSX_ARCHITECTURES, or ARCHS in Xcode), or "
          "configure the setup for the architectures the app has.")
endif()
list(JOIN present ", " present_text)
message(STATUS "${executable_name} has every architecture of the setup: ${present_text}")
