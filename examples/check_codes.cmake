# Renders codes with chosen texts, runs the example host program with the
# default tree's codes pipelines file on them and checks each code's text,
# format and corners (within a few pixels of where the renderer drew it),
# longer and turned codes, a picture without a code, pictures with
# transparent paper or odd sides, a standard output of results only, the
# tree from its own folder, the program's refusals and the renderer's.
# cmake -DDEMO= -DMAKE_DEFAULT= -DRENDER_CODE= -DWORK= -P check_codes.cmake
cmake_policy(SET CMP0007 NEW)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(tree ${WORK}/tree)
# Written by a relative path: the tree must not depend on that folder.
execute_process(COMMAND ${MAKE_DEFAULT} tree WORKING_DIRECTORY ${WORK} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "qvivs_make_default failed (${rc})")
endif()
set(cfg ${tree}/cfg/codes.json)
set(tolerance 3)
set(failures "")

# render(NAME args...): draws NAME.png; its corner lines go to NAME_corners.
function(render name)
  execute_process(COMMAND ${RENDER_CODE} ${ARGN} ${WORK}/${name}.png
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    set(failures "${failures}\nrender ${name}: exit ${rc}: ${err}" PARENT_SCOPE)
  endif()
  string(STRIP "${out}" out)
  string(REPLACE "\n" ";" out "${out}")
  set(${name}_corners "${out}" PARENT_SCOPE)
endfunction()

# demo_lines(OUT args...): the demo's exit code in OUT_rc, its result lines
# in OUT (a list) and its own messages but the progress line in OUT_err.
function(demo_lines out)
  execute_process(COMMAND ${DEMO} --cfg ${cfg} ${ARGN}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE stdout ERROR_VARIABLE stderr)
  string(REGEX MATCHALL "(^|\n)[0-9]+ [0-9]+  [^\n]*" lines "${stdout}")
  list(TRANSFORM lines STRIP)
  string(REGEX MATCHALL "(^|\n)qvivs_demo: [^\n]*" own "${stderr}")
  list(TRANSFORM own STRIP)
  list(FILTER own EXCLUDE REGEX "pictures/s$")
  list(JOIN own "|" own)
  set(${out} "${lines}" PARENT_SCOPE)
  set(${out}_rc "${rc}" PARENT_SCOPE)
  set(${out}_err "${own}" PARENT_SCOPE)
endfunction()

# expect_codes(NAME FRAME CORNERS TEXT FORMAT [TEXT FORMAT]): the lines of
# frame FRAME hold exactly these codes (any order), each within `tolerance`
# pixels of its corners (the I-th line of CORNERS for the I-th code).
function(expect_codes name frame lines corners)
  set(problems "")
  list(FILTER lines INCLUDE REGEX "^0 ${frame}  ")
  list(LENGTH lines got)
  list(LENGTH ARGN pairs)
  math(EXPR want "${pairs} / 2")
  if(NOT got EQUAL want)
    string(APPEND problems " ${got} lines, not ${want}: [${lines}];")
  endif()
  math(EXPR last "${want} - 1")
  foreach(i RANGE ${last})
    math(EXPR t "2 * ${i}")
    math(EXPR f "2 * ${i} + 1")
    list(GET ARGN ${t} text)
    list(GET ARGN ${f} format)
    list(GET corners ${i} where)
    string(REPLACE " " ";" where "${where}")
    set(found FALSE)
    foreach(line IN LISTS lines)
      if(NOT line MATCHES "^0 ${frame}  ([-0-9,]+) ([-0-9,]+) ([-0-9,]+) ([-0-9,]+)  ([0-9.]+)  \"(.*)\"  (.*)$")
        continue()
      endif()
      set(points "${CMAKE_MATCH_1};${CMAKE_MATCH_2};${CMAKE_MATCH_3};${CMAKE_MATCH_4}")
      if(NOT CMAKE_MATCH_6 STREQUAL text)
        continue()
      endif()
      set(found TRUE)
      if(NOT CMAKE_MATCH_7 STREQUAL format)
        string(APPEND problems " \"${text}\" read as ${CMAKE_MATCH_7}, not ${format};")
      endif()
      foreach(k RANGE 3)
        list(GET points ${k} point)
        list(GET where ${k} drawn)
        string(REPLACE "," ";" point "${point}")
        string(REPLACE "," ";" drawn "${drawn}")
        foreach(axis RANGE 1)
          list(GET point ${axis} a)
          list(GET drawn ${axis} b)
          math(EXPR d "${a} - ${b}")
          if(d GREATER tolerance OR d LESS -${tolerance})
            string(APPEND problems " \"${text}\" corner ${k} at ${point}, drawn at ${drawn};")
          endif()
        endforeach()
      endforeach()
    endforeach()
    if(NOT found)
      string(APPEND problems " \"${text}\" not read: [${lines}];")
    endif()
  endforeach()
  if(problems)
    set(failures "${failures}\n${name}:${problems}" PARENT_SCOPE)
  endif()
endfunction()

render(qr QR "CHOSEN QR 7")
render(dm DATAMATRIX "DM-CHOSEN-88" --size 5)
render(c128 CODE128 "Code-128 test" --size 3)
render(ean EAN13 4006381333931 --size 3)
render(turned QR "TURNED QR 15" --rotate 15)
render(pair QR "LEFT QR" DATAMATRIX "RIGHT DM" --size 3)
# Transparent paper (ink on nothing) and sides of odd length, as common
# encoders write them.
render(clear QR "CLEAR QR 5" --transparent)
render(odd QR "ODD QR 111" --size 3 --margin 12 --picture 111x111)
# Turned codes and bearer bars go to the reader of their kind.
render(c128_10 CODE128 "Code-128 test" --size 3 --rotate 10)
render(c128_30 CODE128 "Code-128 test" --size 3 --rotate 30)
render(dm_10 DATAMATRIX "DM 10" --size 5 --rotate 10)
render(dm_30 DATAMATRIX "DM 10" --size 5 --rotate 30)
render(itf ITF14 12345678901231 --size 3)
demo_lines(read ${WORK}/qr.png ${WORK}/dm.png ${WORK}/c128.png ${WORK}/ean.png ${WORK}/turned.png
           ${WORK}/pair.png ${tree}/samples/no_text.png ${WORK}/clear.png ${WORK}/odd.png
           ${WORK}/c128_10.png ${WORK}/c128_30.png ${WORK}/dm_10.png ${WORK}/dm_30.png
           ${WORK}/itf.png)
if(NOT read_rc EQUAL 0 OR NOT read_err STREQUAL "")
  string(APPEND failures "\nread: exit ${read_rc}, messages [${read_err}]")
endif()
expect_codes(qr 0 "${read}" "${qr_corners}" "CHOSEN QR 7" "QR Code")
expect_codes(dm 1 "${read}" "${dm_corners}" "DM-CHOSEN-88" "DM Code")
expect_codes(c128 2 "${read}" "${c128_corners}" "Code-128 test" "Code 128")
expect_codes(ean 3 "${read}" "${ean_corners}" "4006381333931" "EAN-13")
expect_codes(turned 4 "${read}" "${turned_corners}" "TURNED QR 15" "QR Code")
expect_codes(pair 5 "${read}" "${pair_corners}" "LEFT QR" "QR Code" "RIGHT DM" "DM Code")
expect_codes(clear 7 "${read}" "${clear_corners}" "CLEAR QR 5" "QR Code")
expect_codes(c128_10 9 "${read}" "${c128_10_corners}" "Code-128 test" "Code 128")
expect_codes(c128_30 10 "${read}" "${c128_30_corners}" "Code-128 test" "Code 128")
expect_codes(dm_10 11 "${read}" "${dm_10_corners}" "DM 10" "DM Code")
expect_codes(dm_30 12 "${read}" "${dm_30_corners}" "DM 10" "DM Code")
expect_codes(itf 13 "${read}" "${itf_corners}" "12345678901231" "I2/5")
list(FILTER read INCLUDE REGEX "^0 [68]  ")
string(REGEX REPLACE "  [-0-9,]+ [-0-9,]+ [-0-9,]+ [-0-9,]+  [0-9.]+  " "  " read "${read}")
if(NOT read STREQUAL "0 6  no code;0 8  \"ODD QR 111\"  QR Code")
  string(APPEND failures "\nno code, odd sides: [${read}]")
endif()

# Longer codes and turned ones, each to the reader of its kind: a Data
# Matrix in every quarter turn, an 18 x 18 one and a rectangular one turned,
# one-dimensional codes turned up to 45 degrees.
render(qr_long QR "A LONGER QR CODE OF VERSION THREE 0123456789" --size 3 --rotate 30)
render(dm_90 DATAMATRIX "DM-CHOSEN-88" --size 5 --rotate 90)
render(dm_180 DATAMATRIX "DM-CHOSEN-88" --size 5 --rotate 180)
render(dm_270 DATAMATRIX "DM-CHOSEN-88" --size 5 --rotate 270)
render(dm18_30 DATAMATRIX "ORDINARY DATA MATRIX 18" --size 4 --rotate 30)
render(dm18_30_5 DATAMATRIX "ORDINARY DATA MATRIX 18" --size 5 --rotate 30)
# Data Matrix codes the code-kind model tells as QR Codes: the QR Code
# reader misses them and the region goes on to the Data Matrix reader.
render(dm18_4_20 DATAMATRIX "ORDINARY DATA MATRIX 18" --size 4 --rotate 20)
render(dm18_4_45 DATAMATRIX "ORDINARY DATA MATRIX 18" --size 4 --rotate 45)
render(dm18_5_20 DATAMATRIX "ORDINARY DATA MATRIX 18" --size 5 --rotate 20)
render(dm26_3_20 DATAMATRIX "A LONGER DATA MATRIX OF THIRTY TWO MODULES A SIDE 0123456789"
       --size 3 --rotate 20)
# Read only in a crop wider than the first.
render(rect_135 DATAMATRIX "Amber dune 18" --size 2 --rotate 135)
render(rect_315 DATAMATRIX "Amber dune 18" --size 2 --rotate 315)
render(rect DATAMATRIX "Amber dune 18")
render(rect_20 DATAMATRIX "Amber dune 18" --rotate 20)
render(rect_25 DATAMATRIX "Amber dune 18" --rotate 25)
render(rect_30 DATAMATRIX "Amber dune 18" --rotate 30)
render(c128_long_20 CODE128 "Code-128 longer text" --size 2 --rotate 20)
render(c128_long_45 CODE128 "Code-128 longer text" --size 2 --rotate 45)
render(c128_45 CODE128 "Code-128 test" --size 2 --rotate 45)
render(ean_45 EAN13 4006381333931 --size 3 --rotate 45)
render(itf_20 ITF14 12345678901231 --size 3 --rotate 20)
render(itf_30 ITF14 12345678901231 --size 3 --rotate 30)
render(itf_45 ITF14 12345678901231 --size 3 --rotate 45)
set(turned_cases
    "qr_long|A LONGER QR CODE OF VERSION THREE 0123456789|QR Code"
    "dm_90|DM-CHOSEN-88|DM Code" "dm_180|DM-CHOSEN-88|DM Code" "dm_270|DM-CHOSEN-88|DM Code"
    "dm18_30|ORDINARY DATA MATRIX 18|DM Code" "dm18_30_5|ORDINARY DATA MATRIX 18|DM Code"
    "dm18_4_20|ORDINARY DATA MATRIX 18|DM Code" "dm18_4_45|ORDINARY DATA MATRIX 18|DM Code|5"
    "dm18_5_20|ORDINARY DATA MATRIX 18|DM Code"
    "dm26_3_20|A LONGER DATA MATRIX OF THIRTY TWO MODULES A SIDE 0123456789|DM Code"
    "rect_135|Amber dune 18|DM Code|5" "rect_315|Amber dune 18|DM Code|5"
    "rect|Amber dune 18|DM Code" "rect_20|Amber dune 18|DM Code"
    "rect_25|Amber dune 18|DM Code" "rect_30|Amber dune 18|DM Code"
    "c128_long_20|Code-128 longer text|Code 128" "c128_long_45|Code-128 longer text|Code 128"
    "c128_45|Code-128 test|Code 128" "ean_45|4006381333931|EAN-13|5"
    "itf_20|12345678901231|I2/5" "itf_30|12345678901231|I2/5" "itf_45|12345678901231|I2/5|5")
set(turned_pictures "")
foreach(case IN LISTS turned_cases)
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 name)
  list(APPEND turned_pictures ${WORK}/${name}.png)
