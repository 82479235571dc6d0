# How the bench is installed and packaged: the desktop integration and manual
# pages next to the programs, and the packages CPack makes from the install
# tree (a .deb on Debian through scripts/package.sh; an NSIS installer and a
# zip on Windows, not yet tried). The programs' own install() lines live with
# their targets.

set(BENCH_PACKAGE_NAME lora-uart-bench)
# The desktop entry, icon and AppStream data share one reverse-DNS name, built
# from the maker's web site as the freedesktop and AppStream rules ask.
set(BENCH_APP_ID example.quorvane.lora_uart_test)
set(BENCH_HOMEPAGE https://quorvane.example/)
set(BENCH_VENDOR "Quorvane co.")
set(BENCH_MAINTAINER "Quorvane co. <support@quorvane.example>")

set(_packaging_src ${PROJECT_SOURCE_DIR}/packaging)
set(_packaging_out ${PROJECT_BINARY_DIR}/packaging)

# packaging/changelog is the one record of releases. Its entries give the
# package revision, the date the manual pages carry and the AppStream release
# list, so a release is made by adding an entry there (and raising the project
# version to match).
function(bench_read_changelog)
    file(STRINGS ${_packaging_src}/changelog heads REGEX "^[a-z0-9.+-]+ \\(")
    file(STRINGS ${_packaging_src}/changelog trailers REGEX "^ -- ")
    set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
    set(releases "")
    foreach(head trailer IN ZIP_LISTS heads trailers)
        if(NOT head MATCHES "\\(([^)]+)-([^)-]+)\\)")
            message(FATAL_ERROR "packaging/changelog: no 'upstream-revision' version in: ${head}")
        endif()
        set(upstream ${CMAKE_MATCH_1})
        set(revision ${CMAKE_MATCH_2})
        if(NOT trailer MATCHES ", ([0-9]+) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
            message(FATAL_ERROR "packaging/changelog: no date in: ${trailer}")
        endif()
        list(FIND months ${CMAKE_MATCH_2} month)
        math(EXPR month "${month} + 1")
        string(LENGTH "${CMAKE_MATCH_1}" day_digits)
        set(day ${CMAKE_MATCH_1})
        if(day_digits EQUAL 1)
            set(day 0${day})
        endif()
        if(month LESS 10)
            set(month 0${month})
        endif()
        set(date ${CMAKE_MATCH_3}-${month}-${day})
        if(NOT DEFINED latest_upstream)
            set(latest_upstream ${upstream})
            set(latest_revision ${revision})
            set(latest_date ${date})
        endif()
        string(APPEND releases "    <release version=\"${upstream}\" date=\"${date}\"/>\n")
    endforeach()
    if(NOT DEFINED latest_upstream)
        message(FATAL_ERROR "packaging/changelog has no entry")
    endif()
    if(NOT latest_upstream STREQUAL PROJECT_VERSION)
        message(WARNING "packaging/changelog's latest entry is ${latest_upstream}, the project is "
                        "${PROJECT_VERSION}: add an entry before making a package")
    endif()
    string(STRIP "${releases}" releases)
    set(BENCH_PACKAGE_REVISION ${latest_revision} PARENT_SCOPE)
    set(BENCH_RELEASE_DATE ${latest_date} PARENT_SCOPE)
    set(BENCH_APPSTREAM_RELEASES "    ${releases}" PARENT_SCOPE)
endfunction()

# Debian's rules want manual pages and the changelog gzipped, without a time
# stamp inside so that the same sources give the same package.
function(bench_gzip_file source output)
    add_custom_command(
        OUTPUT ${output}.gz
        COMMAND ${CMAKE_COMMAND} -E copy ${source} ${output}
        COMMAND ${BENCH_GZIP} -9nf ${output}
        DEPENDS ${source}
        VERBATIM)
endfunction()

if(UNIX AND NOT APPLE)
    bench_read_changelog()
    find_program(BENCH_GZIP gzip REQUIRED)

    configure_file(${_packaging_src}/${BENCH_APP_ID}.metainfo.xml.in
                   ${_packaging_out}/${BENCH_APP_ID}.metainfo.xml @ONLY)
    set(_compressed "")
    foreach(page lora-uart-test lora-link-sim)
        configure_file(${_packaging_src}/${page}.1.in ${_packaging_out}/${page}.1 @ONLY)
        bench_gzip_file(${_packaging_out}/${page}.1 ${_packaging_out}/man1/${page}.1)
        list(APPEND _compressed ${_packaging_out}/man1/${page}.1.gz)
    endforeach()
    bench_gzip_file(${_packaging_src}/changelog ${_packaging_out}/changelog.Debian)
    set(_documents ${_packaging_out}/changelog.Debian.gz)
    # The command line in depth (port names, the JSON lines), which the
    # manual page points to.
    if(EXISTS ${PROJECT_SOURCE_DIR}/docs/cli.md)
        bench_gzip_file(${PROJECT_SOURCE_DIR}/docs/cli.md ${_packaging_out}/cli.md)
        list(APPEND _documents ${_packaging_out}/cli.md.gz)
    endif()
    add_custom_target(packaging_files ALL DEPENDS ${_compressed} ${_documents})

    install(FILES ${_packaging_src}/${BENCH_APP_ID}.desktop
            DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    install(FILES ${_packaging_src}/${BENCH_APP_ID}.svg
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
    install(FILES ${_packaging_out}/${BENCH_APP_ID}.metainfo.xml
            DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
    install(FILES ${_compressed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    install(FILES ${_packaging_src}/copyright ${_documents}
            DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${BENCH_PACKAGE_NAME})
    install(FILES ${_packaging_src}/lintian-overrides
            DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME ${BENCH_PACKAGE_NAME})

    # The manual pages list exactly the options each program's --help shows.
    if(BUILD_TESTING)
        add_test(NAME manual_page_lora_uart_test
                 COMMAND bash ${_packaging_src}/check_manual_page.sh
                         ${_packaging_out}/lora-uart-test.1 -- $<TARGET_FILE:lora-uart-test>)
        add_test(NAME manual_page_lora_link_sim
                 COMMAND bash ${_packaging_src}/check_manual_page.sh
                         ${_packaging_out}/lora-link-sim.1 -- $<TARGET_FILE:lora-link-sim>)
        set_tests_properties(manual_page_lora_uart_test manual_page_lora_link_sim
                             PROPERTIES ENVIRONMENT QT_QPA_PLATFORM=offscreen)
    endif()

    # A stripped install (CPack's) also drops the compiler's notes, as
    # Debian's own packaging does; these rules run after the programs' own.
    if(CMAKE_STRIP)
        set(_programs ${CMAKE_INSTALL_BINDIR}/lora-uart-test ${CMAKE_INSTALL_BINDIR}/lora-link-sim)
        if(TARGET lora-uart-test-window)
            list(APPEND _programs ${CMAKE_INSTALL_LIBEXECDIR}/lora-uart-test/lora-uart-test-window)
        endif()
        foreach(program ${_programs})
            install(CODE "
                if(CMAKE_INSTALL_DO_STRIP)
                    execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment
                        --remove-section=.note
                        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${program}\"
                        COMMAND_ERROR_IS_FATAL ANY)
                endif()")
        endforeach()
    endif()
endif()

if(WIN32)
    # Not yet tried: windeployqt (through Qt's deploy script) copies the Qt
    # libraries and plugins next to the program in the install tree.
    qt_generate_deploy_app_script(TARGET lora-uart-test FILENAME_VARIABLE _deploy_script)
    install(SCRIPT ${_deploy_script})
endif()

set(CPACK_PACKAGE_NAME ${BENCH_PACKAGE_NAME})
set(CPACK_PACKAGE_VENDOR ${BENCH_VENDOR})
set(CPACK_PACKAGE_CONTACT ${BENCH_MAINTAINER})
set(CPACK_PACKAGE_HOMEPAGE_URL ${BENCH_HOMEPAGE})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "test bench for serial radio links of two UART LoRa modules")
set(CPACK_PACKAGE_DESCRIPTION_FILE ${_packaging_src}/description.txt)
set(CPACK_PACKAGE_INSTALL_DIRECTORY "LoRa UART Link Test Bench")
# Installers that show a licence page (NSIS) show ours, not CMake's.
set(CPACK_RESOURCE_FILE_LICENSE ${_packaging_src}/copyright)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/" "/received/")

if(WIN32)
    set(CPACK_GENERATOR NSIS ZIP)
    set(CPACK_PACKAGE_EXECUTABLES lora-uart-test "LoRa UART Link Test Bench")
    set(CPACK_NSIS_DISPLAY_NAME "LoRa UART Link Test Bench")
else()
    set(CPACK_GENERATOR DEB)
    set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_RELEASE ${BENCH_PACKAGE_REVISION})
    set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
    set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
    # Dependencies come from the libraries the binaries link (dpkg-shlibdeps).
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    # The verdicts' ✅ is in no font of a plain Debian desktop: without a colour
    # emoji font it shows as an empty box.
    set(CPACK_DEBIAN_PACKAGE_RECOMMENDS fonts-noto-color-emoji)
    set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
    set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
endif()

include(CPack)
