# Fails unless EXE carries its icon, its version resource (for VERSION, "major.minor.patch") and
# its application manifest, and, when STRIPPED is true, has no symbols and no debug sections.
# Run with -DOBJDUMP= -DEXE= -DVERSION= -DSTRIPPED= -P.
execute_process(COMMAND ${OBJDUMP} -h -f ${EXE} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "objdump -h -f ${EXE} failed")
endif()

if(STRIPPED)
  string(REGEX MATCHALL "\\.z?debug[a-z_]*" debug "${dump}")
  if(debug OR dump MATCHES "DEBUGGING")
    list(REMOVE_DUPLICATES debug)
    message(FATAL_ERROR "${EXE} still has debug sections: ${debug}")
  endif()
  if(dump MATCHES "HAS_SYMS|HAS_DEBUG")
    message(FATAL_ERROR "${EXE} still has a symbol table")
  endif()
endif()

# The resource section's bytes: its size and file offset from the section table.
if(NOT dump MATCHES "\n +[0-9]+ \\.rsrc +([0-9a-f]+) +[0-9a-f]+ +[0-9a-f]+ +([0-9a-f]+)")
  message(FATAL_ERROR "${EXE} has no resource section")
endif()
math(EXPR size "0x${CMAKE_MATCH_1}")
math(EXPR offset "0x${CMAKE_MATCH_2}")
file(READ ${EXE} rsrc OFFSET ${offset} LIMIT ${size} HEX)

# Hex of a little-endian 16-bit number.
function(hex16 value out)
  math(EXPR lo "${value} % 256" OUTPUT_FORMAT HEXADECIMAL)
  math(EXPR hi "${value} / 256" OUTPUT_FORMAT HEXADECIMAL)
  foreach(b lo hi)
    string(REPLACE "0x" "" ${b} "${${b}}")
    string(LENGTH "${${b}}" n)
    if(n EQUAL 1)
      set(${b} "0${${b}}")
    endif()
  endforeach()
  set(${out} "${lo}${hi}" PARENT_SCOPE)
endfunction()

# Hex of an ASCII text as UTF-16LE, the form of the version resource's strings.
function(utf16 text out)
  string(HEX "${text}" hex)
  string(REGEX REPLACE "(..)" "\\100" hex "${hex}")
  set(${out} "${hex}" PARENT_SCOPE)
endfunction()

function(expect what hex)
  string(FIND "${rsrc}" "${hex}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${EXE}: the resources lack ${what}")
  endif()
endfunction()

# The fixed version block: signature, structure version, then file and product version as
# major.minor and patch.0, each 32-bit half with the higher number on top.
string(REPLACE "." ";" parts "${VERSION}")
list(GET parts 0 major)
list(GET parts 1 minor)
list(GET parts 2 patch)
hex16(${major} major)
hex16(${minor} minor)
hex16(${patch} patch)
set(numbers "${minor}${major}0000${patch}")
expect("the fixed version ${VERSION}" "bd04effe00000100${numbers}${numbers}")
foreach(key ProductName FileDescription LegalCopyright FileVersion ProductVersion)
  utf16("${key}" hex)
  expect("the version string ${key}" "${hex}")
endforeach()
utf16("${VERSION}" hex)
expect("the version text ${VERSION}" "${hex}")

# The manifest is stored as its UTF-8 text.
foreach(word ">true</longPathAware>" "level=\"asInvoker\""
    "supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"")
  string(HEX "${word}" hex)
  expect("the manifest's ${word}" "${hex}")
endforeach()

# The icon: objdump -p lists the resource types by number in the top table of the resource
# directory (its entries are indented by three blanks); an icon is its images (RT_ICON, 3) and the
# group that lists them (RT_GROUP_ICON, 14), which Explorer reads.
execute_process(COMMAND ${OBJDUMP} -p ${EXE} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "objdump -p ${EXE} failed")
endif()
string(FIND "${dump}" "Resource Directory section:" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${EXE}: objdump -p lists no resource directory")
endif()
string(SUBSTRING "${dump}" ${at} -1 dump)
string(REGEX MATCHALL "\n[0-9a-f]+   Entry: ID: 0x[0-9a-f]+" types "${dump}")
set(listed)
foreach(type ${types})
  string(REGEX REPLACE ".*0x0*([0-9a-f]+)$" "\\1" type "${type}")
  list(APPEND listed ${type})
endforeach()
foreach(type "3;RT_ICON" "e;RT_GROUP_ICON")
  list(GET type 0 id)
  list(GET type 1 name)
  list(FIND listed ${id} found)
  if(found EQUAL -1)
    message(FATAL_ERROR "${EXE}: the resources lack the icon (no ${name}; types listed: ${listed})")
  endif()
endforeach()