endforeach()
demo_lines(turned ${turned_pictures})
if(NOT turned_rc EQUAL 0 OR NOT turned_err STREQUAL "")
  string(APPEND failures "\nturned: exit ${turned_rc}, messages [${turned_err}]")
endif()
# A fourth field widens the corners' tolerance: the region detector's box
# of a code turned 45 degrees reaches up to 4 pixels past a corner.
set(frame 0)
foreach(case IN LISTS turned_cases)
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 name)
  list(GET case 1 text)
  list(GET case 2 format)
  list(LENGTH case fields)
  set(tolerance 3)
  if(fields EQUAL 4)
    list(GET case 3 tolerance)
  endif()
  expect_codes(${name} ${frame} "${turned}" "${${name}_corners}" "${text}" "${format}")
  math(EXPR frame "${frame} + 1")
endforeach()
set(tolerance 3)

# From the tree's own folder with a relative pipelines file; the standard
# output holds the result line and nothing else.
execute_process(COMMAND ${DEMO} --cfg cfg/codes.json ${WORK}/qr.png WORKING_DIRECTORY ${tree}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT out MATCHES "^0 0  [-0-9, ]+  [0-9.]+  \"CHOSEN QR 7\"  QR Code\n$")
  string(APPEND failures "\nfrom the tree's folder: exit ${rc}, output [${out}], errors [${err}]")
