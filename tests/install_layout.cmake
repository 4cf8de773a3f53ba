# `cmake --install` into a fresh prefix: the executable, the desktop entry
# that starts it by its installed path, and the icon the entry names.
#   cmake -DBUILD_DIR=<build> -DWORK=<scratch folder> -DAPP_ID=<id> -P install_layout.cmake
file(REMOVE_RECURSE "${WORK}")
set(prefix "${WORK}/prefix with blank")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}" RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "cmake --install failed")
endif()

set(exe "${prefix}/bin/orvane-kell-launcher")
execute_process(COMMAND test -x "${exe}" RESULT_VARIABLE not_executable)
if(not_executable)
  message(FATAL_ERROR "no executable launcher at ${exe}")
endif()

set(entry "${prefix}/share/applications/${APP_ID}.desktop")
file(READ "${entry}" text)
foreach(line "Exec=\"${exe}\"" "Icon=${APP_ID}" "Type=Application")
  string(FIND "${text}" "${line}\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${entry} lacks the line ${line}:\n${text}")
  endif()
endforeach()

if(NOT EXISTS "${prefix}/share/icons/hicolor/128x128/apps/${APP_ID}.png")
  message(FATAL_ERROR "no icon installed")
endif()
file(REMOVE_RECURSE "${WORK}")
