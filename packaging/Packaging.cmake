# The Debian package, made by CPack (scripts/package). Its Depends are read off
# the libraries the binaries link (shlibdeps, which also brings the X11 platform
# plugin: it ships with the Qt GUI library), plus the font the window is laid out
# in and Qt's translations. Nothing for building comes along.
set(KOLMIR_DEBIAN_RELEASE 1)

if(UNIX AND NOT APPLE)
    # Manual pages, and what Debian keeps beside every package in /usr/share/doc/<package>.
    # Both are installed compressed at the maximum and without a time stamp, so the
    # same text gives the same bytes.
    set(kolmir_out ${CMAKE_CURRENT_BINARY_DIR}/packaging)
    configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${kolmir_out}/changelog.Debian @ONLY)
    configure_file(${CMAKE_CURRENT_LIST_DIR}/man/kolmir.1.in ${kolmir_out}/kolmir.1 @ONLY)
    configure_file(${CMAKE_CURRENT_LIST_DIR}/man/kolmir-sim.1.in ${kolmir_out}/kolmir-sim.1 @ONLY)
    find_program(KOLMIR_GZIP gzip)
    if(KOLMIR_GZIP)
        set(kolmir_compressed)
        foreach(name changelog.Debian kolmir.1 kolmir-sim.1)
            add_custom_command(OUTPUT ${kolmir_out}/${name}.gz
                COMMAND ${KOLMIR_GZIP} -9nc ${kolmir_out}/${name} > ${kolmir_out}/${name}.gz
                DEPENDS ${kolmir_out}/${name}
                VERBATIM)
            list(APPEND kolmir_compressed ${kolmir_out}/${name}.gz)
        endforeach()
        add_custom_target(kolmir_compressed_docs ALL DEPENDS ${kolmir_compressed})
        install(FILES ${kolmir_out}/changelog.Debian.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
        install(FILES ${kolmir_out}/kolmir.1.gz ${kolmir_out}/kolmir-sim.1.gz
                DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    endif()
    install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/README.Debian ${CMAKE_CURRENT_LIST_DIR}/debian/copyright
            DESTINATION ${CMAKE_INSTALL_DOCDIR})
    install(FILES ${CMAKE_CURRENT_LIST_DIR}/lintian/kolmir DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides)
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
if(KOLMIR_HOMEPAGE)
    set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${KOLMIR_HOMEPAGE}")
endif()
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt's translations make its own texts (the save dialog's) speak the window's language.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-arphic-uming, qt6-translations-l10n")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
include(CPack)
