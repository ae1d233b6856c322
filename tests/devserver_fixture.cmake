# The ctest fixture "devserver": one development server for every test that names the fixture
# (FIXTURES_REQUIRED devserver), native or under Wine. The Windows test programs reach the
# Linux server on 127.0.0.1 (HTTP) and "localhost" (HTTPS).
#
# Where the tests find it:
#   environment  TESSARK_DEVSERVER_URL        http://127.0.0.1:<port>
#                TESSARK_DEVSERVER_TLS_URL    https://localhost:<port>
#                TESSARK_DEVSERVER_ADMIN      http://127.0.0.1:<port>/_admin
#                TESSARK_DEVSERVER_ADMIN_KEY  value of the X-Tessark-Admin-Key header
#                TESSARK_DEVSERVER_CA         the server certificate (PEM), to trust for HTTPS
#                TESSARK_DEVSERVER_CA_WINE    the same file as a Windows path under Wine (Z:\...)
#                TESSARK_DEVSERVER_USER       the user of the server's own links
#                TESSARK_DEVSERVER_ENV        the file below
#   file         <build>/devserver.env        the same entries as KEY=VALUE lines, written by the
#                                             server once it listens (plus PORT, TLS_PORT, PID, DATA)
#
# The ports and the admin key are chosen when ctest starts (an include file of this folder),
# so that every test process inherits them; the setup test starts the server on exactly them.

if(TESSARK_WINDOWS)
  set(TESSARK_DEVSERVER_EXECUTABLE "${PROJECT_SOURCE_DIR}/build/linux-debug/bin/tessark_devserver"
      CACHE FILEPATH "The Linux development server the Windows tests talk to")
  set(_tk_ds_exe "${TESSARK_DEVSERVER_EXECUTABLE}")
else()
  set(_tk_ds_exe "$<TARGET_FILE:tessark_devserver>")
endif()
set(_tk_ds_dir "${CMAKE_BINARY_DIR}/devserver-fixture")
set(_tk_ds_env "${CMAKE_BINARY_DIR}/devserver.env")
set(_tk_ds_control "${PROJECT_SOURCE_DIR}/devserver/cmake/fixture_control.cmake")
# The certificate as a Windows program under Wine names it (drive Z: is the Unix root).
string(REPLACE "/" "\\" _tk_ds_ca_wine "Z:${_tk_ds_dir}/tls/cert.pem")

# Runs inside ctest before any test: free ports and a fresh admin key into the environment.
file(WRITE "${CMAKE_CURRENT_BINARY_DIR}/devserver_env.cmake" "
execute_process(
  COMMAND python3 -c \"import socket, secrets
socks = [socket.socket() for _ in range(2)]
for s in socks: s.bind(('127.0.0.1', 0))
print(socks[0].getsockname()[1], socks[1].getsockname()[1], secrets.token_hex(20))\"
  OUTPUT_VARIABLE _tk_ds_out RESULT_VARIABLE _tk_ds_rc OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(_tk_ds_rc EQUAL 0 AND _tk_ds_out MATCHES \"^([0-9]+) ([0-9]+) ([0-9a-f]+)$\")
  set(_tk_ds_port \${CMAKE_MATCH_1})
  set(_tk_ds_tls_port \${CMAKE_MATCH_2})
  set(_tk_ds_key \${CMAKE_MATCH_3})
else()
  string(RANDOM LENGTH 4 ALPHABET 0123456789 _tk_ds_r)
  math(EXPR _tk_ds_port \"20000 + (\${_tk_ds_r} % 20000) * 2\")
  math(EXPR _tk_ds_tls_port \"\${_tk_ds_port} + 1\")
  string(RANDOM LENGTH 40 ALPHABET 0123456789abcdef _tk_ds_key)
endif()
set(ENV{TESSARK_DEVSERVER_PORT} \${_tk_ds_port})
set(ENV{TESSARK_DEVSERVER_TLS_PORT} \${_tk_ds_tls_port})
set(ENV{TESSARK_DEVSERVER_URL} \"http://127.0.0.1:\${_tk_ds_port}\")
set(ENV{TESSARK_DEVSERVER_TLS_URL} \"https://localhost:\${_tk_ds_tls_port}\")
set(ENV{TESSARK_DEVSERVER_ADMIN} \"http://127.0.0.1:\${_tk_ds_port}/_admin\")
set(ENV{TESSARK_DEVSERVER_ADMIN_KEY} \${_tk_ds_key})
set(ENV{TESSARK_DEVSERVER_CA} \"${_tk_ds_dir}/tls/cert.pem\")
set(ENV{TESSARK_DEVSERVER_CA_WINE} [[${_tk_ds_ca_wine}]])
set(ENV{TESSARK_DEVSERVER_USER} devuser)
set(ENV{TESSARK_DEVSERVER_ENV} \"${_tk_ds_env}\")
")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${CMAKE_CURRENT_BINARY_DIR}/devserver_env.cmake")

add_test(NAME devserver_start
  COMMAND ${CMAKE_COMMAND} -DACTION=start -DEXE=${_tk_ds_exe} -DDIR=${_tk_ds_dir} -DENV_FILE=${_tk_ds_env}
          -P ${_tk_ds_control})
set_tests_properties(devserver_start PROPERTIES FIXTURES_SETUP devserver TIMEOUT 120 LABELS "devserver")
add_test(NAME devserver_stop
  COMMAND ${CMAKE_COMMAND} -DACTION=stop -DEXE=${_tk_ds_exe} -DDIR=${_tk_ds_dir} -DENV_FILE=${_tk_ds_env}
          -P ${_tk_ds_control})
set_tests_properties(devserver_stop PROPERTIES FIXTURES_CLEANUP devserver TIMEOUT 60 LABELS "devserver")
