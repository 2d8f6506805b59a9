# The Debian package made with CPack (debian/ builds the same files with dpkg-buildpackage). Included at the
# end of the root CMakeLists.txt, after every install rule, so the package holds them all:
#   bin/kelo, bin/kelo-install-course, bin/kelo-pack, bin/kelo-remind, share/kelo/player/ (the page and
#   Ruffle), share/kelo/demo-course/, share/applications/<id>.desktop and <id>.Reminder.desktop,
#   share/metainfo/<id>.metainfo.xml,
#   share/icons/hicolor/{48x48,32x32,16x16}/apps/kelo.png and scalable/apps/kelo.svg,
#   share/man/man1/{kelo,kelo-pack,kelo-install-course,kelo-remind}.1.gz, share/doc/kelo/{copyright,changelog.gz}.
if(WIN32 OR NOT TARGET kelo)
  return()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelo)
set(CPACK_PACKAGE_VENDOR "KELO")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "self-help course for overcoming nicotine dependence")
# The same text as debian/control's, in lines of at most 80 characters.
set(CPACK_PACKAGE_DESCRIPTION
    "KELO leads a smoker through a self-help course of four procedures made of
Flash scenes, played by the Ruffle emulator in a WebKit view: plain scenes,
three-minute exercises with a new phrase every second, pauses with a
countdown, and a rest of 17 hours before each of the later procedures.
.
The package carries a demo course; kelo-install-course copies a course into
the user's data folder (~/.local/share/KELO/). kelo-pack makes and checks
scene packages.")
set(CPACK_PACKAGE_CONTACT "KELO developers <support@${KELO_PRODUCT_SITE_ADDRESS}>")
set(CPACK_PACKAGE_HOMEPAGE_URL ${KELO_PRODUCT_SITE_URL})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION education)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the program links (libgtk-3-0, libwebkit2gtk-4.1-0, libstdc++6, ...) come from
# dpkg-shlibdeps; the fonts the player draws device text with are read at run time, so they are named.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-dejavu-core")
# Owners and modes as a distribution's package has them, whoever builds it.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
