# Desktop integration, installed by `cmake --install`: the launcher entry, the AppStream metadata,
# the logo as the hicolor icon the entry names, and the board's udev rule.
set(SKYVANE_RELEASE_DATE "2026-01-15")
configure_file(${CMAKE_SOURCE_DIR}/packaging/com.tarnwick.skyvane.desktop.in
  ${CMAKE_BINARY_DIR}/packaging/com.tarnwick.skyvane.desktop @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/packaging/com.tarnwick.skyvane.metainfo.xml.in
  ${CMAKE_BINARY_DIR}/packaging/com.tarnwick.skyvane.metainfo.xml @ONLY)

# skyvane_png_size(FILE VAR): VAR becomes "WIDTHxHEIGHT" as the PNG's header states it.
function(skyvane_png_size file var)
  file(READ ${file} header LIMIT 24 HEX)
  string(LENGTH "${header}" header_length)
  if(header_length LESS 48)
    message(FATAL_ERROR "${file} is not a PNG image")
  endif()
  string(SUBSTRING "${header}" 0 16 signature)
  string(SUBSTRING "${header}" 24 8 first_chunk)
  if(NOT signature STREQUAL "89504e470d0a1a0a" OR NOT first_chunk STREQUAL "49484452")
    message(FATAL_ERROR "${file} is not a PNG image")
  endif()
  # The IHDR chunk holds the width and the height as 32-bit big-endian numbers.
  string(SUBSTRING "${header}" 32 8 width_hex)
  string(SUBSTRING "${header}" 40 8 height_hex)
  math(EXPR width "0x${width_hex}")
  math(EXPR height "0x${height_hex}")
  set(${var} "${width}x${height}" PARENT_SCOPE)
endfunction()

if(SKYVANE_BUILD_WINDOW)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/com.tarnwick.skyvane.desktop DESTINATION share/applications)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/com.tarnwick.skyvane.metainfo.xml DESTINATION share/metainfo)
  # The logo is the application's icon, installed at its own size (the menu scales it).
  set(SKYVANE_LOGO ${CMAKE_SOURCE_DIR}/ui/logo.png)
  if(EXISTS ${SKYVANE_LOGO})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${SKYVANE_LOGO})
    skyvane_png_size(${SKYVANE_LOGO} SKYVANE_LOGO_SIZE)
    install(FILES ${SKYVANE_LOGO} DESTINATION share/icons/hicolor/${SKYVANE_LOGO_SIZE}/apps
      RENAME com.tarnwick.skyvane.png)
  else()
    message(WARNING "ui/logo.png is missing: the application's icon is not installed")
  endif()
endif()

# The board's USB serial port: open to the logged-in user, left alone by ModemManager.
set(SKYVANE_UDEV_RULES_DIR "lib/udev/rules.d" CACHE STRING "Where udev rules are installed, below the prefix")
install(FILES ${CMAKE_SOURCE_DIR}/packaging/70-tarnwick-zep.rules DESTINATION ${SKYVANE_UDEV_RULES_DIR})
