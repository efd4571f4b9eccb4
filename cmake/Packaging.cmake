# The disk image "Morvel Setup.dmg" (CPack's DragNDrop generator), holding
# Morvel Setup.app as the build left it: build, sign and staple first, then
# run cpack (cpack --preset macos-release, or cpack in the build folder).
#
# The bundle is installed as a folder, byte for byte, rather than through
# install(TARGETS), which may rewrite the executable (install names, RPATH)
# and so break a signature made after the build. Symbolic links inside the
# carried app (its frameworks) are kept as links.
install(DIRECTORY "${MORVEL_SETUP_BUNDLE}" DESTINATION . USE_SOURCE_PERMISSIONS)

set(CPACK_GENERATOR DragNDrop)
set(CPACK_PACKAGE_NAME "Morvel Setup")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_FILE_NAME "Morvel Setup")
set(CPACK_DMG_VOLUME_NAME "Morvel Setup")
# Compressed and read-only (UDZO), as apps are handed out.
set(CPACK_DMG_FORMAT UDZO)
include(CPack)