endif()
# The library's information lines (here the SoC layer's channel creation)
# only with --verbose.
execute_process(COMMAND ${DEMO} --cfg cfg/codes.json --verbose ${WORK}/qr.png
                WORKING_DIRECTORY ${tree} RESULT_VARIABLE rc OUTPUT_VARIABLE out
                ERROR_VARIABLE verbose_err)
if(err MATCHES "IPU_CreateChannel" OR NOT verbose_err MATCHES "IPU_CreateChannel")
  string(APPEND failures "\nlog levels: information lines without --verbose, or none with it")
endif()
# The standard error stays short: what the library prints as it starts and
# stops (module start-up, joined threads, the C library's allocator
# statistics) only with --verbose.
string(REGEX MATCHALL "\n" err_lines "${err}")
list(LENGTH err_lines err_count)
if(err_count GREATER 40)
  string(APPEND failures "\nquiet standard error: ${err_count} lines")
endif()
foreach(stage "Moduel inited!" "join thread" "system bytes")
  string(FIND "${err}" "${stage}" quiet_at)
  string(FIND "${verbose_err}" "${stage}" verbose_at)
  if(NOT quiet_at EQUAL -1 OR verbose_at EQUAL -1)
    string(APPEND failures "\nquiet standard error: \"${stage}\" without --verbose, or not with it")
  endif()
