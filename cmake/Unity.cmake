# Unity builds (CMAKE_UNITY_BUILD, as CI configures its clang builds):
# sources that cannot share a translation unit with their siblings are
# compiled on their own. Source properties belong to the directory that
# made the target, so the list is applied to every directory of the tree,
# after all of them are read.

# platform/src/serial_rate.cpp includes the kernel's termios2 header,
# which cannot stand beside <termios.h>.
set(tvr_unity_own_unit platform/src/serial_rate.cpp)
# Sources of static libraries that call what only the programs and
# modules that link the library provide (the kernel services, ddk.h, the
# simulated hardware serves to the drivers; the on-board handler module's
# object count): in archive members of their own they stay out of the
# tests and fuzz targets that link the library's other code.
list(APPEND tvr_unity_own_unit adc/drivers/src/DriverSupport.cpp adc/drivers/src/FpgaRegisters.cpp
                               adc/drivers/src/InterruptThread.cpp adc/handlers/onboard/src/kwaldh.cpp
                               adc/handlers/onboard/src/kwaldh_io.cpp)

# Sources whose file-local names (anonymous namespaces) sibling sources
# of the same target also define, each on its own until they are made
# distinct:
# - the broker's state machines, each with its states and handlers under
#   the same names (kTop, topHandler, topInitial, ...) and log codes;
list(APPEND tvr_unity_own_unit
  adc/broker/src/batch_ledger.cpp
  adc/broker/src/connection_agent.cpp
  adc/broker/src/device.cpp
  adc/broker/src/device_list.cpp
  adc/broker/src/reader_agent.cpp
  adc/broker/src/reader_client.cpp
  adc/broker/src/scanmgr_monitor.cpp
  adc/broker/src/scanner_registry.cpp)
# - the COM server's KWAL value types, event codes and log codes
#   (kInteger, kOctetString, EVT_*, kLog);
list(APPEND tvr_unity_own_unit
  adc/client/comserver/src/adc_connection.cpp
  adc/client/comserver/src/config_actions.cpp
  adc/client/comserver/src/ipc.cpp
  adc/client/comserver/src/ipc_channel.cpp
  adc/client/comserver/src/kwal_actions.cpp
  adc/services/kwal/src/device_objects.cpp)
# - the symbologies of both decoders, each module with its tables, option
#   words and checks under the same names (kOptions, kIdString, kTable,
#   options(), startCheck, ...);
list(APPEND tvr_unity_own_unit
  decode/compact/codabar.cpp
  decode/compact/code128.cpp
  decode/compact/code25.cpp
  decode/compact/code39.cpp
  decode/compact/code93.cpp
  decode/compact/code93_extended.cpp
  decode/compact/msi.cpp
  decode/compact/plessey.cpp
  decode/main/engine/kwal.cpp
  decode/main/linear/codabar.cpp
  decode/main/linear/code128.cpp
  decode/main/linear/code25_interleaved.cpp
  decode/main/linear/code25_matrix.cpp
  decode/main/linear/code25_standard.cpp
  decode/main/linear/code39.cpp
  decode/main/linear/code39_alt.cpp
  decode/main/linear/code93.cpp
  decode/main/linear/code93_chars.cpp
  decode/main/linear/code_ean.cpp
  decode/main/linear/code_msi.cpp
  decode/main/linear/code_plessey.cpp
  decode/main/linear/code_telepen.cpp
  decode/main/stacked/pdf417_rows.cpp
  decode/main/stacked/rss_expanded.cpp
  decode/main/stacked/rss_limited.cpp
  decode/main/testbench/stacked_lines.cpp
  decode/main/twod/datamatrix_outline.cpp
  decode/main/twod/qr_data.cpp)
# - test sources with case tables and helpers under the same names (Case,
#   kCases, FormCase, ...).
list(APPEND tvr_unity_own_unit
  adc/client/comserver/tests/agent_gateway_test.cpp
  adc/client/comserver/tests/kwal_commands_test.cpp
  decode/compact/tests/msi_test.cpp
  decode/compact/tests/plessey_test.cpp
  decode/main/tests/code_msi_test.cpp
  decode/main/tests/code_plessey_test.cpp
  decode/main/tests/code_telepen_test.cpp
  decode/main/tests/pixel_loops_test.cpp)

function(tvr_directories dir out)
  set(found ${dir})
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    tvr_directories(${sub} sub_found)
    list(APPEND found ${sub_found})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

function(tvr_unity_apply)
  if(NOT CMAKE_UNITY_BUILD)
    return()
  endif()
  tvr_directories(${CMAKE_SOURCE_DIR} dirs)
  list(TRANSFORM tvr_unity_own_unit PREPEND ${CMAKE_SOURCE_DIR}/ OUTPUT_VARIABLE files)
  set_source_files_properties(${files} DIRECTORY ${dirs} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()
