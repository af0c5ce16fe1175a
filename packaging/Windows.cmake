# What the Windows program needs beside it, installed with it: Qt's DLLs, the
# windows platform plugin and the native style, the C++ runtime of MinGW, and
# Qt's own texts in the window's language. Qt finds its plugins and catalogues
# from the folder of a program whose Qt DLLs lie beside it.
set(kolmir_qt_dlls Qt6::Core Qt6::Gui Qt6::Widgets Qt6::SerialPort)
foreach(lib IN LISTS kolmir_qt_dlls)
    install(FILES $<TARGET_FILE:${lib}> DESTINATION ${CMAKE_INSTALL_BINDIR})
endforeach()
# Qt's plugins, by their files: its CMake packages of plugins are not loaded
# with the modules.
set(kolmir_qt_plugins "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_PLUGINS}")
install(FILES ${kolmir_qt_plugins}/platforms/qwindows.dll DESTINATION ${CMAKE_INSTALL_BINDIR}/platforms)
if(EXISTS ${kolmir_qt_plugins}/styles/qmodernwindowsstyle.dll)
    install(FILES ${kolmir_qt_plugins}/styles/qmodernwindowsstyle.dll DESTINATION ${CMAKE_INSTALL_BINDIR}/styles)
endif()

# MinGW's runtime, as the compiler that linked the program names it.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
        execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                        OUTPUT_VARIABLE kolmir_runtime_dll OUTPUT_STRIP_TRAILING_WHITESPACE)
        if(NOT IS_ABSOLUTE "${kolmir_runtime_dll}" OR NOT EXISTS "${kolmir_runtime_dll}")
            message(FATAL_ERROR "The compiler does not know where ${dll} is")
        endif()
        install(FILES ${kolmir_runtime_dll} DESTINATION ${CMAKE_INSTALL_BINDIR})
    endforeach()
endif()

set(kolmir_qt_catalogue "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_TRANSLATIONS}/qtbase_zh_CN.qm")
if(EXISTS "${kolmir_qt_catalogue}")
    install(FILES ${kolmir_qt_catalogue} DESTINATION ${CMAKE_INSTALL_BINDIR}/translations)
else()
    message(WARNING "No ${kolmir_qt_catalogue}: Qt's own texts will be English")
endif()

# `cmake --install --strip` strips those DLLs too: as Debian's MinGW and this
# Qt ship them they carry their debugging information, most of their size.
if(CMAKE_STRIP)
    install(CODE "
        if(CMAKE_INSTALL_DO_STRIP)
            file(GLOB_RECURSE kolmir_dlls \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/*.dll\")
            foreach(dll IN LISTS kolmir_dlls)
                execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded \"\${dll}\" COMMAND_ERROR_IS_FATAL ANY)
            endforeach()
        endif()")
endif()