endforeach()

# A region that holds no code (a solid square, raw NV12): its line has no
# text and no format.
string(REPEAT "\\377" 44 side)
string(REPEAT "\\000" 40 ink)
string(REPEAT "\\377" 128 paper_row)
string(REPEAT "${paper_row}" 28 above)
string(REPEAT "${side}${ink}${side}" 40 square)
string(REPEAT "${paper_row}" 28 below)
string(REPEAT "\\200" 6144 chroma)
execute_process(COMMAND printf "${above}${square}${below}${chroma}" OUTPUT_FILE ${WORK}/square.nv12)
demo_lines(square --nv12 128x96 ${WORK}/square.nv12)
if(NOT square_rc EQUAL 0 OR NOT square MATCHES "^0 0  4[1-5],2[5-9] 8[2-6],2[5-9] 8[2-6],6[6-9] 4[1-5],6[6-9]  [0-9.]+  \"\"  -$")
  string(APPEND failures "\nsquare: exit ${square_rc}, [${square}]")
endif()

# The default samples, as ./build.sh demo reads them.
set(samples ${tree}/samples)
demo_lines(samples ${samples}/qr_code.png ${samples}/code128.png ${samples}/data_matrix.png)
string(REGEX REPLACE "  [-0-9,]+ [-0-9,]+ [-0-9,]+ [-0-9,]+  [0-9.]+  " "  " samples "${samples}")
list(JOIN samples "|" samples)
if(NOT samples STREQUAL "0 0  \"HELLO QR 42\"  QR Code|0 1  \"QV-128-2026\"  Code 128|0 2  \"DM 0042\"  DM Code")
  string(APPEND failures "\nsamples: [${samples}]")
