# Desktop integration: the launcher entry, the AppStream metadata and the icon, installed by
# `cmake --install`.
set(SKYVANE_RELEASE_DATE "2026-01-15")
configure_file(${CMAKE_SOURCE_DIR}/packaging/com.tarnwick.skyvane.desktop.in
  ${CMAKE_BINARY_DIR}/packaging/com.tarnwick.skyvane.desktop @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/packaging/com.tarnwick.skyvane.metainfo.xml.in
  ${CMAKE_BINARY_DIR}/packaging/com.tarnwick.skyvane.metainfo.xml @ONLY)

if(SKYVANE_BUILD_WINDOW)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/com.tarnwick.skyvane.desktop DESTINATION share/applications)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/com.tarnwick.skyvane.metainfo.xml DESTINATION share/metainfo)
  # The logo is the application's icon; a build without one installs none.
  install(FILES ${CMAKE_SOURCE_DIR}/ui/logo.png DESTINATION share/icons/hicolor/96x96/apps
    RENAME com.tarnwick.skyvane.png OPTIONAL)
  foreach(size 32x32 64x64 128x128 256x256)
    install(FILES ${CMAKE_SOURCE_DIR}/packaging/icons/${size}.png DESTINATION share/icons/hicolor/${size}/apps
      RENAME com.tarnwick.skyvane.png OPTIONAL)
  endforeach()
endif()
