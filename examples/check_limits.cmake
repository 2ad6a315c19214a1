# What the example host program does at its limits, with the default tree's
# codes pipelines file: pictures too small to search and pictures the
# process cannot hold are refused alone (the others still read, the library
# stopped), and the standard error of a run of pictures of many sizes stays
# about as short as that of one picture.
# cmake -DDEMO= -DMAKE_DEFAULT= -DRENDER_CODE= -DPAPER= -DSMALL_DEVICE= -DWORK= -P check_limits.cmake
cmake_policy(SET CMP0007 NEW)
cmake_policy(SET CMP0057 NEW)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
execute_process(COMMAND ${MAKE_DEFAULT} ${WORK}/tree RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "qvivs_make_default failed (${rc})")
endif()
set(cfg ${WORK}/tree/cfg/codes.json)
set(failures "")

execute_process(COMMAND ${RENDER_CODE} QR "LIMITS QR 4" ${WORK}/qr.png RESULT_VARIABLE rc
                OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "qvivs_render_code failed (${rc})")
endif()
set(qr_line "\"LIMITS QR 4\"  QR Code")

# paper(SIZE [--rgba]): a white PNG of SIZE (WxH) in paper_SIZE.png.
function(paper size)
  execute_process(COMMAND ${PAPER} ${size} ${WORK}/paper_${size}.png ${ARGN} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "qvivs_paper_png ${size} failed (${rc})")
  endif()
endfunction()

# demo(OUT [PREFIX...] -- args...): runs the demo (behind PREFIX, a command
# that execs it); exit code in OUT_rc, result lines without corners and
# score in OUT (joined by "|"), its own lines but the progress line in
# OUT_own, the standard error in OUT_err and the number of its lines in
# OUT_lines, less the queue warning the library prints at most once a second
# while pictures wait (its count follows the machine's speed).
function(demo out)
  list(FIND ARGN "--" split)
  set(prefix "")
  if(split GREATER -1)
    list(SUBLIST ARGN 0 ${split} prefix)
    math(EXPR split "${split} + 1")
    list(SUBLIST ARGN ${split} -1 ARGN)
  endif()
  execute_process(COMMAND ${prefix} ${DEMO} --cfg ${cfg} ${ARGN}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE stdout ERROR_VARIABLE stderr)
  string(REGEX MATCHALL "(^|\n)[0-9]+ [0-9]+  [^\n]*" lines "${stdout}")
  list(TRANSFORM lines STRIP)
  list(TRANSFORM lines REPLACE "  [-0-9,]+ [-0-9,]+ [-0-9,]+ [-0-9,]+  [0-9.]+  " "  ")
  list(JOIN lines "|" lines)
  string(REGEX MATCHALL "(^|\n)qvivs_demo: [^\n]*" own "${stderr}")
  list(TRANSFORM own STRIP)
  list(FILTER own EXCLUDE REGEX "pictures/s$")
  list(JOIN own "|" own)
  string(REGEX MATCHALL "\n" newlines "${stderr}")
  string(REGEX MATCHALL "que is empty![^\n]*\n" throttled "${stderr}")
  list(LENGTH newlines count)
  list(LENGTH throttled waits)
  math(EXPR count "${count} - ${waits}")
  set(${out} "${lines}" PARENT_SCOPE)
  set(${out}_rc "${rc}" PARENT_SCOPE)
  set(${out}_own "${own}" PARENT_SCOPE)
  set(${out}_lines "${count}" PARENT_SCOPE)
  set(${out}_err "${stderr}" PARENT_SCOPE)
endfunction()

# Sides under 4 cannot be searched and sides above 8192 are not taken:
# refused with the file's own size (before one column or row of paper makes
# an odd side even); sides of 4 and 5, and 8192 beside them, are read.
set(refused_sizes 1x1 1x8192 8192x1 2x2 3x3 3x4 4x3 8193x4 4x8193)
set(read_sizes 4x4 5x5 8192x4 5x8191)
set(pictures "")
set(want_own "")
set(want "")
foreach(size IN LISTS refused_sizes read_sizes)
  paper(${size})
  list(APPEND pictures ${WORK}/paper_${size}.png)
  list(LENGTH pictures count)
  math(EXPR index "${count} - 1")
  if(size IN_LIST refused_sizes)
    list(APPEND want_own
         "qvivs_demo: ${WORK}/paper_${size}.png: a ${size} picture is not supported: sides of 4 to 8192 pixels")
  else()
    list(APPEND want "0 ${index}  no code")
  endif()
