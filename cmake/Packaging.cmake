# What an installed station needs besides its programs, and the Debian package made from
# the installed tree with CPack (scripts/package.sh builds it). Every program with an
# install rule of its own (install(TARGETS ... RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}))
# joins the package; each has its manual page in docs/man/<program>.1.

find_program(CALVENOR_GZIP gzip REQUIRED)
set(CALVENOR_PACKAGE_FILES ${PROJECT_BINARY_DIR}/package-files)

# Compressed as Debian wants them: gzip -9 without a name or a time stamp, so that the same
# source gives the same bytes.
function(calvenor_gzip source output)
    string(REGEX REPLACE "\\.gz$" "" plain ${output})
    get_filename_component(name ${plain} NAME)
    add_custom_command(OUTPUT ${output}
        COMMAND ${CMAKE_COMMAND} -E copy ${source} ${plain}
        COMMAND ${CALVENOR_GZIP} -9nf ${plain}
        DEPENDS ${source}
        COMMENT "Compressing ${name}"
        VERBATIM)
endfunction()

# The window's icon in the hicolor theme, scaled from its 32 x 32 artwork.
add_executable(calvenor_render_icon packaging/RenderIcon.cpp)
set_target_properties(calvenor_render_icon PROPERTIES AUTOMOC OFF)
target_include_directories(calvenor_render_icon PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(calvenor_render_icon PRIVATE Qt6::Gui)
set(icon_32 ${CALVENOR_PACKAGE_FILES}/icons/32x32/calvenor.png)
set(icon_256 ${CALVENOR_PACKAGE_FILES}/icons/256x256/calvenor.png)
add_custom_command(OUTPUT ${icon_32} ${icon_256}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CALVENOR_PACKAGE_FILES}/icons/32x32
            ${CALVENOR_PACKAGE_FILES}/icons/256x256
    COMMAND calvenor_render_icon 32 ${icon_32} 256 ${icon_256}
    DEPENDS calvenor_render_icon ${PROJECT_SOURCE_DIR}/app/resources/window_icon.xpm
    COMMENT "Rendering the window icon at 32 and 256 pixels"
    VERBATIM)
install(FILES ${icon_32} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/32x32/apps)
install(FILES ${icon_256} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps)

file(GLOB CALVENOR_MAN_PAGES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/man/*.1)
set(compressed_pages)
foreach(page ${CALVENOR_MAN_PAGES})
    get_filename_component(name ${page} NAME)
    set(compressed ${CALVENOR_PACKAGE_FILES}/man/${name}.gz)
    calvenor_gzip(${page} ${compressed})
    list(APPEND compressed_pages ${compressed})
endforeach()
install(FILES ${compressed_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(changelog ${CALVENOR_PACKAGE_FILES}/doc/changelog.gz)
calvenor_gzip(${PROJECT_SOURCE_DIR}/packaging/changelog ${changelog})

add_custom_target(calvenor_package_files ALL
    DEPENDS ${icon_32} ${icon_256} ${compressed_pages} ${changelog})

install(FILES packaging/calvenor.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
# The station without a window as a service of the user's (systemctl --user).
install(FILES packaging/calvenor.service DESTINATION lib/systemd/user)
set(doc ${CMAKE_INSTALL_DATADIR}/doc/calvenor)
install(FILES README.md packaging/copyright ${changelog} DESTINATION ${doc})

# The Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME calvenor)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Calvenor developers")
set(CPACK_PACKAGE_CONTACT "Calvenor maintainers <maintainers@calvenor.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "station for a controller board with eight temperature channels")
set(CPACK_PACKAGE_DESCRIPTION
"Calvenor monitors the eight temperature channels of a controller board over
a serial line. It shows each channel's reading, colours an alarm lamp per
channel against the operator's low and high limits, runs an on/off thermostat
per channel by sending heater commands back to the board, and logs every
complete frame as a numbered, time-stamped record in an SQLite file.

The package holds the station, calvenor-board (a simulated controller board
on a pseudo-terminal, for trying the station out and for tests) and the
station's command-line tools.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the programs link are found by dpkg-shlibdeps; what they load by name is
# named here: the faces that stand in for the window's fonts, and the opener of the About
# box's link; a player for the alarm sound, which [alarms] sound = true asks for.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-liberation2, fonts-comic-neue")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "pipewire-bin | pulseaudio-utils | alsa-utils")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
