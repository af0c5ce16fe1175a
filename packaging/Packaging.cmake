# The Debian package, made by CPack (scripts/package). Its Depends are read off
# the libraries the binaries link (shlibdeps, which also brings the X11 platform
# plugin: it ships with the Qt GUI library), plus the font the window is laid out
# in. Nothing for building comes along.
set(KOLMIR_DEBIAN_RELEASE 1)

if(UNIX AND NOT APPLE)
    # What Debian keeps beside every package in /usr/share/doc/<package>.
    set(kolmir_changelog ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.Debian)
    configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${kolmir_changelog} @ONLY)
    find_program(KOLMIR_GZIP gzip)
    if(KOLMIR_GZIP)
        # Maximum compression and no time stamp, so the same changelog gives the same bytes.
        add_custom_command(OUTPUT ${kolmir_changelog}.gz
            COMMAND ${KOLMIR_GZIP} -9nc ${kolmir_changelog} > ${kolmir_changelog}.gz
            DEPENDS ${kolmir_changelog}
            VERBATIM)
        add_custom_target(kolmir_changelog ALL DEPENDS ${kolmir_changelog}.gz)
        install(FILES ${kolmir_changelog}.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
    endif()
    install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/README.Debian ${CMAKE_CURRENT_LIST_DIR}/debian/copyright
            DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kolmir)
set(CPACK_PACKAGE_VENDOR "KOLMIR developers")
set(CPACK_PACKAGE_CONTACT "${KOLMIR_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "readout for three-axis digital measuring scales")
set(CPACK_PACKAGE_DESCRIPTION
    "KOLMIR connects a PC to a three-axis digital readout (DRO) of a machine tool
or measuring table over a serial port. It shows X, Y and Z in large digits,
lights a lamp per axis once its reference mark is found, keeps a short history
of readings, drives the device (zero, reference search, continuous or single
reading, restart, stop) and captures readings into a list that is saved as a
plain text file. The window's texts are Simplified Chinese.
.
The package also holds kolmir-sim, a simulated readout on a pseudo-terminal.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${KOLMIR_DEBIAN_RELEASE})
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${KOLMIR_HOMEPAGE}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-arphic-uming")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
include(CPack)
