# Writes OUT: the advance widths of Helvetica's glyphs, by glyph name, as C++ initialisers
# ({"A", 667},), read from AFM, the metrics of URW's Nimbus Sans (metric-compatible with Helvetica).
file(STRINGS ${AFM} lines REGEX "^C -?[0-9]+ ; WX [0-9]+ ; N [A-Za-z0-9.]+ ;")
set(out "// Made from ${AFM} at build time.\n")
foreach(line IN LISTS lines)
    string(REGEX REPLACE "^C -?[0-9]+ ; WX ([0-9]+) ; N ([A-Za-z0-9.]+) ;.*" "{\"\\2\", \\1}," entry "${line}")
    string(APPEND out "${entry}\n")
endforeach()
file(WRITE ${OUT}.new "${out}")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different ${OUT}.new ${OUT})
