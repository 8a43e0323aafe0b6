# The folder of real camera recordings that the tests, the fuzz seeds and the bench read where
# they are (they are never copied into the tree). Default: ../shared/samples beside the source
# tree; set it with -DTW_SAMPLES_DIR=FOLDER.
get_filename_component(TW_DEFAULT_SAMPLES_DIR "${CMAKE_CURRENT_LIST_DIR}/../../shared/samples"
  ABSOLUTE)
set(TW_SAMPLES_DIR "${TW_DEFAULT_SAMPLES_DIR}" CACHE PATH
  "Folder of the real recordings read by the tests, the fuzz seeds and the bench")
