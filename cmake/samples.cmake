# The folder of real camera recordings that the tests, the fuzz seeds and the bench read where
# they are (they are never copied into the tree). Default: ../shared/samples beside the source
# tree, or, for a clone made elsewhere (a clean checkout in a temporary folder), beside the
# repository it was cloned from; set it with -DTW_SAMPLES_DIR=FOLDER.
get_filename_component(TW_DEFAULT_SAMPLES_DIR "${CMAKE_CURRENT_LIST_DIR}/../../shared/samples"
  ABSOLUTE)
if(NOT IS_DIRECTORY "${TW_DEFAULT_SAMPLES_DIR}")
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(
      COMMAND "${GIT_EXECUTABLE}" -C "${CMAKE_CURRENT_LIST_DIR}/.." remote get-url origin
      OUTPUT_VARIABLE tw_origin OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET
      RESULT_VARIABLE tw_origin_status)
    string(REGEX REPLACE "^file://" "" tw_origin "${tw_origin}")
    if(tw_origin_status EQUAL 0 AND IS_DIRECTORY "${tw_origin}/../shared/samples")
      get_filename_component(TW_DEFAULT_SAMPLES_DIR "${tw_origin}/../shared/samples" ABSOLUTE)
    endif()
  endif()
endif()
set(TW_SAMPLES_DIR "${TW_DEFAULT_SAMPLES_DIR}" CACHE PATH
  "Folder of the real recordings read by the tests, the fuzz seeds and the bench")
