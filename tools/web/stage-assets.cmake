# Copies the front end into a build folder with the product origin filled in.
#   cmake -DSOURCE=<web/launcher-ui> -DDEST=<folder> -DORIGIN=<https://host> -P stage-assets.cmake
# Text assets (html, js, css) carry the token @ORVANE_PRODUCT_ORIGIN@; nothing
# else is changed. Python cache files are build leftovers and stay behind.
cmake_minimum_required(VERSION 3.25)
foreach(var SOURCE DEST ORIGIN)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "stage-assets: ${var} is required")
  endif()
endforeach()

file(REMOVE_RECURSE "${DEST}")
file(GLOB_RECURSE files RELATIVE "${SOURCE}" "${SOURCE}/*")
list(FILTER files EXCLUDE REGEX "(^|/)__pycache__/|\\.pyc$")
foreach(rel IN LISTS files)
  get_filename_component(dir "${DEST}/${rel}" DIRECTORY)
  file(MAKE_DIRECTORY "${dir}")
  if(rel MATCHES "\\.(html|js|css)$")
    file(READ "${SOURCE}/${rel}" text)
    string(REPLACE "@ORVANE_PRODUCT_ORIGIN@" "${ORIGIN}" text "${text}")
    file(WRITE "${DEST}/${rel}" "${text}")
  else()
    file(COPY_FILE "${SOURCE}/${rel}" "${DEST}/${rel}")
  endif()
endforeach()
