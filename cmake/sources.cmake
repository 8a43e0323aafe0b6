# The program's sources, named once for every build of them: the program, the tests, the fuzz
# harnesses and the coverage build. TW_ROOT is the source tree. TW_SOURCES is everything but
# the entry point (TW_MAIN), so that tests and tools link the same code as the program.
set(TW_SOURCES
  ${TW_ROOT}/src/platform/console_common.cpp
  ${TW_ROOT}/src/platform/error.cpp
  ${TW_ROOT}/src/platform/file_common.cpp
  ${TW_ROOT}/src/platform/large_memory.cpp
  ${TW_ROOT}/src/platform/number_format.cpp
  ${TW_ROOT}/src/platform/utc_time.cpp
  ${TW_ROOT}/src/platform/utf16.cpp
  ${TW_ROOT}/src/platform/windows_path.cpp
  ${TW_ROOT}/src/mp4/box.cpp
  ${TW_ROOT}/src/mp4/box_payloads.cpp
  ${TW_ROOT}/src/mp4/box_reader.cpp
  ${TW_ROOT}/src/mp4/mp4_extractor.cpp
  ${TW_ROOT}/src/mp4/region_reader.cpp
  ${TW_ROOT}/src/mp4/sample_list.cpp
  ${TW_ROOT}/src/gpmf/decoders.cpp
  ${TW_ROOT}/src/gpmf/known_units.cpp
  ${TW_ROOT}/src/gpmf/media_scan.cpp
  ${TW_ROOT}/src/gpmf/payload.cpp
  ${TW_ROOT}/src/gpmf/payload_check.cpp
  ${TW_ROOT}/src/gpmf/streams.cpp
  ${TW_ROOT}/src/gpmf/timeline.cpp
  ${TW_ROOT}/src/gpmf/track_readings.cpp
  ${TW_ROOT}/src/gpmf/unit_cursor.cpp
  ${TW_ROOT}/src/gpmf/unit_reader.cpp
  ${TW_ROOT}/src/output/gpx_writer.cpp
  ${TW_ROOT}/src/output/json_writer.cpp
  ${TW_ROOT}/src/output/output_files.cpp
  ${TW_ROOT}/src/output/part_writer.cpp
  ${TW_ROOT}/src/app/acquire.cpp
  ${TW_ROOT}/src/app/batch_runner.cpp
  ${TW_ROOT}/src/app/decoded_payload.cpp
  ${TW_ROOT}/src/app/front_end.cpp
  ${TW_ROOT}/src/app/loop_reporter.cpp
  ${TW_ROOT}/src/app/sample_loop.cpp
)
if(WIN32)
  list(APPEND TW_SOURCES
    ${TW_ROOT}/src/platform/console_windows.cpp
    ${TW_ROOT}/src/platform/file_windows.cpp
    ${TW_ROOT}/src/platform/large_memory_windows.cpp)
else()
  list(APPEND TW_SOURCES
    ${TW_ROOT}/src/platform/console_posix.cpp
    ${TW_ROOT}/src/platform/file_posix.cpp)
endif()
set(TW_MAIN ${TW_ROOT}/src/app/main.cpp)

# What the tests, the fuzz harnesses and the clip generator share, and the program never
# ships: a stream over bytes in memory, whole-file and whole-text writing, and the reference
# decoder. Included as "support/…" from the tests folder. (The benchmark links the program's
# sources alone.)
set(TW_TEST_SUPPORT_SOURCES
  ${TW_ROOT}/tests/support/memory_file.cpp
  ${TW_ROOT}/tests/support/telemetry.cpp
  ${TW_ROOT}/tests/support/texts.cpp
  ${TW_ROOT}/tests/support/whole_file.cpp
)

# The clip generator's builders of MP4 and GPMF bytes and of damaged copies, which the tests and
# the fuzz seed maker use too. Included as "clipgen/…" from the tools folder.
set(TW_CLIPGEN_SOURCES
  ${TW_ROOT}/tools/clipgen/damage_builder.cpp
  ${TW_ROOT}/tools/clipgen/gpmf_builder.cpp
  ${TW_ROOT}/tools/clipgen/mp4_builder.cpp
)
set(TW_CLIPGEN_MAIN ${TW_ROOT}/tools/clipgen/main.cpp)
