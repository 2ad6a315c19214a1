# Runs the example host program on the default tree's samples and on
# pictures it must refuse; checks its result lines, its progress line, its
# one-line refusals and its exit codes.
# cmake -DDEMO= -DMAKE_DEFAULT= -DRENDER_TEXT= -DPAPER= -DWORK= -P check_demo.cmake
file(REMOVE_RECURSE ${WORK})
set(tree ${WORK}/tree)
set(samples ${tree}/samples)
execute_process(COMMAND ${MAKE_DEFAULT} ${tree} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "qvivs_make_default failed (${rc})")
endif()

set(failures "")
# demo(NAME RC RESULTS REFUSAL args...): the exit code must be RC, the result
# lines (those the program prints on the standard output, in order) RESULTS
# joined by "|", and the program's own lines on the standard error, other
# than the progress line, REFUSAL ("" for none).
function(demo name want_rc want_results want_refusal)
  execute_process(COMMAND ${DEMO} --cfg ${tree}/cfg/graph.json ${ARGN}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REGEX MATCHALL "(^|\n)[0-9]+ [0-9]+  [^\n]*" lines "${out}")
  list(TRANSFORM lines STRIP)
  list(JOIN lines "|" results)
  string(REGEX MATCHALL "(^|\n)qvivs_demo: [^\n]*" own "${err}")
  list(TRANSFORM own STRIP)
  list(FILTER own EXCLUDE REGEX "pictures/s$")
  list(JOIN own "|" refusal)
  set(problems "")
  if(NOT rc STREQUAL want_rc)
    string(APPEND problems " exit ${rc}, not ${want_rc};")
  endif()
  if(NOT results STREQUAL want_results)
    string(APPEND problems " results [${results}], not [${want_results}];")
  endif()
  if(NOT refusal STREQUAL want_refusal)
    string(APPEND problems " messages [${refusal}], not [${want_refusal}];")
  endif()
  if(problems)
    set(failures "${failures}\n${name}:${problems}" PARENT_SCOPE)
  endif()
  set(last_err "${err}" PARENT_SCOPE)
endfunction()

set(hook42 "0 0  2,2 83,2 83,23 2,23  0.00  \"\"")
set(two_lines "0 1  2,2 83,2 83,23 2,23  0.00  \"\"|0 1  2,34 83,34 83,55 2,55  0.00  \"\"")

demo(samples 0 "${hook42}|${two_lines}|0 2  no text" ""
     ${samples}/hook42.png ${samples}/two_lines.png ${samples}/no_text.png)
string(REGEX MATCHALL "qvivs_demo: 3/3 pictures, [0-9.]+ pictures/s\n" done_lines "${last_err}")
list(LENGTH done_lines done_count)
if(NOT done_count EQUAL 1)
  string(APPEND failures "\nsamples: ${done_count} final progress lines, not one")
endif()
demo(quiet 0 "0 0  no text|0 1  2,2 83,2 83,23 2,23  0.00  \"\"" "" --quiet ${samples}/no_text.png ${samples}/hook42.png)
if(last_err MATCHES "pictures/s")
  string(APPEND failures "\nquiet: a progress line")
endif()
demo(one_picture 0 "0 0  no text" "" ${samples}/no_text.png)
if(last_err MATCHES "pictures/s")
  string(APPEND failures "\none_picture: a progress line")
endif()