endforeach()
list(LENGTH pictures count)
list(APPEND want "0 ${count}  ${qr_line}")
list(JOIN want_own "|" want_own)
list(JOIN want "|" want)
demo(small ${pictures} ${WORK}/qr.png)
if(NOT small_rc EQUAL 1 OR NOT small_own STREQUAL want_own OR NOT small STREQUAL want)
  string(APPEND failures "\nsmall and large sides: exit ${small_rc}, results [${small}], messages [${small_own}]")
endif()
# Raw NV12 has no paper to gain: 2x2 is refused with the arguments, 4x4 read.
string(REPEAT "\\200" 24 grey)
execute_process(COMMAND printf "${grey}" OUTPUT_FILE ${WORK}/grey.nv12)
demo(nv12_small --nv12 2x2 ${WORK}/grey.nv12)
if(NOT nv12_small_rc EQUAL 2 OR
   NOT nv12_small_own STREQUAL "qvivs_demo: --nv12: a 2x2 picture is not supported: sides of 4 to 8192 pixels")
  string(APPEND failures "\nNV12 2x2: exit ${nv12_small_rc}, messages [${nv12_small_own}]")
endif()
demo(nv12_four --nv12 4x4 ${WORK}/grey.nv12)
if(NOT nv12_four_rc EQUAL 0 OR NOT nv12_four STREQUAL "0 0  no code")
  string(APPEND failures "\nNV12 4x4: exit ${nv12_four_rc}, results [${nv12_four}]")
endif()

# A picture the process cannot hold: an 8192 x 8192 RGBA PNG needs 268 MB
# for its rows, while a data-size limit leaves the library its 260 MB and
# about 140 MB more (thread stacks, which count, at 8 MB). It is refused
# alone: the next picture is read and the library stops.
paper(8192x8192 --rgba)
set(limited sh -c "ulimit -s 8192 && ulimit -d 409600 && exec \"$0\" \"$@\"")
demo(held ${limited} -- ${WORK}/qr.png ${WORK}/paper_8192x8192.png ${WORK}/qr.png)
if(NOT held_rc EQUAL 1 OR
   NOT held_own STREQUAL "qvivs_demo: ${WORK}/paper_8192x8192.png: a 8192x8192 picture does not fit in memory" OR
   NOT held STREQUAL "0 0  ${qr_line}|0 2  ${qr_line}")
  string(APPEND failures "\nunder a memory limit: exit ${held_rc}, results [${held}], messages [${held_own}]")
endif()

# A picture the device memory cannot hold (a heap that takes no block above
# 64 MiB): refused alone, its line naming the file's own size, not the size
# one row and column of paper give it.
paper(8191x8191)
demo(device env LD_PRELOAD=${SMALL_DEVICE} --
     ${WORK}/qr.png ${WORK}/paper_8191x8191.png ${WORK}/qr.png)
if(NOT device_rc EQUAL 1 OR
   NOT device_own STREQUAL "qvivs_demo: ${WORK}/paper_8191x8191.png: a 8191x8191 picture does not fit in device memory: MI_SYS_MMA_Alloc failed: 143365" OR
   NOT device STREQUAL "0 0  ${qr_line}|0 2  ${qr_line}")
  string(APPEND failures "\nwithout device memory: exit ${device_rc}, results [${device}], messages [${device_own}]")
endif()

# Thirty sizes, odd and even, in one run: every change of size asks the
# graph's operators for a control it has none for, which is said once.
set(pictures "")
foreach(k RANGE 29)
  math(EXPR w "40 + 23 * ${k}")
  math(EXPR h "30 + 17 * ${k}")
  paper(${w}x${h})
  list(APPEND pictures ${WORK}/paper_${w}x${h}.png)
endforeach()
demo(one --quiet ${WORK}/qr.png)
demo(many --quiet ${pictures})
string(REGEX MATCHALL "support control" controls "${many_err}")
list(LENGTH controls controls)
math(EXPR bound "${one_lines} + 3")
if(NOT many_rc EQUAL 0 OR controls GREATER 1 OR many_lines GREATER bound)
  string(APPEND failures "\nthirty sizes: exit ${many_rc}, ${many_lines} lines on the standard error "
         "(one picture: ${one_lines}), ${controls} of them on the control:\n${many_err}")
endif()

if(failures)
  message(FATAL_ERROR "${failures}")
endif()