endif()

# Pictures that cannot be read are refused as for text; the others are read.
file(WRITE ${WORK}/text.png "not a picture\n")
execute_process(COMMAND head -c 120 ${WORK}/qr.png OUTPUT_FILE ${WORK}/cut.png)
# The header of a 20000 x 20000 gray PNG.
execute_process(COMMAND printf "\\211PNG\\015\\012\\032\\012\\000\\000\\000\\015IHDR\\000\\000\\116\\040\\000\\000\\116\\040\\010\\000\\000\\000\\000\\306\\033\\031\\345\\000\\000\\000\\013IDAT\\170\\234\\143\\140\\200\\000\\000\\000\\010\\000\\001\\267\\130\\163\\225\\000\\000\\000\\000IEND\\256B`\\202"
                OUTPUT_FILE ${WORK}/huge.png)
demo_lines(refused ${WORK}/missing.png ${WORK}/text.png ${WORK}/cut.png ${WORK}/huge.png
           ${WORK}/qr.png)
set(want "qvivs_demo: ${WORK}/missing.png: No such file or directory|qvivs_demo: ${WORK}/text.png: not a PNG file (raw NV12 needs --nv12 WxH)|qvivs_demo: ${WORK}/cut.png: not a readable PNG (Read Error)|qvivs_demo: ${WORK}/huge.png: a 20000x20000 picture is not supported: sides of 4 to 8192 pixels")
if(NOT refused_rc EQUAL 1 OR NOT refused_err STREQUAL want)
  string(APPEND failures "\nrefused: exit ${refused_rc}, messages [${refused_err}]")
endif()
expect_codes(refused 4 "${refused}" "${qr_corners}" "CHOSEN QR 7" "QR Code")

# Texts a format cannot hold: one line, exit 1 and no picture.
foreach(case IN ITEMS
        "EAN13|12345|EAN-13 holds 12 digits, or 13 with the check digit: \"12345\""
        "EAN13|4006381333932|EAN-13 check digit of \"400638133393\" is 1, not 2"
        "CODE128|café|Code 128 holds printable ASCII only: \"café\""
        "PDF417|TEXT|unknown format \"PDF417\": QR, DATAMATRIX, CODE128, EAN13, ITF14 or PNG"
        "ITF14|123|ITF-14 holds 14 digits: \"123\""
        "QR||QR Code needs a text: \"\"")
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 format)
  list(GET case 1 text)
  list(GET case 2 reason)
  execute_process(COMMAND ${RENDER_CODE} ${format} "${text}" ${WORK}/refused.png
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 1 OR NOT err STREQUAL "qvivs_render_code: ${reason}\n" OR EXISTS ${WORK}/refused.png)
    string(APPEND failures "\nrender ${format} \"${text}\": exit ${rc}, [${err}]")
  endif()
endforeach()
string(REPEAT "0123456789" 30 long)
execute_process(COMMAND ${RENDER_CODE} QR ${long} ${WORK}/refused.png --size 12
                RESULT_VARIABLE rc ERROR_VARIABLE err OUTPUT_QUIET)
if(NOT rc EQUAL 1 OR NOT err MATCHES "^qvivs_render_code: \"0123.*\" does not fit: [0-9]+ x [0-9]+ pixels with its margin, 640 x 480 available\n$")
  string(APPEND failures "\nrender long QR: exit ${rc}, [${err}]")
endif()

if(failures)
  message(FATAL_ERROR "${failures}")
endif()