# The renderer's longest lines, and lines it refuses with one line and no
# picture.
execute_process(COMMAND ${RENDER_TEXT} 0123456789ABCDEF GHIJKLMNOPQRSTUV ${WORK}/long.png
                RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  string(APPEND failures "\nrender sixteen: exit ${rc}: ${err}")
endif()
demo(sixteen 0 "0 0  2,2 203,2 203,23 2,23  0.00  \"\"|0 0  2,34 203,34 203,55 2,55  0.00  \"\"" ""
     ${WORK}/long.png)
foreach(refused IN ITEMS
        "0123456789ABCDEFG|a line holds 2 to 16 characters: \"0123456789ABCDEFG\""
        "7|a line holds 2 to 16 characters (the default recogniser reads a single glyph as an empty line): \"7\""
        "HOOk42|character 'k' is not in the font's alphabet 0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ")
  string(REPLACE "|" ";" refused "${refused}")
  list(GET refused 0 line)
  list(GET refused 1 reason)
  execute_process(COMMAND ${RENDER_TEXT} AB ${line} ${WORK}/refused.png
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 1 OR NOT err STREQUAL "qvivs_render_text: ${reason}\n" OR EXISTS ${WORK}/refused.png)
    string(APPEND failures "\nrender ${line}: exit ${rc}, [${err}]")
  endif()
endforeach()

# Raw NV12: a plain gray picture, and a file of another size.
string(REPEAT "\\377" 8192 paper)
string(REPEAT "\\200" 4096 chroma)
execute_process(COMMAND printf "${paper}${chroma}" OUTPUT_FILE ${WORK}/white.nv12)
demo(nv12 0 "0 0  no text" "" --nv12 128x64 ${WORK}/white.nv12)
string(REPEAT "x" 12288 gray)
file(WRITE ${WORK}/gray.nv12 "${gray}")
demo(nv12_size 1 "" "qvivs_demo: ${WORK}/gray.nv12: holds 12288 bytes, NV12 of 128x62 needs 11904"
     --nv12 128x62 ${WORK}/gray.nv12)
demo(nv12_odd 2 "" "qvivs_demo: --nv12: a 127x64 picture is not supported: NV12 needs an even width and height"
     --nv12 127x64 ${WORK}/gray.nv12)

# Pictures that cannot be used: each is refused with one line, the others
# are still read, and the run ends with 1.
file(WRITE ${WORK}/text.png "not a picture\n")
execute_process(COMMAND printf "\\211PNG\\015\\012\\032\\012\\000\\000\\000\\015IHDR\\000\\000\\000\\002\\000\\000\\000\\002\\020\\000\\000\\000\\000\\007M\\216\\273\\000\\000\\000\\016IDATx\\234c\\370\\017\\004\\014\\040\\002\\000'\\342\\007\\371\\321\\233d:\\000\\000\\000\\000IEND\\256B`\\202"
                OUTPUT_FILE ${WORK}/deep.png)
execute_process(COMMAND ${PAPER} 5x4 ${WORK}/odd.png)
demo(missing 1 "${hook42}" "qvivs_demo: ${WORK}/missing.png: No such file or directory"
     ${samples}/hook42.png ${WORK}/missing.png)
demo(not_png 1 "" "qvivs_demo: ${WORK}/text.png: not a PNG file (raw NV12 needs --nv12 WxH)"
     ${WORK}/text.png)
demo(deep_png 1 "" "qvivs_demo: ${WORK}/deep.png: a 16-bit PNG is not supported: 8 bits per sample or fewer"
     ${WORK}/deep.png)
# An odd side gains a column of paper instead of a refusal (sides under 4,
# which the library cannot search, are refused: examples_limits).
demo(odd_png 0 "0 0  no text|0 1  no text" "" ${WORK}/odd.png ${samples}/no_text.png)
demo(directory 1 "" "qvivs_demo: ${WORK}: Is a directory" ${WORK})

# The library's refusal: the failing call and its code.
execute_process(COMMAND ${DEMO} --cfg ${WORK}/none/graph.json ${samples}/hook42.png
                RESULT_VARIABLE rc ERROR_VARIABLE err OUTPUT_QUIET)
if(NOT rc EQUAL 1 OR NOT err MATCHES "\nqvivs_demo: QVIVS_VDS_CreateHandle failed: -[0-9]+\n")
  string(APPEND failures "\nno tree: exit ${rc}")
endif()
# The library's reason, printed as it started, is shown when the start fails.
string(FIND "${err}" "open proto_file: ${WORK}/none/graph.json  failed!" reason)
if(reason EQUAL -1)
  string(APPEND failures "\nno tree: the library's reason is not shown: [${err}]")
endif()

if(failures)
  message(FATAL_ERROR "${failures}")
endif()
