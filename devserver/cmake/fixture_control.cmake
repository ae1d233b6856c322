# Starts and stops the development server for the ctest fixture "devserver".
#   cmake -DACTION=start|stop -DEXE=<server> -DDIR=<fixture folder> -DENV_FILE=<file> -P fixture_control.cmake
# start: stops a server left over from an interrupted run, starts a fresh one on an empty data
#        folder with the sample documents (ports and admin key from the environment that the
#        ctest include file set, port 0 otherwise) and waits until it has written ENV_FILE.
# stop:  stops the server by the id it recorded and removes its data folder.
cmake_minimum_required(VERSION 3.25)

set(pid_file "${DIR}/server.pid")
set(log_file "${DIR}/server.log")
set(data_dir "${DIR}/data")

function(_alive pid out)
  execute_process(COMMAND kill -0 ${pid} RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
  if(rc EQUAL 0)
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

function(_stop_recorded_server)
  if(NOT EXISTS "${pid_file}")
    return()
  endif()
  file(READ "${pid_file}" pid)
  string(STRIP "${pid}" pid)
  file(REMOVE "${pid_file}")
  if(NOT pid MATCHES "^[0-9]+$")
    return()
  endif()
  # Only our own server: a recycled process id belongs to someone else.
  if(NOT EXISTS "/proc/${pid}/cmdline")
    return()
  endif()
  file(READ "/proc/${pid}/cmdline" cmdline)
  if(NOT cmdline MATCHES "tessark_devserver")
    return()
  endif()
  execute_process(COMMAND kill -TERM ${pid} OUTPUT_QUIET ERROR_QUIET)
  foreach(i RANGE 100)
    _alive(${pid} alive)
    if(NOT alive)
      return()
    endif()
    execute_process(COMMAND ${CMAKE_COMMAND} -E sleep 0.1)
  endforeach()
  execute_process(COMMAND kill -KILL ${pid} OUTPUT_QUIET ERROR_QUIET)
endfunction()

if(ACTION STREQUAL "stop")
  file(REMOVE "${ENV_FILE}")
  _stop_recorded_server()
  file(REMOVE_RECURSE "${data_dir}")
  message(STATUS "development server stopped")
  return()
endif()

if(NOT ACTION STREQUAL "start")
  message(FATAL_ERROR "ACTION must be start or stop")
endif()
if(NOT EXISTS "${EXE}")
  message(FATAL_ERROR "The development server ${EXE} does not exist. For the Windows tests build the "
                      "linux-debug preset first (cmake --build --preset linux-debug --target tessark_devserver) "
                      "or set TESSARK_DEVSERVER_EXECUTABLE.")
endif()

_stop_recorded_server()
file(REMOVE_RECURSE "${data_dir}")
file(REMOVE "${ENV_FILE}")
file(MAKE_DIRECTORY "${data_dir}")

set(port 0)
set(tls_port 0)
if(DEFINED ENV{TESSARK_DEVSERVER_PORT} AND "$ENV{TESSARK_DEVSERVER_PORT}" MATCHES "^[0-9]+$")
  set(port "$ENV{TESSARK_DEVSERVER_PORT}")
endif()
if(DEFINED ENV{TESSARK_DEVSERVER_TLS_PORT} AND "$ENV{TESSARK_DEVSERVER_TLS_PORT}" MATCHES "^[0-9]+$")
  set(tls_port "$ENV{TESSARK_DEVSERVER_TLS_PORT}")
endif()

# The server runs on after this script: its output goes to the log file, so nothing here waits
# for it. The admin key comes through the environment (TESSARK_DEVSERVER_ADMIN_KEY), never the
# command line.
execute_process(
  COMMAND sh -c "\"$0\" \"$@\" >\"${log_file}\" 2>&1 </dev/null & echo $! >\"${pid_file}\""
          "${EXE}" --data "${data_dir}" --port ${port} --tls-port ${tls_port} --tls-dir "${DIR}/tls"
          --seed --ready-file "${ENV_FILE}" --max-lifetime 21600
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT EXISTS "${pid_file}")
  message(FATAL_ERROR "could not start ${EXE}")
endif()
file(READ "${pid_file}" pid)
string(STRIP "${pid}" pid)

foreach(i RANGE 900)
  if(EXISTS "${ENV_FILE}")
    file(STRINGS "${ENV_FILE}" lines)
    foreach(line IN LISTS lines)
      if(line MATCHES "^TESSARK_DEVSERVER_(URL|TLS_URL|ADMIN|CA)=")
        message(STATUS "${line}")
      endif()
    endforeach()
    message(STATUS "development server running as process ${pid}; settings in ${ENV_FILE}")
    return()
  endif()
  _alive(${pid} alive)
  if(NOT alive)
    file(READ "${log_file}" log)
    message(FATAL_ERROR "the development server stopped during start:\n${log}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E sleep 0.1)
endforeach()
file(READ "${log_file}" log)
_stop_recorded_server()
message(FATAL_ERROR "the development server did not become ready in 90 s:\n${log}")
