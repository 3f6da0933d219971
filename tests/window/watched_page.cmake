# cmake -DUI=<ui folder> -DWATCHER=<page_watcher.js> -DOUT=<folder> -P watched_page.cmake
# Makes the watched window's page: the product's page files as they are, with page_watcher.js
# loaded after app.js.
file(REMOVE_RECURSE "${OUT}")
file(MAKE_DIRECTORY "${OUT}")
file(GLOB page_files "${UI}/*")
file(COPY ${page_files} "${WATCHER}" DESTINATION "${OUT}")
file(READ "${UI}/index.html" html)
set(app "<script src=\"app.js\"></script>")
string(REPLACE "${app}" "${app}\n<script src=\"page_watcher.js\"></script>" watched "${html}")
if(watched STREQUAL html)
  message(FATAL_ERROR "index.html does not load app.js as ${app}")
endif()
file(WRITE "${OUT}/index.html" "${watched}")
